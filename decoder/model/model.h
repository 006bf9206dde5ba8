// The coding model, shared by the decoder and the encoder: how a context is
// chosen, what it predicts, and how a decision narrows the interval and adapts
// the context. Both directions read the tables defined here. The step of a
// decision whose outcome is known (code_decision, below) serves the encoder's
// branching loop and the conformance generator; the decoder learns outcomes
// as it decides and keeps steps of its own (branching.h, selecting.h), and
// the loops that know every outcome in advance take theirs from
// known_outcome.h.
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
// contexts 15 to 29, each half starting again at its root. Within a half-byte,
// the node at depth d is (2^d - 1) + the difference bits coded so far in it:
// the node follows from those bits alone.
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
#include <cstddef>
#include <cstdint>

#include "codegen.h"
#include "evolution_table.h"

namespace quillmarsh::detail {

// The contexts of one half-byte; the whole table (context_count, in the
// decoder's public header, which sizes the coder objects) holds two trees.
inline constexpr unsigned half_byte_contexts = 15;

constexpr unsigned child(unsigned con, unsigned bit) {
  return 2 * con + 1 + bit;
}

// A context is one 16-bit word: its entry index, 2 * state + mps, in the low
// byte and the row's prob in the high byte, so that one load gives both what
// the next decision needs and where its successors are. The mps is bit 0.
//
// That is the form the coder objects keep between calls and the branching
// loops of both directions work on. Each other loop turns the contexts into a
// form of its own at the start of a block and back at its end, because what
// lies on its chain from one decision to the next differs:
//   - the decoder's selecting loop, a packed 64-bit entry (selecting.h): the
//     prob in the top byte, taken with one `and` at the scale of its distance
//     form, and four times the entry index, the offset of its successors;
//   - the encoder's selecting loop, the offset of the entry's row of outcomes
//     (compress.cpp): the bit coded adds one row, so the context and its bit
//     reach the step, the gain and the successor through one address;
//   - the check, a pair of outcome keys (check.cpp): the key of coding a 0
//     there and of coding a 1, so that the bits of the half-byte so far
//     address the key with one load.
// The entry index is what all four forms hold; converting takes a few
// operations per context, once per block of 256 bytes.
using context = std::uint16_t;

inline constexpr unsigned entry_count = 2 * evolution_table.size();
static_assert(entry_count <= 256, "entry indices must fit a byte");

inline constexpr unsigned full_range = 256;
inline constexpr unsigned min_range = 128;

// Doublings that bring a narrowed range (1 to 255) back to at least 128. In terms
// of range rather than of the inclusive upper end this is exactly the leading
// zero count of an 8-bit value.
constexpr unsigned doublings(unsigned range) {
  return static_cast<unsigned>(std::countl_zero(range)) - 24;
}

// Doublings after an MPS. The MPS part is range - prob >= 128 - 90 = 38, so
// at most two doublings, found from its top two bits: two below 64, one below
// 128.
constexpr unsigned mps_doublings(unsigned split) {
  return 2u >> (split >> 6);
}

// The most doublings one decision takes: 7, after an LPS in row 5, whose prob
// is 1; an MPS leaves at least 128 - prob. A half-byte takes at most four
// times as many, a byte eight times: what the encoder's draining of `low` and
// the decoder's reload of its window are sized for.
constexpr unsigned most_doublings() {
  unsigned most = 0;
  for (const evolution_row& row : evolution_table) {
    if (doublings(row.prob) > most) most = doublings(row.prob);
    if (doublings(min_range - row.prob) > most) most = doublings(min_range - row.prob);
  }
  return most;
}
inline constexpr unsigned max_doublings = most_doublings();

// Both directions code their input in blocks of this many bytes, each with
// one of two equivalent loops: a branching one for well-predicted data and a
// selecting one elsewhere.
inline constexpr std::size_t block_size = 256;

// Whether a block of `bytes` coded bytes that took `bits` stream bits was
// predictable enough for the branching loops: under 9/32 of a stream bit per
// coded bit, where they beat the selecting loops (measured on tile pictures,
// in both directions). Each direction decodes or encodes a block with the
// loop that suited the block before; the choice changes speed only.
constexpr bool suits_branching(std::uint64_t bits, std::uint64_t bytes) {
  return bits * 32 < bytes * 8 * 9;
}

constexpr context make_context(unsigned index) {
  return static_cast<context>(index | evolution_table[index / 2].prob << 8);
}

// Everything a decision needs about an entry beyond its prob, by entry index:
// the renormalisation after an LPS (which leaves range = prob) and the
// successors after an LPS, with the row's mps flip applied, and after an MPS
// that renormalised.
struct entry_table {
  std::uint8_t lps_doublings[256];
  std::uint8_t lps_range[256];  // range after an LPS and its doublings
  context after_lps[256];
  context after_mps[256];
};

constexpr entry_table make_entry_table() {
  entry_table t{};
  for (unsigned state = 0; state < evolution_table.size(); ++state) {
    const evolution_row& row = evolution_table[state];
    for (unsigned mps = 0; mps < 2; ++mps) {
      const unsigned i = 2 * state + mps;
      t.lps_doublings[i] = static_cast<std::uint8_t>(doublings(row.prob));
      t.lps_range[i] = static_cast<std::uint8_t>(row.prob << doublings(row.prob));
      t.after_lps[i] = make_context(2 * row.next_lps + (mps ^ row.swap_mps));
      t.after_mps[i] = make_context(2 * row.next_mps + mps);
    }
  }
  return t;
}

inline constexpr entry_table entries = make_entry_table();

inline constexpr context initial_context = make_context(0);  // state 0, mps 0

constexpr unsigned prob(context c) {
  return c >> 8;
}

// prob of the context at `c`, read as the byte it is: shifting the 16-bit
// word costs compilers two instructions on the path's every decision.
inline unsigned prob_of(const context* c) {
  static_assert(sizeof(context) == 2);
  constexpr unsigned high = std::endian::native == std::endian::little ? 1 : 0;
  return reinterpret_cast<const std::uint8_t*>(c)[high];
}

constexpr unsigned mps(context c) {
  return c & 1;
}
constexpr unsigned index(context c) {
  return c & 0xFF;
}
constexpr unsigned state(context c) {
  return index(c) / 2;
}
constexpr unsigned lps_doublings(context c) {
  return entries.lps_doublings[index(c)];
}
constexpr unsigned lps_range(context c) {
  return entries.lps_range[index(c)];
}
constexpr context after_lps(context c) {
  return entries.after_lps[index(c)];
}
constexpr context after_mps(context c) {
  return entries.after_mps[index(c)];
}

constexpr bool tables_are_consistent() {
  for (unsigned split = min_range - 90; split < full_range; ++split)
    if (mps_doublings(split) != doublings(split)) return false;
  for (unsigned i = 0; i < entry_count; ++i) {
    const unsigned r = entries.lps_range[i];
    if (r < min_range || r >= full_range) return false;
  }
  return true;
}
static_assert(tables_are_consistent());

// One decision whose outcome is known, as the encoder's branching loop and
// the conformance generator code it: narrows `range` to the part that `lps`
// selects, adapts the context at `ctx` and renormalises, then calls
// renormalise(gain, doublings) where the interval doubled: `gain` is what its
// low end rose by (the MPS part's size after an LPS, else 0). The outcome is
// expected to be the MPS, and mostly one without a doubling.
//
// The decoder cannot take this form: it learns the outcome from the code
// value only once the split is known, and updates its register of mps bits
// inside the LPS branch. The encoder's selecting loop takes each outcome's
// step from the known-outcome tables (known_outcome.h), without a branch.
// Each keeps its own form of this step for speed, with the same rule.
template <typename Renormalise>
QUILLMARSH_INLINE void code_decision(context* ctx, unsigned& range, unsigned lps,
                                     Renormalise&& renormalise) {
  const context c = *ctx;
  const unsigned split = range - prob_of(ctx);
  if (lps) [[unlikely]] {
    *ctx = after_lps(c);
    range = lps_range(c);
    renormalise(split, lps_doublings(c));
  } else if (split < min_range) [[unlikely]] {
    const unsigned s = mps_doublings(split);
    *ctx = after_mps(c);
    range = split << s;
    renormalise(0u, s);
  } else {
    range = split;
  }
}

}  // namespace quillmarsh::detail
