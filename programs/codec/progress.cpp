#include "progress.h"

#include <cstdio>

#include <unistd.h>

namespace quillmarsh::codec {
namespace {

constexpr std::uint64_t min_total = std::uint64_t{16} << 20;
constexpr auto interval = std::chrono::milliseconds(200);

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
  std::fprintf(stderr, "\rquillmarsh-codec: %s %3u%% (%llu of %llu MiB) ", verb_,
               static_cast<unsigned>(done * 100 / total_),
               static_cast<unsigned long long>(done >> 20),
               static_cast<unsigned long long>(total_ >> 20));
  std::fflush(stderr);
  shown_ = true;
}

void progress::clear() {
  if (!shown_) return;
  std::fprintf(stderr, "\r%70s\r", "");
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace quillmarsh::codec
