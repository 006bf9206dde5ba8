// A plain decoder used only as an oracle: the decoding rules written out
// register by register and bit by bit, with no tuning, so that it can be read
// against the rules line by line. Never use it for real work.
//
// An observer sees every decision and every stream read (the coverage tool
// counts them), and the evolution table is a parameter (tests decode with
// deliberately broken tables to prove the conformance pairs notice). So are
// the rules themselves, where a person writing a decoder may misread them:
// `faithful`, the default, is the rules as they stand, its switches constant
// so that they cost nothing; `misreading` sets them at run time, for
// quillmarsh-test to find which misreading a wrong decoder made.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "evolution_table.h"

namespace quillmarsh::reference {

using table = std::array<detail::evolution_row, 53>;

// Where the history bits that choose a context come from.
enum class history_source { difference, lps_only, mps_only, decoded };
// When an LPS flips the context's mps.
enum class flip_rule { by_row, never, every_lps, by_new_row };

// The rules as they stand. Each switch names the rule it bends.
struct faithful {
  static constexpr bool exact = true;
  static constexpr bool wide_registers = false;  // val and top keep bits above the 8th
  using word = std::uint8_t;                     // the type of val and top
  // Start of a call.
  static constexpr bool start_swapped = false;   // val from byte 1, in_byte from byte 0
  static constexpr bool start_one_byte = false;  // in_byte starts empty; byte 1 comes later
  static constexpr bool start_reread = false;    // the first byte loaded is byte 1 again
  // Context.
  static constexpr history_source history = history_source::difference;
  static constexpr bool lower_offset = true;  // 15 added for the lower half-byte
  // Prediction.
  static constexpr unsigned earlier_bit = 15;  // the bit of out_bits predicted from
  static constexpr bool predict_mps = false;   // predicted = mps alone
  // Split.
  static constexpr bool split_strict = false;      // the MPS needs val < top - prob
  static constexpr bool split_lps_low = false;     // the LPS takes the lower prob values
  static constexpr bool lps_no_plus_one = false;   // val -= top - prob
  static constexpr bool lps_minus_one = false;     // val -= top - prob - 1
  static constexpr bool lps_new_top = false;       // the subtraction uses the new top
  static constexpr bool lps_top_prob = false;      // top = prob after an LPS
  static constexpr bool mps_top_less_one = false;  // top = top - prob - 1 after an MPS
  // Renormalisation.
  static constexpr bool renorm_below_80 = false;     // doubles while top <= 0x7F
  static constexpr bool renorm_once = false;         // at most one doubling a decision
  static constexpr bool double_no_plus_one = false;  // top = 2 * top
  static constexpr bool input_lsb_first = false;     // in_byte's bit 0 first
  static constexpr bool input_unmasked = false;      // in_byte not kept to 8 bits
  using input = std::uint8_t;                        // the type of in_byte
  static constexpr int byte_bits = 8;                // bits a loaded byte gives
  static constexpr int first_byte_bits = 8;          // bits stream byte 1 gives
  // History registers.
  static constexpr bool mps_history_predicted = false;  // the predicted bit is stored
  static constexpr bool mps_history_flipped = false;    // the mps after the flip is stored
  static constexpr bool lps_history_decoded = false;    // the decoded bit stored as the LPS one
  // What runs on from byte to byte.
  static constexpr bool contexts_each_byte = false;  // the context table reset for each byte
  static constexpr bool out_bits_each_byte = false;  // out_bits reset for each byte
  // The mps flip and the state move.
  static constexpr flip_rule flip = flip_rule::by_row;
  static constexpr bool next_mps_always = false;    // next_mps after every MPS
  static constexpr bool next_rows_swapped = false;  // next_lps and next_mps read the other way
  static constexpr bool lps_next_mps = false;       // an LPS (which doubles) takes next_mps
  // Output byte.
  static constexpr bool output_lsb_first = false;  // the first decoded bit is bit 0
};

// The same switches, set at run time; a default one is faithful too.
struct misreading {
  static constexpr bool exact = false;
  using word = unsigned;
  bool wide_registers = false;
  bool start_swapped = false;
  bool start_one_byte = false;
  bool start_reread = false;
  history_source history = history_source::difference;
  bool lower_offset = true;
  unsigned earlier_bit = 15;
  bool predict_mps = false;
  bool split_strict = false;
  bool split_lps_low = false;
  bool lps_no_plus_one = false;
  bool lps_minus_one = false;
  bool lps_new_top = false;
  bool lps_top_prob = false;
  bool mps_top_less_one = false;
  bool renorm_below_80 = false;
  bool renorm_once = false;
  bool double_no_plus_one = false;
  bool input_lsb_first = false;
  bool input_unmasked = false;
  using input = unsigned;
  int byte_bits = 8;
  int first_byte_bits = 8;
  bool mps_history_predicted = false;
  bool mps_history_flipped = false;
  bool lps_history_decoded = false;
  bool contexts_each_byte = false;
  bool out_bits_each_byte = false;
  flip_rule flip = flip_rule::by_row;
  bool next_mps_always = false;
  bool next_rows_swapped = false;
  bool lps_next_mps = false;
  bool output_lsb_first = false;
};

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

// An observer may also have on_byte(std::uint8_t), called with each output
// byte as it is written.
struct no_observer {
  void on_decision(const decision&) {}
  void on_read(std::int64_t /*position*/, bool /*past_end*/) {}
};

// The low `n` bits of `x` in the other order.
inline unsigned reversed(unsigned x, unsigned n) {
  unsigned r = 0;
  for (unsigned i = 0; i < n; ++i) r |= ((x >> i) & 1) << (n - 1 - i);
  return r;
}

// The bits that choose a context, the newest in bit 0.
template <typename Rules>
unsigned history_bits(const Rules& rules, std::uint32_t mps_history, std::uint32_t lps_history,
                      std::uint32_t out_bits) {
  switch (rules.history) {
    case history_source::lps_only:
      return lps_history;
    case history_source::mps_only:
      return mps_history;
    case history_source::decoded:
      return out_bits;
    case history_source::difference:
      break;
  }
  return mps_history ^ lps_history;
}

// Whether an LPS in row `state` flips mps before the context moves (a flip
// read from the row it moves to comes after the move).
template <typename Rules>
bool flips(const Rules& rules, const table& evolution, unsigned state) {
  switch (rules.flip) {
    case flip_rule::never:
    case flip_rule::by_new_row:
      return false;
    case flip_rule::every_lps:
      return true;
    case flip_rule::by_row:
      break;
  }
  return evolution[state].swap_mps == 1;
}

template <typename Observer, typename Rules = faithful>
result decompress(std::span<const std::uint8_t> src, std::int32_t count, Observer& observer,
                  const table& evolution = detail::evolution_table, const Rules& rules = {}) {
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

  // The registers are 8 bits wide. A misreading can take val above top,
  // where a decoder whose registers are wider keeps bits that one of 8 bits
  // loses, so `reg` keeps them where a misreading says so.
  using word = typename Rules::word;
  auto reg = [&rules](unsigned x) {
    return static_cast<word>(rules.wide_registers ? x : x & 0xFF);
  };
  word val = read_byte();
  word top = 0xFF;
  typename Rules::input in_byte = rules.start_one_byte ? 0 : read_byte();
  if (rules.start_reread) next = 1;
  if (rules.start_swapped) {
    const auto first = static_cast<std::uint8_t>(val);
    val = in_byte;
    in_byte = first;
  }
  int in_bits = rules.first_byte_bits;
  std::uint32_t out_bits = 0;
  std::uint32_t mps_history = 0;
  std::uint32_t lps_history = 0;

  for (std::int32_t i = 0; i < count; ++i) {
    if (rules.contexts_each_byte)
      for (auto& c : context_table) c = {};
    if (rules.out_bits_each_byte) out_bits = 0;
    for (unsigned b = 0; b < 8; ++b) {
      const unsigned mask = (1u << (b % 4)) - 1;
      unsigned con = mask + (history_bits(rules, mps_history, lps_history, out_bits) & mask);
      if (b >= 4 && rules.lower_offset) con += 15;

      const std::uint8_t state = context_table[con].state;
      const std::uint8_t prob = evolution[state].prob;
      const unsigned predicted =
          rules.predict_mps ? context_table[con].mps
                            : ((out_bits >> rules.earlier_bit) & 1) ^ context_table[con].mps;
      const unsigned top_before = top, val_before = val;
      const unsigned mps_top = top - prob;

      unsigned bit, lps;
      if (rules.split_lps_low) {
        lps = val < prob;
        bit = lps ? 1 - predicted : predicted;
        if (!lps) val = reg(val - prob);
        top = reg(lps ? prob - 1u : top - prob);
      } else if (rules.split_strict ? val < top - prob : val <= top - prob) {
        top = reg(top - prob - (rules.mps_top_less_one ? 1 : 0));
        bit = predicted;
        lps = 0;
      } else {
        if (rules.lps_new_top) top = static_cast<word>(prob - 1u);
        val = reg(val - (top - prob + (rules.lps_no_plus_one ? 0 : rules.lps_minus_one ? -1 : 1)));
        top = static_cast<word>(rules.lps_top_prob ? prob : prob - 1u);
        bit = 1 - predicted;
        lps = 1;
      }
      out_bits = (out_bits << 1) | bit;
      const unsigned top_split = top, val_split = val;

      unsigned shifts = 0;
      bool loaded = false;
      std::int64_t loaded_at = -1;
      while (rules.renorm_below_80 ? top <= 0x7F : top < 0x7F) {
        // A misread doubling may never bring top up; the decoder that made
        // it hangs, and this one stops.
        if constexpr (!Rules::exact)
          if (shifts == 8 || (rules.renorm_once && shifts == 1)) break;
        ++shifts;
        top = reg(2 * top + (rules.double_no_plus_one ? 0 : 1));
        if (rules.input_lsb_first) {
          val = reg(2 * val + (in_byte & 1));
          in_byte = static_cast<typename Rules::input>(in_byte >> 1);
        } else {
          val = reg(2 * val + (in_byte >> 7));
          in_byte = static_cast<typename Rules::input>(
              rules.input_unmasked ? in_byte << 1 : (in_byte << 1) & 0xFF);
        }
        loaded = false;
        if (--in_bits == 0) {
          loaded_at = next;
          in_byte = read_byte();
          in_bits = rules.byte_bits;
          loaded = true;
        }
      }
      const unsigned mps = context_table[con].mps;

      lps_history = (lps_history << 1) | (rules.lps_history_decoded ? bit : lps);
      if (!rules.mps_history_flipped)
        mps_history = (mps_history << 1) | (rules.mps_history_predicted ? predicted : mps);
      if (lps == 1 && flips(rules, evolution, state)) context_table[con].mps ^= 1;
      if (rules.mps_history_flipped) mps_history = (mps_history << 1) | context_table[con].mps;
      if (lps == 1)
        context_table[con].state = rules.next_rows_swapped || rules.lps_next_mps
                                       ? evolution[state].next_mps
                                       : evolution[state].next_lps;
      else if (shifts > 0 || rules.next_mps_always)
        context_table[con].state =
            rules.next_rows_swapped ? evolution[state].next_lps : evolution[state].next_mps;
      if (rules.flip == flip_rule::by_new_row && lps == 1 &&
          evolution[context_table[con].state].swap_mps == 1)
        context_table[con].mps ^= 1;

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
    const auto byte = static_cast<std::uint8_t>(
        rules.output_lsb_first ? reversed(out_bits & 0xFF, 8) : out_bits & 0xFF);
    if constexpr (requires { observer.on_byte(byte); }) observer.on_byte(byte);
    r.out.push_back(byte);
  }
  r.bytes_read = next;
  return r;
}

// Compiled once in reference_decoder.cpp, so fuzz builds can leave the oracle
// without coverage instrumentation.
extern template result decompress<no_observer>(std::span<const std::uint8_t>, std::int32_t,
                                               no_observer&, const table&, const faithful&);

inline result decompress(std::span<const std::uint8_t> src, std::int32_t count) {
  no_observer none;
  return decompress(src, count, none);
}

}  // namespace quillmarsh::reference
