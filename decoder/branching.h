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
#include "predicted_path.h"
#include "window.h"

namespace quillmarsh::detail {

// 2 * half + bit `con` of `mps`: the next position in a half-byte's tree when
// the bit at context con is the one predicted. The loads and the interval
// arithmetic of the predicted path hang off this chain, so on x86-64 it is two
// single-cycle instructions (unless `portable` asks for the plain form that
// other targets run).
template <bool portable>
QUILLMARSH_INLINE unsigned predicted_step(unsigned half, unsigned con, std::uint32_t mps) {
#if QUILLMARSH_X86_64_ASM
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

// Whole bytes along the predicted path from here: returns how many of them
// follow, at most `limit`, after taking their probs off the range; `diff` is
// their difference byte. Each split lies below the one before, so a byte is
// one such byte if and only if its last split is above the code value and at
// least min_range.
template <bool portable>
QUILLMARSH_INLINE std::size_t predicted_bytes(const context* ctx, registers& r, unsigned val,
                                              std::uint32_t mps, std::size_t limit,
                                              unsigned& diff) {
  const predicted_byte path = predicted_byte_of(
      ctx, [mps](unsigned node, unsigned con) { return predicted_step<portable>(node, con, mps); });
  const std::size_t k =
      predicted_bytes_room(r.range, std::max(val + 1, min_range), path.sum, limit);
  r.range -= static_cast<unsigned>(k) * path.sum;
  diff = path.diff;
  return k;
}

// One decision along the predicted path, in the half-byte tree whose root is
// context `root`.
template <bool portable, unsigned depth>
QUILLMARSH_INLINE void decide_predicted(context* ctx, unsigned root, unsigned& half, registers& r,
                                        unsigned& val, std::uint32_t& mps) {
  constexpr unsigned base = (1u << depth) - 1;
  const unsigned con = root + base + half;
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
