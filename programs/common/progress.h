// A progress line on standard error, for runs long enough to wonder about.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace quillmarsh::prog {

// Shown only where standard error is a terminal, at most a few times a
// second, as one line that fits the terminal's width (which may change while
// the program runs): "NAME: text", or the text alone where both do not fit.
// Not safe to use from several threads at once.
class progress {
 public:
  // With `wanted` false, nothing is ever shown.
  explicit progress(const char* program, bool wanted = true);
  ~progress() { clear(); }
  progress(const progress&) = delete;
  progress& operator=(const progress&) = delete;

  // Whether a line shown now would appear: for callers whose text takes work
  // to make.
  bool due() const;
  // Shows `text` in place of the line before, if it is due or `now`.
  void show(const std::string& text, bool now = false);
  // Removes the line, so that what is printed next starts on a clean one.
  void clear();

 private:
  const char* program_;
  bool active_;
  std::size_t shown_ = 0;  // columns the line on screen takes
  std::chrono::steady_clock::time_point next_;
};

}  // namespace quillmarsh::prog
