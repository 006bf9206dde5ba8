#include "input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmarsh::prog {
namespace {

// What size_t can hold of `n`.
std::size_t in_memory(std::uint64_t n) {
  return memory_size(n).value_or(std::numeric_limits<std::size_t>::max());
}

}  // namespace

input_file input_file::open(const std::string& path, bool links) {
  input_file f;
  // O_NONBLOCK: opening a FIFO with no writer would otherwise wait forever.
  const int fd =
      open_path(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    f.error_ = errno;
    return f;
  }
  f.fd_ = unique_fd(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    f.error_ = errno;
    return f;
  }
  if (!S_ISREG(st.st_mode) || st.st_size < 0) {
    f.status_ = open_status::not_regular;
    return f;
  }
  // Regular files never block, but reads should not fail with EAGAIN either.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  f.size_ = static_cast<std::uint64_t>(st.st_size);
  f.mode_ = static_cast<unsigned>(st.st_mode & 0777);
  f.id_ = id_of(st);
  f.status_ = open_status::ok;
  return f;
}

input_file input_file::standard_input() {
  input_file f;
  f.is_stdin_ = true;
  f.fd_ = unique_fd(STDIN_FILENO);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  f.mode_ = 0666u & ~static_cast<unsigned>(mask);
  struct stat st {};
  if (::fstat(STDIN_FILENO, &st) == 0) f.id_ = id_of(st);
  f.status_ = open_status::ok;
  return f;
}

input_file::~input_file() {
  if (is_stdin_) fd_.release();  // standard input is not ours to close
}

void input_file::close() {
  if (is_stdin_) fd_.release();
  fd_.reset();
}

std::optional<std::uint64_t> input_file::size_now() const {
  struct stat st {};
  if (is_stdin_ || ::fstat(fd_.get(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool input_file::is_terminal() const {
  return ::isatty(fd_.get()) == 1;
}

byte_buffer input_file::read_all(std::uint64_t most, read_end& end, past_most at_most) {
  end = {};
  // To tell whether more follows, one byte more is asked for, as part of
  // the reads themselves: some files under /proc take only reads of whole
  // 8-byte entries, and a read of one byte alone would fail there.
  const std::uint64_t cap = most + (at_most == past_most::tell && most < UINT64_MAX ? 1 : 0);
  const std::size_t limit = in_memory(cap);
  byte_buffer buf(std::min(in_memory(size_), limit));
  std::size_t got = 0;
  while (got < limit) {
    if (got < buf.size()) {
      got += read_full(fd_.get(), buf.data() + got, buf.size() - got, end.error);
      if (got < buf.size()) break;  // the end, or a failure
      continue;
    }
    // The buffer is full. A small read aside finds whether anything follows
    // before the buffer grows, so a file that holds what it reported is read
    // without a copy. 64 KiB, for the same files under /proc.
    std::uint8_t more[std::size_t{1} << 16];
    const std::size_t n = read_full(fd_.get(), more, std::min(sizeof more, limit - got), end.error);
    if (n == 0) break;
    constexpr std::size_t least = std::size_t{1} << 20;
    std::size_t grown = buf.size() > limit / 2 ? limit : std::max(buf.size() * 2, least);
    grown = std::min(std::max(grown, got + n), limit);
    byte_buffer bigger(grown);
    if (got > 0) std::memcpy(bigger.data(), buf.data(), got);
    std::memcpy(bigger.data() + got, more, n);
    buf = std::move(bigger);
    got += n;
    if (end.error != 0) break;
  }
  end.more = got > most;
  end.got = end.more ? most : got;
  buf.truncate(static_cast<std::size_t>(end.got));
  return buf;
}

read_end input_file::read_pieces(std::size_t piece, std::uint64_t most,
                                 const std::function<bool(std::span<const std::uint8_t>)>& each,
                                 past_most at_most) {
  read_end end;
  const std::uint64_t cap = most + (at_most == past_most::tell && most < UINT64_MAX ? 1 : 0);
  byte_buffer buf(std::min(std::max<std::size_t>(piece, 1), in_memory(cap)));
  std::uint64_t got = 0;
  while (got < cap) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), cap - got));
    const std::size_t n = read_full(fd_.get(), buf.data(), want, end.error);
    got += n;
    // Nothing past `most` is handed over.
    const auto handed = static_cast<std::size_t>(std::min<std::uint64_t>(n, most - end.got));
    end.got += handed;
    if (handed > 0 && !each({buf.data(), handed})) break;
    if (n < want) break;  // the end, or a failure
  }
  end.more = got > most;
  return end;
}

read_end input_file::read_into(std::span<std::uint8_t> into) {
  read_end end;
  end.got = read_full(fd_.get(), into.data(), into.size(), end.error);
  return end;
}

bool input_file::rewind() {
  if (is_stdin_) {
    errno = ESPIPE;
    return false;
  }
  return ::lseek(fd_.get(), 0, SEEK_SET) == 0;
}

std::string short_read(std::uint64_t got, std::uint64_t want, int error) {
  return "read only " + std::to_string(got) + " of " + std::to_string(want) + " bytes" +
         (error ? std::string(": ") + std::strerror(error) : "");
}

}  // namespace quillmarsh::prog
