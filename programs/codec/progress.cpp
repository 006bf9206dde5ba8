#include "progress.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include <sys/ioctl.h>
#include <unistd.h>

namespace quillmarsh::codec {
namespace {

constexpr std::uint64_t min_total = std::uint64_t{16} << 20;
constexpr auto interval = std::chrono::milliseconds(200);

// The terminal's width now (it may be resized while we run); 80 where the
// terminal does not say.
std::size_t columns() {
  winsize ws{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

}  // namespace

progress::progress(const char* verb, std::uint64_t total, bool wanted)
    : verb_(verb),
      total_(total),
      active_(wanted && total >= min_total && ::isatty(STDERR_FILENO) == 1),
      next_(std::chrono::steady_clock::now()) {}

void progress::update(std::uint64_t done) {
  if (!active_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_) return;
  next_ = now + interval;
  char figures[96];
  std::snprintf(figures, sizeof figures, "%s %3u%% (%llu of %llu MiB)", verb_,
                static_cast<unsigned>(done * 100 / total_),
                static_cast<unsigned long long>(done >> 20),
                static_cast<unsigned long long>(total_ >> 20));
  // A line as wide as the terminal would wrap, and every update after it
  // would start a new line: keep it at least one column short.
  const std::size_t width = columns() - 1;
  std::string line = "quillmarsh-codec: " + std::string(figures);
  if (line.size() > width) line = figures;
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

}  // namespace quillmarsh::codec
