// The coding model, shared by the decoder and the encoder so the two cannot
// drift apart: how a context is chosen, what it predicts, and how a decision
// narrows the interval and adapts the context.
//
// Prediction. Every bit is coded relative to the bit in the same position of the
// byte two bytes earlier (0 for the first two bytes): a context's `mps` says
// whether the bit is expected to repeat that earlier bit (0) or differ from it
// (1). Coding a byte x[i] is therefore coding its difference byte
// x[i] ^ x[i - 2], most significant bit first, and each coded bit is
// `mps ^ lps`.
//
// Context choice. The contexts of a half-byte form a binary tree of 15 nodes:
// the first bit uses node 0, and a bit coded at node `con` sends the next bit to
// child(con, bit). The upper half-byte uses contexts 0 to 14, the lower half-byte
// contexts 15 to 29, each half starting again at its root.
//
// Interval. Both directions keep `range`, the number of code values in the
// current interval (one more than its inclusive upper end). It starts at 256 and
// is at least 128 whenever a bit is coded. The MPS owns the lower
// `range - prob` values, the LPS the upper `prob` values; afterwards the interval
// is doubled until `range` is at least 128 again, each doubling taking one more
// bit of the code value.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "evolution_table.h"

namespace quillmarsh::detail {

inline constexpr unsigned context_count = 30;
inline constexpr unsigned half_byte_contexts = 15;
static_assert(context_count == 2 * half_byte_contexts);

constexpr unsigned child(unsigned con, unsigned bit) {
  return 2 * con + 1 + bit;
}

// A context is stored as a packed entry for its (state, mps) pair, so that one
// load yields everything the next decision needs and the successors are one
// further load away:
//   bits  0-7   prob of the row
//   bit   8     mps
//   bits  9-14  state (the row number)
//   bits 16-23  index of the entry after an LPS, with the row's mps flip applied
//   bits 24-31  index of the entry after an MPS that renormalised
// Entry index = 2 * state + mps.
using context = std::uint32_t;

inline constexpr unsigned entry_count = 2 * evolution_table.size();

constexpr std::array<context, entry_count> make_entries() {
  std::array<context, entry_count> entries{};
  for (unsigned state = 0; state < evolution_table.size(); ++state) {
    const evolution_row& row = evolution_table[state];
    for (unsigned mps = 0; mps < 2; ++mps) {
      const unsigned after_lps = 2 * row.next_lps + (mps ^ row.swap_mps);
      const unsigned after_mps = 2 * row.next_mps + mps;
      entries[2 * state + mps] =
          row.prob | mps << 8 | state << 9 | after_lps << 16 | after_mps << 24;
    }
  }
  return entries;
}

inline constexpr std::array<context, entry_count> entries = make_entries();
static_assert(entry_count <= 256 && evolution_table.size() <= 64, "fields must fit their bits");

inline constexpr context initial_context = entries[0];  // state 0, mps 0

constexpr unsigned prob(context c) {
  return c & 0xFF;
}
constexpr unsigned mps(context c) {
  return c >> 8 & 1;
}
constexpr unsigned state(context c) {
  return c >> 9 & 0x3F;
}
constexpr context after_lps(context c) {
  return entries[c >> 16 & 0xFF];
}
constexpr context after_mps(context c) {
  return entries[c >> 24];
}

inline constexpr unsigned full_range = 256;
inline constexpr unsigned min_range = 128;

// Doublings that bring a narrowed range (1 to 255) back to at least 128. In terms
// of range rather than of the inclusive upper end this is exactly the leading
// zero count of an 8-bit value.
constexpr unsigned doublings(unsigned range) {
  return static_cast<unsigned>(std::countl_zero(range)) - 24;
}

// One decision, identical in both directions: narrows `range` to the part that
// `lps` selects, adapts the context and renormalises. Returns the number of
// doublings, each of which moves one bit of the code value.
constexpr unsigned code_decision(context& ctx, unsigned& range, unsigned lps) {
  const context c = ctx;
  const unsigned narrowed = lps ? prob(c) : range - prob(c);
  const unsigned shifts = doublings(narrowed);
  if (lps)
    ctx = after_lps(c);
  else if (shifts != 0)
    ctx = after_mps(c);
  range = narrowed << shifts;
  return shifts;
}

}  // namespace quillmarsh::detail
