// A plain decoder used only as an oracle: the decoding rules written out
// register by register and bit by bit, with no tuning, so that it can be read
// against the rules line by line. Never use it for real work.
//
// An observer sees every decision and every stream read (the coverage tool
// counts them), and the evolution table is a parameter (tests decode with
// deliberately broken tables to prove the conformance pairs notice).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "evolution_table.h"

namespace quillmarsh::reference {

using table = std::array<detail::evolution_row, 53>;

// One decoded bit, as the rules see it: everything a trace of the rules
// shows, so that explaining a decision never means running a rule again.
struct decision {
  unsigned con;                // context used
  unsigned state;              // its row before the decision
  unsigned mps;                // its mps before the decision
  unsigned predicted;          // the bit it predicted
  unsigned lps;                // 1 if the bit was the LPS
  unsigned shifts;             // renormalisation doublings
  bool load_on_last_doubling;  // the last doubling used up the pending input byte
  std::int64_t output_byte;    // position of the byte being decoded
  unsigned bit = 0;            // position of the bit in its byte, 0 (the top) to 7
  unsigned prob = 0;           // the row's prob
  unsigned top = 0;            // top before the decision
  unsigned val = 0;            // val before the decision
  unsigned mps_top = 0;        // top - prob: the MPS takes the code values up to it
  unsigned top_split = 0;      // top after the split, before the doublings
  unsigned val_split = 0;      // val after the split, before the doublings
  unsigned top_after = 0;      // top after it and its doublings
  unsigned val_after = 0;      // val after it and its doublings
  std::int64_t loaded = -1;    // the stream position its doublings loaded last, or -1
  unsigned next_state = 0;     // the context's row after the decision
  unsigned next_mps = 0;       // the context's mps after the decision
  unsigned decoded = 0;        // the bit decoded
};

struct result {
  std::vector<std::uint8_t> out;
  std::int64_t bytes_read = 0;  // stream positions read, past the end included
};

struct no_observer {
  void on_decision(const decision&) {}
  void on_read(std::int64_t /*position*/, bool /*past_end*/) {}
};

template <typename Observer>
result decompress(std::span<const std::uint8_t> src, std::int32_t count, Observer& observer,
                  const table& evolution = detail::evolution_table) {
  result r;
  std::int64_t next = 0;
  auto read_byte = [&]() -> std::uint8_t {
    const std::int64_t pos = next++;
    const bool past_end = pos >= static_cast<std::int64_t>(src.size());
    observer.on_read(pos, past_end);
    return past_end ? 0 : src[static_cast<std::size_t>(pos)];
  };

  struct context_entry {
    std::uint8_t state = 0;
    std::uint8_t mps = 0;
  };
  context_entry context_table[30];

  std::uint8_t val = read_byte();
  std::uint8_t top = 0xFF;
  std::uint8_t in_byte = read_byte();
  int in_bits = 8;
  std::uint32_t out_bits = 0;
  std::uint32_t mps_history = 0;
  std::uint32_t lps_history = 0;

  for (std::int32_t i = 0; i < count; ++i) {
    for (unsigned b = 0; b < 8; ++b) {
      const unsigned mask = (1u << (b % 4)) - 1;
      unsigned con = mask + ((mps_history ^ lps_history) & mask);
      if (b >= 4) con += 15;

      const std::uint8_t state = context_table[con].state;
      const std::uint8_t prob = evolution[state].prob;
      const unsigned predicted = ((out_bits >> 15) & 1) ^ context_table[con].mps;
      const unsigned top_before = top, val_before = val;
      const unsigned mps_top = top - prob;

      unsigned bit, lps;
      if (val <= top - prob) {
        top = static_cast<std::uint8_t>(top - prob);
        bit = predicted;
        lps = 0;
      } else {
        val = static_cast<std::uint8_t>(val - (top - prob + 1));
        top = static_cast<std::uint8_t>(prob - 1);
        bit = 1 - predicted;
        lps = 1;
      }
      out_bits = (out_bits << 1) | bit;
      const unsigned top_split = top, val_split = val;

      unsigned shifts = 0;
      bool loaded = false;
      std::int64_t loaded_at = -1;
      while (top < 0x7F) {
        ++shifts;
        top = static_cast<std::uint8_t>(2 * top + 1);
        val = static_cast<std::uint8_t>(2 * val + (in_byte >> 7));
        in_byte = static_cast<std::uint8_t>(in_byte << 1);
        loaded = false;
        if (--in_bits == 0) {
          loaded_at = next;
          in_byte = read_byte();
          in_bits = 8;
          loaded = true;
        }
      }
      const unsigned mps = context_table[con].mps;

      lps_history = (lps_history << 1) | lps;
      mps_history = (mps_history << 1) | context_table[con].mps;
      if (lps == 1 && evolution[state].swap_mps == 1) context_table[con].mps ^= 1;
      if (lps == 1)
        context_table[con].state = evolution[state].next_lps;
      else if (shifts > 0)
        context_table[con].state = evolution[state].next_mps;

      observer.on_decision({.con = con,
                            .state = state,
                            .mps = mps,
                            .predicted = predicted,
                            .lps = lps,
                            .shifts = shifts,
                            .load_on_last_doubling = loaded,
                            .output_byte = i,
                            .bit = b,
                            .prob = prob,
                            .top = top_before,
                            .val = val_before,
                            .mps_top = mps_top,
                            .top_split = top_split,
                            .val_split = val_split,
                            .top_after = top,
                            .val_after = val,
                            .loaded = loaded_at,
                            .next_state = context_table[con].state,
                            .next_mps = context_table[con].mps,
                            .decoded = bit});
    }
    r.out.push_back(static_cast<std::uint8_t>(out_bits & 0xFF));
  }
  r.bytes_read = next;
  return r;
}

// Compiled once in reference_decoder.cpp, so fuzz builds can leave the oracle
// without coverage instrumentation.
extern template result decompress<no_observer>(std::span<const std::uint8_t>, std::int32_t,
                                               no_observer&, const table&);

inline result decompress(std::span<const std::uint8_t> src, std::int32_t count) {
  no_observer none;
  return decompress(src, count, none);
}

}  // namespace quillmarsh::reference
