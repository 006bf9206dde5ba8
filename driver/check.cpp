/*
 * Checks reference pieces against a stream drawn on demand and, at the first mismatch, saves the
 * bytes that report() shows. Unused stream bytes, the count fed and the last three reference bytes
 * carry over between feed() calls, so pieces must come in order.
 */
#include "check.h"

#include <algorithm>

#include "report.h"

namespace quillmarsh::driver {

checker::checker(std::span<const std::uint8_t> stream)
    : next_([stream, given = false]() mutable {
        // The second call gives an empty span, which feed() takes as the stream's end.
        const auto whole = given ? std::span<const std::uint8_t>{} : stream;
        given = true;
        return std::optional(whole);
      }) {}

void checker::feed(std::span<const std::uint8_t> reference) {
  if (failed_ || !check_.result().agrees || reference.empty()) return;
  for (std::size_t at = 0; at < reference.size() && check_.result().agrees;) {
    // A new piece is drawn only once the last is used up, since drawing invalidates it.
    if (stream_.empty() && !check_.ended()) {
      const auto next = next_();
      if (!next) {
        failed_ = true;
        return;
      }
      stream_ = *next;
      if (stream_.empty()) check_.end();
    }
    const stream_progress p = check_.check(stream_, reference.subspan(at));
    stream_ = stream_.subspan(p.in);
    at += p.out;
  }
  if (!check_.result().agrees) {
    // While all agree, the checker's position counts the bytes fed so far.
    const std::size_t p = static_cast<std::size_t>(check_.result().position) - fed_;
    // The bytes before the mismatch that the report shows may lie in
    // earlier pieces; they are the last ones kept.
    const std::size_t from_here = std::min(p, std::size_t{3});
    // With p = 1 and fed_ = 10, two bytes come from last_ and two from reference.
    const std::size_t from_before = std::min(fed_, std::size_t{3} - from_here);
    for (std::size_t j = 3 - from_before; j < 3; ++j) around_[around_size_++] = last_[j];
    for (std::size_t j = p - from_here; j <= p; ++j) around_[around_size_++] = reference[j];
    return;
  }
  const std::size_t n = reference.size();
  // A piece of two bytes leaves the newest old byte in last_[0].
  for (std::size_t j = n > 3 ? n - 3 : 0; j < n; ++j) {
    last_[0] = last_[1];
    last_[1] = last_[2];
    last_[2] = reference[j];
  }
  fed_ += n;
}

std::string checker::report() const {
  const check_result r = check_.result();
  if (r.agrees) return success_report;
  return mismatch_report(static_cast<std::size_t>(r.position), {around_, around_size_}, r.decoded);
}

}  // namespace quillmarsh::driver
