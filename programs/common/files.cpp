/*
 * Wraps the POSIX file calls so that callers see one outcome instead of partial transfers and
 * interrupted calls. A path goes to the system whole first; only on ENAMETOOLONG is it split and
 * its directories walked one by one. The transfer loops hand errno back through a reference, while
 * the open functions leave it in place. replace_file joins the parts: open, write each piece, then
 * close explicitly so that a close error counts too.
 */
#include "files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "command_line.h"

namespace quillmarsh::prog {
namespace {

// Linux moves at most about 2 GiB per call; smaller pieces also keep a signal
// from waiting on one huge transfer.
constexpr std::size_t max_io = std::size_t{1} << 30;

#ifdef O_PATH
// O_PATH needs no read permission on the directory itself, and such a descriptor still serves as a
// base for openat.
constexpr int dir_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int dir_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Walks `dir` one component at a time from `base` (or the root for an
// absolute path), so no single call sees more than one component.
int open_dir_by_steps(int base, const std::string& dir) {
  // Opening "." gives the loop a descriptor of its own to close at each step; base stays open for
  // the caller.
  int fd = ::openat(base, dir.starts_with('/') ? "/" : ".", dir_flags);
  std::size_t at = 0;
  while (fd >= 0 && at < dir.size()) {
    std::size_t end = dir.find('/', at);
    if (end == std::string::npos) end = dir.size();
    // Skips the empty components that a leading, doubled or trailing slash leaves.
    if (end > at) {
      const int next = ::openat(fd, dir.substr(at, end - at).c_str(), dir_flags);
      // close may change errno, and the caller needs the one from openat.
      const int saved = errno;
      ::close(fd);
      errno = saved;
      fd = next;
    }
    at = end + 1;
  }
  return fd;
}

// Splits `path` into the directory part (with its trailing slash, or empty)
// and the last component.
void split_path(const std::string& path, std::string& dir, std::string& leaf) {
  // "a/b" gives "a/" and "b", "b" gives "" and "b", and "a/" gives "a/" and "".
  const std::size_t slash = path.rfind('/');
  dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  leaf = slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int open_path(const std::string& path, int flags, unsigned mode) {
  const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
  if (fd >= 0 || errno != ENAMETOOLONG) return fd;
  std::string dir, leaf;
  split_path(path, dir, leaf);
  const unique_fd parent(open_dir_by_steps(AT_FDCWD, dir));
  if (!parent) return -1;
  // An empty leaf means the path ended in a slash, so the directory itself is opened.
  return ::openat(parent.get(), leaf.empty() ? "." : leaf.c_str(), flags,
                  static_cast<mode_t>(mode));
}

int open_parent_dir(const std::string& path, std::string& leaf) {
  return open_parent_dir_at(AT_FDCWD, path, leaf);
}

int open_parent_dir_at(int base, const std::string& path, std::string& leaf) {
  std::string dir;
  split_path(path, dir, leaf);
  if (dir.empty()) return ::openat(base, ".", dir_flags);
  const int fd = ::openat(base, dir.c_str(), dir_flags);
  if (fd >= 0 || errno != ENAMETOOLONG) return fd;
  return open_dir_by_steps(base, dir);
}

unique_fd& unique_fd::operator=(unique_fd&& other) noexcept {
  // Without this test, assigning an object to itself would close the descriptor it should keep.
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

bool unique_fd::reset() {
  if (fd_ < 0) return true;
  const int rc = ::close(fd_);
  // Forgotten even if close failed: on Linux the number is already free then, and a second close
  // could hit a file opened since.
  fd_ = -1;
  return rc == 0;
}

file_id id_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, true};
}

std::optional<std::size_t> memory_size(std::uint64_t size) {
  if (size > std::numeric_limits<std::size_t>::max()) return std::nullopt;
  return static_cast<std::size_t>(size);
}

// Bytes read before a failure still count in the result, so a short count means end of file only
// if error is 0.
std::size_t read_full(int fd, std::uint8_t* dst, std::size_t n, int& error) {
  error = 0;
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, dst + got, std::min(n - got, max_io));
    if (r > 0) {
      got += static_cast<std::size_t>(r);
    } else if (r == 0) {
      break;
    } else if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  return got;
}

bool write_full(int fd, const std::uint8_t* src, std::size_t n, int& error) {
  error = 0;
  std::size_t put = 0;
  while (put < n) {
    const ssize_t w = ::write(fd, src + put, std::min(n - put, max_io));
    if (w > 0) {
      put += static_cast<std::size_t>(w);
    } else if (w < 0 && errno != EINTR) {
      error = errno;
      return false;
    } else if (w == 0) {
      // A write of 0 bytes sets no errno; stopping here keeps the loop from spinning without
      // progress.
      error = EIO;
      return false;
    }
  }
  return true;
}

bool replace_file(const char* program, const std::string& path,
                  std::initializer_list<std::span<const std::uint8_t>> pieces) {
  unique_fd fd(open_path(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666));
  // Taken before another call can change errno; it matters only if the open failed, as write_full
  // sets error afresh.
  int error = errno;
  bool ok = bool(fd);
  for (const auto piece : pieces)
    ok = ok && write_full(fd.get(), piece.data(), piece.size(), error);
  // Some file systems report a failed write only at close, so success is not settled before this.
  if (ok && !fd.reset()) {
    ok = false;
    error = errno;
  }
  if (!ok) report(program, path, std::strerror(error));
  return ok;
}

}  // namespace quillmarsh::prog
