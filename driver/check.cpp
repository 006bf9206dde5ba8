#include "check.h"

#include <algorithm>

#include "report.h"

namespace quillmarsh::driver {

void checker::feed(std::span<const std::uint8_t> reference) {
  if (differs_ || reference.empty()) return;
  if (!check_.check(reference)) {
    const check_result r = check_.result();
    const auto p = static_cast<std::size_t>(r.position) - fed_;
    // The bytes before the mismatch that the report shows may lie in
    // earlier pieces; they are the last ones kept.
    const std::size_t from_here = std::min(p, std::size_t{3});
    const std::size_t from_before = std::min(fed_, std::size_t{3} - from_here);
    for (std::size_t j = 3 - from_before; j < 3; ++j) around_[around_size_++] = last_[j];
    for (std::size_t j = p - from_here; j <= p; ++j) around_[around_size_++] = reference[j];
    differs_ = true;
    mismatch_ = static_cast<std::size_t>(r.position);
    decoded_ = r.decoded;
    return;
  }
  const std::size_t n = reference.size();
  for (std::size_t j = n > 3 ? n - 3 : 0; j < n; ++j) {
    last_[0] = last_[1];
    last_[1] = last_[2];
    last_[2] = reference[j];
  }
  fed_ += n;
}

std::string checker::report() const {
  if (!differs_) return success_report;
  return mismatch_report(mismatch_, {around_, around_size_}, decoded_);
}

}  // namespace quillmarsh::driver
