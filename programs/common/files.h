// File handling shared by the programs (never by the libraries): opening
// paths of any length, refusing what is not a regular file, reading and
// writing in full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

#include "byte_buffer.h"

namespace quillmarsh::prog {

// A file descriptor, closed when the object goes.
class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
  unique_fd& operator=(unique_fd&& other) noexcept;
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  ~unique_fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor; returns false if close reported an error.
  bool reset();

 private:
  int fd_ = -1;
};

// open(2) for paths of any length: where the system refuses a path as too
// long, it is opened one directory at a time instead. Returns the descriptor or
// -1 with errno set.
int open_path(const std::string& path, int flags, unsigned mode = 0);

// Opens the directory that holds `path` (for use with the *at calls) and
// stores the last component in `leaf`. Returns -1 with errno set on failure.
int open_parent_dir(const std::string& path, std::string& leaf);
// The same for a relative `path` taken from the directory `base` (as a
// symbolic link's target is taken from the link's directory).
int open_parent_dir_at(int base, const std::string& path, std::string& leaf);

enum class open_status { ok, cannot_open, not_regular };

// Which file a descriptor or path reaches: two names are the same file
// exactly when these agree.
struct file_id {
  dev_t dev = 0;
  ino_t ino = 0;
  bool known = false;
  bool same_as(const file_id& other) const {
    return known && other.known && dev == other.dev && ino == other.ino;
  }
};

file_id id_of(const struct stat& st);

struct opened_file {
  open_status status = open_status::cannot_open;
  unique_fd fd;
  std::int64_t size = -1;  // for a regular file, as the system reports it
  unsigned mode = 0;       // its permission bits
  file_id id;
  int error = 0;  // errno of the failure, 0 for not_regular
};

// Opens `path` for reading and finds its size. Only regular files are
// accepted: a directory opens on some systems and reports a bogus size, and a
// FIFO or device would block or never end. The open itself never blocks.
opened_file open_regular_file(const std::string& path);

// A size in memory for a size on disk, or nothing where size_t cannot hold it
// (a file over 4 GiB on a 32-bit host).
std::optional<std::size_t> memory_size(std::uint64_t size);

// Reads until `n` bytes have arrived, the file ends or a read fails; returns
// the number of bytes read and leaves the failure's errno in `error` (0 at end
// of file).
std::size_t read_full(int fd, std::uint8_t* dst, std::size_t n, int& error);

// Reads `fd` until the file ends or `most` bytes are in, whatever size the
// file reports: storage is first made for `expected` bytes (the reported
// size) and grows as more arrives. Leaves a read failure's errno in `error`
// with the bytes read before it. Throws std::bad_alloc.
byte_buffer read_to_end(int fd, std::size_t expected, std::size_t most, int& error);

// Writes all `n` bytes; false with errno in `error` on failure.
bool write_full(int fd, const std::uint8_t* src, std::size_t n, int& error);

// Creates or truncates `path` and writes the pieces into it one after the
// other; false with errno in `error` on failure. In place, with no care for
// what a failed run leaves: for the developer tools, which write files they
// can make again.
bool replace_file(const std::string& path,
                  std::initializer_list<std::span<const std::uint8_t>> pieces, int& error);

}  // namespace quillmarsh::prog
