// A progress line on standard error, only when it is a terminal: cases done
// and the kind of the current one, or how shrinking goes.
#pragma once

#include <chrono>
#include <string>

namespace quillmarsh::tester {

class progress {
 public:
  progress();
  ~progress() { clear(); }
  progress(const progress&) = delete;
  progress& operator=(const progress&) = delete;

  // Shows `line`, at most a few times a second unless `now`.
  void show(const std::string& line, bool now = false);
  // Removes the line, so that what is printed next starts on a clean one.
  void clear();

 private:
  bool active_;
  std::size_t shown_ = 0;  // width of the line on screen
  std::chrono::steady_clock::time_point next_;
};

}  // namespace quillmarsh::tester
