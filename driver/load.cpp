#include "load.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include <unistd.h>

#include "byte_buffer.h"
#include "files.h"
#include "quillmarsh/decoder.h"

namespace quillmarsh::driver {
namespace {

// Counts and positions are signed 32-bit; a larger file cannot be handled.
constexpr auto most = static_cast<std::size_t>(max_count);

void report_cant_open(const std::string& path) {
  std::printf("ERROR: Can't open file [%s] for reading.\n", path.c_str());
}

void report_too_large(std::uint64_t size, const std::string& path) {
  std::printf("ERR: Can't read %llu bytes from [%s]: more than %d\n",
              static_cast<unsigned long long>(size), path.c_str(), max_count);
}

// Opens `path` and checks its size, or prints why not and returns nothing.
std::optional<prog::opened_file> open_input(const std::string& path) {
  prog::opened_file file = prog::open_regular_file(path);
  if (file.status != prog::open_status::ok) {
    report_cant_open(path);
    return std::nullopt;
  }
  if (file.size > max_count) {
    report_too_large(static_cast<std::uint64_t>(file.size), path);
    return std::nullopt;
  }
  return file;
}

// A file that shrinks after its size was taken, or fails part way, ends the
// read early; bytes it may have gained meanwhile are not read.
bool report_read(std::size_t got, std::size_t size, const std::string& path) {
  if (got != size) {
    std::printf("ERR: Only read %d of %d bytes from [%s]\n", static_cast<int>(got),
                static_cast<int>(size), path.c_str());
    return false;
  }
  std::printf("Read %d bytes from [%s]\n", static_cast<int>(got), path.c_str());
  return true;
}

// Files under /proc report a size of 0 whatever they hold. Such a file is
// read to its end, and its lines count what was read: a size that is not
// known cannot be found short, so a read that fails is reported as a file
// that cannot be read at all.
bool report_unsized(std::size_t got, int error, const std::string& path) {
  if (got > most) {
    report_too_large(got, path);
    return false;
  }
  if (error != 0) {
    report_cant_open(path);
    return false;
  }
  return report_read(got, got, path);
}

// A digest of a piece of a file, to tell whether a second read gives the
// same bytes: a multiply-xorshift hash of its 8-byte words and its length.
std::uint64_t digest(const std::uint8_t* p, std::size_t n) {
  std::uint64_t h = 0x9E3779B97F4A7C15u ^ n;
  const auto mix = [&h](std::uint64_t w) {
    h = (h ^ w) * 0xBF58476D1CE4E5B9u;
    h ^= h >> 31;
  };
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    mix(w);
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, p + i, n - i);
  mix(tail);
  return h;
}

}  // namespace

std::optional<stream_file> stream_file::open(const std::string& path) {
  auto file = open_input(path);
  if (!file) return std::nullopt;
  stream_file s;
  s.path_ = path;
  const bool sized = file->size > 0;
  // An unsized file is read until it ends or is found too large.
  const std::size_t size = sized ? static_cast<std::size_t>(file->size) : most + 1;
  s.buffer_ = std::make_unique<std::uint8_t[]>(piece);
  std::size_t got = 0;
  int error = 0;
  while (got < size) {
    const std::size_t want = std::min(piece, size - got);
    const std::size_t n = prog::read_full(file->fd.get(), s.buffer_.get(), want, error);
    got += n;
    if (got <= kept) {
      s.kept_.insert(s.kept_.end(), s.buffer_.get(), s.buffer_.get() + n);
    } else {
      if (!s.kept_.empty()) {
        // Too large to keep after all: digests of the pieces kept so far.
        for (std::size_t at = 0; at < s.kept_.size(); at += piece)
          s.digest_.push_back(digest(s.kept_.data() + at, std::min(piece, s.kept_.size() - at)));
        s.kept_ = {};
        s.kept_.shrink_to_fit();
      }
      s.digest_.push_back(digest(s.buffer_.get(), n));
    }
    if (n < want) break;
  }
  if (!(sized ? report_read(got, size, path) : report_unsized(got, error, path)))
    return std::nullopt;
  s.size_ = got;
  if (s.digest_.empty()) {
    file->fd.reset();
  } else {
    s.fd_ = std::move(file->fd);
    if (::lseek(s.fd_.get(), 0, SEEK_SET) != 0) s.failed_ = true;
  }
  return s;
}

std::optional<std::span<const std::uint8_t>> stream_file::next() {
  if (failed_) return std::nullopt;
  if (at_ == size_) return std::span<const std::uint8_t>{};
  if (digest_.empty()) {
    at_ = size_;
    return std::span<const std::uint8_t>(kept_.data(), kept_.size());
  }
  const std::size_t want = std::min(piece, size_ - at_);
  int error = 0;
  const std::size_t n = prog::read_full(fd_.get(), buffer_.get(), want, error);
  if (n != want || digest(buffer_.get(), n) != digest_[at_ / piece]) {
    failed_ = true;
    return std::nullopt;
  }
  at_ += n;
  if (at_ == size_) fd_.reset();
  return std::span<const std::uint8_t>(buffer_.get(), n);
}

void stream_file::report_changed() const {
  std::printf("ERR: Only read %d of %d bytes from [%s]\n", static_cast<int>(at_),
              static_cast<int>(size_), path_.c_str());
}

bool read_in_pieces(const std::string& path, std::size_t piece,
                    const std::function<void(std::span<const std::uint8_t>)>& each) {
  auto file = open_input(path);
  if (!file) return false;
  const bool sized = file->size > 0;
  // An unsized file is read until it ends or is found too large.
  const std::size_t size = sized ? static_cast<std::size_t>(file->size) : most + 1;

  prog::byte_buffer buffer(std::min(piece, size));
  std::size_t got = 0;
  int error = 0;
  while (got < size) {
    const std::size_t want = std::min(buffer.size(), size - got);
    const std::size_t n = prog::read_full(file->fd.get(), buffer.data(), want, error);
    got += n;
    if (!sized && got > most) break;  // never handed on: counts stop at the limit
    if (n > 0) each({buffer.data(), n});
    if (n < want) break;
  }
  file->fd.reset();
  return sized ? report_read(got, size, path) : report_unsized(got, error, path);
}

}  // namespace quillmarsh::driver
