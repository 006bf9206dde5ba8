#include "progress.h"

#include <algorithm>
#include <cstdio>

#include <sys/ioctl.h>
#include <unistd.h>

namespace quillmarsh::prog {
namespace {

constexpr auto interval = std::chrono::milliseconds(200);

// The terminal's width now; 80 where the terminal does not say.
std::size_t columns() {
  winsize ws{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

}  // namespace

progress::progress(const char* program, bool wanted)
    : program_(program),
      active_(wanted && ::isatty(STDERR_FILENO) == 1),
      next_(std::chrono::steady_clock::now()) {}

bool progress::due() const {
  return active_ && std::chrono::steady_clock::now() >= next_;
}

void progress::show(const std::string& text, bool now) {
  if (!active_ || (!now && !due())) return;
  next_ = std::chrono::steady_clock::now() + interval;
  // A line as wide as the terminal would wrap, and every update after it
  // would start a new line: keep it at least one column short.
  const std::size_t width = columns() - 1;
  std::string line = std::string(program_) + ": " + text;
  if (line.size() > width) line = text;
  if (line.size() > width) line.resize(width);
  // Spaces cover what is left of a longer line shown before.
  const std::size_t cover =
      std::min(shown_, width) > line.size() ? std::min(shown_, width) - line.size() : 0;
  std::fprintf(stderr, "\r%s%*s", line.c_str(), static_cast<int>(cover), "");
  std::fflush(stderr);
  shown_ = line.size();
}

void progress::clear() {
  if (shown_ == 0) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(shown_), "");
  std::fflush(stderr);
  shown_ = 0;
}

}  // namespace quillmarsh::prog
