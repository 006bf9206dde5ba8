/*
 * Redraws one line on standard error in place with a carriage return, and does nothing unless that
 * is a terminal.
 */
#include "progress.h"

#include <cstdio>

#include <unistd.h>

namespace quillmarsh::tester {
namespace {

constexpr auto interval = std::chrono::milliseconds(100);
constexpr std::size_t width = 78;

}  // namespace

progress::progress()
    : active_(::isatty(STDERR_FILENO) == 1), next_(std::chrono::steady_clock::now()) {}

void progress::show(const std::string& line, bool now) {
  if (!active_) return;
  const auto t = std::chrono::steady_clock::now();
  if (!now && t < next_) return;
  next_ = t + interval;
  std::string text = "quillmarsh-test: " + line;
  if (text.size() > width) text.resize(width);
  // Spaces cover what remains of a longer line: after 60 characters, a line of 50 is followed by
  // 10 blanks.
  std::fprintf(stderr, "\r%s%*s", text.c_str(),
               static_cast<int>(shown_ > text.size() ? shown_ - text.size() : 0), "");
  std::fflush(stderr);
  shown_ = text.size();
}

void progress::clear() {
  if (!active_ || shown_ == 0) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(shown_), "");
  std::fflush(stderr);
  shown_ = 0;
}

}  // namespace quillmarsh::tester
