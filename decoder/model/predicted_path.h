// The predicted path: what a byte codes to when every decision in it is the
// MPS, and how many such bytes the interval has room for. Both directions
// take a run of these bytes in one step.
#pragma once

#include <algorithm>
#include <cstddef>

#include "codegen.h"
#include "model.h"

namespace quillmarsh::detail {

// The predicted path through the half-byte tree whose root is context
// `root`: `half` receives the four bits it codes if every decision there is
// the MPS, the first in bit 3, and the sum of the four probs on it is
// returned. step(node, con) gives the next node of the path from node `node`,
// whose context is `con`: 2 * node + the mps of con. (The decoder reads the
// mps bits from a register of its own, the encoder from the contexts.)
template <typename Step>
QUILLMARSH_INLINE unsigned predicted_path(const context* ctx, unsigned root, unsigned& half,
                                          Step&& step) {
  const unsigned n1 = step(0u, root);
  const unsigned n2 = step(n1, root + 1 + n1);
  const unsigned n3 = step(n2, root + 3 + n2);
  half = step(n3, root + 7 + n3);
  return prob_of(ctx + root) + prob_of(ctx + root + 1 + n1) + prob_of(ctx + root + 3 + n2) +
         prob_of(ctx + root + 7 + n3);
}

// The predicted path of a whole byte: its difference byte and the sum of its
// eight probs.
struct predicted_byte {
  unsigned diff, sum;
};

template <typename Step>
QUILLMARSH_INLINE predicted_byte predicted_byte_of(const context* ctx, Step&& step) {
  unsigned high, low;
  const unsigned sum =
      predicted_path(ctx, 0, high, step) + predicted_path(ctx, half_byte_contexts, low, step);
  return {high << 4 | low, sum};
}

// A whole byte along the predicted path is eight MPS without a doubling. Such
// a byte changes no context and leaves the code value and the stream
// position alone; only the range drops, by the path's sum of probs. So every
// such byte that follows takes the same path and the same sum and codes the
// same difference byte, and the interval has room for exactly the first k
// with range - k * sum >= lowest, where `lowest` is min_range, or more where
// the code value must stay inside the interval (the decoder's val + 1).
// Returns k, at most `limit`.
constexpr std::size_t predicted_bytes_room(unsigned range, unsigned lowest, unsigned sum,
                                           std::size_t limit) {
  if (range < lowest + sum) return 0;
  return std::min<std::size_t>((range - lowest) / sum, limit);
}

}  // namespace quillmarsh::detail
