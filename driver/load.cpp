#include "load.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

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
std::optional<prog::input_file> open_input(const std::string& path) {
  prog::input_file file = prog::input_file::open(path);
  if (file.status() != prog::open_status::ok) {
    report_cant_open(path);
    return std::nullopt;
  }
  if (file.reported_size() > most) {
    report_too_large(file.reported_size(), path);
    return std::nullopt;
  }
  return file;
}

// A file that shrinks after its size was taken, or fails part way, ends the
// read early; bytes it may have gained meanwhile are not read.
bool report_read(std::uint64_t got, std::uint64_t size, const std::string& path) {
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
// that cannot be read at all. Reading stops one byte past the limit.
bool report_unsized(const prog::read_end& end, const std::string& path) {
  if (end.more) {
    report_too_large(std::uint64_t{most} + 1, path);
    return false;
  }
  if (end.error != 0) {
    report_cant_open(path);
    return false;
  }
  return report_read(end.got, end.got, path);
}

// Reads the whole of an opened file, handing it to `each` in pieces, and
// prints its line.
bool read_through(prog::input_file& file, const std::string& path, std::size_t piece,
                  const std::function<void(std::span<const std::uint8_t>)>& each) {
  const auto all = [&each](std::span<const std::uint8_t> p) {
    each(p);
    return true;
  };
  const std::uint64_t size = file.reported_size();
  if (size == 0)
    return report_unsized(file.read_pieces(piece, most, all, prog::past_most::tell), path);
  return report_read(file.read_pieces(piece, size, all).got, size, path);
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
  if (n > i) std::memcpy(&tail, p + i, n - i);
  mix(tail);
  return h;
}

}  // namespace

std::optional<stream_file> stream_file::open(const std::string& path) {
  auto file = open_input(path);
  if (!file) return std::nullopt;
  stream_file s(std::move(*file));
  s.path_ = path;
  std::uint64_t got = 0;
  if (!read_through(s.file_, path, piece, [&s, &got](std::span<const std::uint8_t> p) {
        s.count(p);
        got += p.size();
      }))
    return std::nullopt;
  s.size_ = static_cast<std::size_t>(got);
  if (s.digest_.empty()) {
    s.file_.close();
  } else {
    s.buffer_ = prog::byte_buffer(piece);
    if (!s.file_.rewind()) s.failed_ = true;
  }
  return s;
}

void stream_file::count(std::span<const std::uint8_t> p) {
  if (digest_.empty() && kept_.size() + p.size() <= kept) {
    kept_.insert(kept_.end(), p.begin(), p.end());
    return;
  }
  // Too large to keep after all: digests of the pieces kept so far. Every
  // piece but the last is whole, so each digest covers one piece of the
  // second read.
  for (std::size_t at = 0; at < kept_.size(); at += piece)
    digest_.push_back(digest(kept_.data() + at, std::min(piece, kept_.size() - at)));
  kept_.clear();
  kept_.shrink_to_fit();
  digest_.push_back(digest(p.data(), p.size()));
}

std::optional<std::span<const std::uint8_t>> stream_file::next() {
  if (failed_) return std::nullopt;
  if (at_ == size_) return std::span<const std::uint8_t>{};
  if (digest_.empty()) {
    at_ = size_;
    return std::span<const std::uint8_t>(kept_.data(), kept_.size());
  }
  const std::size_t want = std::min(piece, size_ - at_);
  const prog::read_end end = file_.read_into({buffer_.data(), want});
  if (end.got != want || digest(buffer_.data(), want) != digest_[at_ / piece]) {
    failed_ = true;
    return std::nullopt;
  }
  at_ += want;
  if (at_ == size_) file_.close();
  return std::span<const std::uint8_t>(buffer_.data(), want);
}

void stream_file::report_changed() const {
  std::printf("ERR: Only read %d of %d bytes from [%s]\n", static_cast<int>(at_),
              static_cast<int>(size_), path_.c_str());
}

bool read_in_pieces(const std::string& path, std::size_t piece,
                    const std::function<void(std::span<const std::uint8_t>)>& each) {
  auto file = open_input(path);
  return file && read_through(*file, path, piece, each);
}

}  // namespace quillmarsh::driver
