// A progress line on standard error for long runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace quillmarsh::codec {

class progress {
 public:
  // Shows progress only if `wanted`, standard error is a terminal and the
  // work is large enough to take a noticeable time.
  progress(const char* verb, std::uint64_t total, bool wanted);
  ~progress() { clear(); }
  progress(const progress&) = delete;
  progress& operator=(const progress&) = delete;

  void update(std::uint64_t done);
  // Removes the line, so later messages start on a clean one.
  void clear();

 private:
  const char* verb_;
  std::uint64_t total_;
  bool active_;
  std::size_t shown_ = 0;  // columns the line on screen takes
  std::chrono::steady_clock::time_point next_;
};

}  // namespace quillmarsh::codec
