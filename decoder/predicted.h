// The branching decision loop, for well-predicted streams: the MPS is the
// rule there, so a branch on the LPS is nearly free and lets the processor run
// ahead along the MPS path; the mps bits of all contexts are also kept in one
// register (`mps`) so that path is found without loads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "codegen.h"
#include "model.h"
#include "window.h"

namespace quillmarsh::detail {

// 2 * half + bit `con` of `mps`: the next position in a half-byte's tree when
// the bit at context con is the one predicted. The loads and the interval
// arithmetic of the predicted path hang off this chain, so on x86-64 it is two
// single-cycle instructions (unless `portable` asks for the plain form that
// other targets run).
template <bool portable>
QUILLMARSH_INLINE unsigned predicted_step(unsigned half, unsigned con, std::uint32_t mps) {
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
  if constexpr (!portable) {
    __asm__("bt %[con], %[mps]\n\tadc %[h], %[h]"
            : [h] "+r"(half)
            : [con] "r"(con), [mps] "r"(mps)
            : "cc");
    return half;
  }
#endif
  return half * 2 + (mps >> con & 1);
}

// The predicted path through a half-byte's tree: the four bits it decodes to
// if every decision there is the MPS, and the sum of the four probs on it.
template <bool portable>
QUILLMARSH_INLINE unsigned predicted_path(const context* ctx, unsigned tree, unsigned& half,
                                          std::uint32_t mps) {
  const unsigned n1 = predicted_step<portable>(0, tree, mps);
  const unsigned n2 = predicted_step<portable>(n1, tree + 1 + n1, mps);
  const unsigned n3 = predicted_step<portable>(n2, tree + 3 + n2, mps);
  half = predicted_step<portable>(n3, tree + 7 + n3, mps);
  return prob_of(ctx + tree) + prob_of(ctx + tree + 1 + n1) + prob_of(ctx + tree + 3 + n2) +
         prob_of(ctx + tree + 7 + n3);
}

// Whole bytes along the predicted path: eight MPS without a doubling. Such a
// byte changes no context and leaves the code value alone, and since each
// split lies below the one before, it is one if and only if its last split,
// range minus the eight probs, is above the code value and at least
// min_range. As the contexts stay, every such byte that follows takes the
// same path and the same `sum` of probs and tells the same difference byte,
// so those coming next are exactly the first `k` with range - k * sum above
// the code value and at least min_range. Returns k, at most `limit`, after
// taking their probs off the range; `diff` is their difference byte.
template <bool portable>
QUILLMARSH_INLINE std::size_t predicted_bytes(const context* ctx, registers& r, unsigned val,
                                              std::uint32_t mps, std::size_t limit,
                                              unsigned& diff) {
  unsigned high, low;
  const unsigned sum = predicted_path<portable>(ctx, 0, high, mps) +
                       predicted_path<portable>(ctx, half_byte_contexts, low, mps);
  const unsigned lowest = std::max(val + 1, min_range);
  if (r.range < lowest + sum) return 0;
  const std::size_t k = std::min<std::size_t>((r.range - lowest) / sum, limit);
  r.range -= static_cast<unsigned>(k) * sum;
  diff = high << 4 | low;
  return k;
}

// One decision along the predicted path.
template <bool portable, unsigned depth>
QUILLMARSH_INLINE void decide_predicted(context* ctx, unsigned tree, unsigned& half, registers& r,
                                        unsigned& val, std::uint32_t& mps) {
  constexpr unsigned base = (1u << depth) - 1;
  const unsigned con = tree + base + half;
  const context c = ctx[con];
  const unsigned split = r.range - prob_of(ctx + con);
  const unsigned next = predicted_step<portable>(half, con, mps);
  if (val >= split) [[unlikely]] {
    const unsigned s = lps_doublings(c);
    r.window = (r.window - (std::uint64_t{split} << 56)) << s;
    r.range = lps_range(c);
    r.consumed += s;
    val = static_cast<unsigned>(r.window >> 56);
    const context after = after_lps(c);
    ctx[con] = after;
    mps ^= ((after ^ c) & 1u) << con;
    half = next ^ 1;
    return;
  }
  if (split < min_range) [[unlikely]] {
    const unsigned s = mps_doublings(split);
    r.window <<= s;
    r.range = split << s;
    r.consumed += s;
    val = static_cast<unsigned>(r.window >> 56);
    ctx[con] = after_mps(c);
  } else {
    r.range = split;
  }
  half = next;
}

}  // namespace quillmarsh::detail
