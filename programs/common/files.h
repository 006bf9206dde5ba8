// File handling shared by the programs (never by the libraries): opening
// paths of any length, refusing what is not a regular file, reading and
// writing in full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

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

enum class open_status { ok, cannot_open, not_regular };

struct opened_file {
  open_status status = open_status::cannot_open;
  unique_fd fd;
  std::int64_t size = -1;  // for a regular file
  int error = 0;           // errno of the failure, 0 for not_regular
};

// Opens `path` for reading and finds its size. Only regular files are
// accepted: a directory opens on some systems and reports a bogus size, and a
// FIFO or device would block or never end. The open itself never blocks.
opened_file open_regular_file(const std::string& path);

// Reads until `n` bytes have arrived, the file ends or a read fails; returns
// the number of bytes read and leaves the failure's errno in `error` (0 at end
// of file).
std::size_t read_full(int fd, std::uint8_t* dst, std::size_t n, int& error);

// Writes all `n` bytes; false with errno in `error` on failure.
bool write_full(int fd, const std::uint8_t* src, std::size_t n, int& error);

// Creates or truncates `path` and writes the pieces into it one after the
// other; false with errno in `error` on failure. In place, with no care for
// what a failed run leaves: for the developer tools, which write files they
// can make again.
bool replace_file(const std::string& path,
                  std::initializer_list<std::span<const std::uint8_t>> pieces, int& error);

}  // namespace quillmarsh::prog
