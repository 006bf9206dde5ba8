// The branching decision loop, for well-predicted streams: the MPS is the
// rule there, so a branch on the LPS is nearly free and lets the processor run
// ahead along the MPS path; the mps bits of all contexts are also kept in one
// register (`mps`) so that path is found without loads.
#pragma once

#include <cstdint>

#include "codegen.h"
#include "model.h"
#include "window.h"

namespace quillmarsh::detail {

// One decision along the predicted path.
template <unsigned depth>
QUILLMARSH_INLINE void decide_predicted(context* ctx, unsigned tree, unsigned& half, registers& r,
                                        unsigned& val, std::uint32_t& mps) {
  const unsigned con = tree + (1u << depth) - 1 + half;
  const context c = ctx[con];
  const unsigned split = r.range - prob(c);
  unsigned bit = mps >> con & 1;
  if (val >= split) [[unlikely]] {
    const unsigned s = lps_doublings(c);
    r.window = (r.window - (std::uint64_t{split} << 56)) << s;
    r.range = lps_range(c);
    r.consumed += s;
    val = static_cast<unsigned>(r.window >> 56);
    const context next = after_lps(c);
    ctx[con] = next;
    mps ^= ((next ^ c) & 1u) << con;
    bit ^= 1;
  } else if (split < min_range) [[unlikely]] {
    const unsigned s = mps_doublings(split);
    r.window <<= s;
    r.range = split << s;
    r.consumed += s;
    val = static_cast<unsigned>(r.window >> 56);
    ctx[con] = after_mps(c);
  } else {
    r.range = split;
  }
  half = half * 2 + bit;
}

}  // namespace quillmarsh::detail
