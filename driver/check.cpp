#include "check.h"

#include <algorithm>

#include "report.h"

namespace quillmarsh::driver {

checker::checker(std::span<const std::uint8_t> stream)
    : dec_(stream), out_(std::make_unique_for_overwrite<std::uint8_t[]>(piece)) {}

// Each piece of output is decoded into a buffer that stays in the cache and is
// compared there: holding the output whole would cost its size in memory, a
// page fault for every page and a second pass over memory to compare.
void checker::feed(std::span<const std::uint8_t> reference) {
  while (!reference.empty() && !differs_) {
    const std::size_t n = std::min(piece, reference.size());
    dec_.decode(out_.get(), n);
    const std::size_t p = first_mismatch({out_.get(), n}, reference.first(n));
    if (p < n) {
      // The bytes before the mismatch that the report shows may lie in
      // earlier pieces; they are the last ones kept.
      const std::size_t from_here = std::min(p, std::size_t{3});
      const std::size_t from_before = std::min(fed_, std::size_t{3} - from_here);
      around_size_ = 0;
      for (std::size_t j = 3 - from_before; j < 3; ++j) around_[around_size_++] = last_[j];
      for (std::size_t j = p - from_here; j <= p; ++j) around_[around_size_++] = reference[j];
      differs_ = true;
      mismatch_ = fed_ + p;
      decoded_ = out_[p];
    }
    for (std::size_t j = n > 3 ? n - 3 : 0; j < n; ++j) {
      last_[0] = last_[1];
      last_[1] = last_[2];
      last_[2] = reference[j];
    }
    fed_ += n;
    reference = reference.subspan(n);
  }
}

std::string checker::report() const {
  if (!differs_) return success_report;
  return mismatch_report(mismatch_, {around_, around_size_}, decoded_);
}

}  // namespace quillmarsh::driver
