// File handling shared by the programs (never by the libraries): opening
// paths of any length, reading and writing in full. Reading an input file is
// input_file.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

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

// A size in memory for a size on disk, or nothing where size_t cannot hold it
// (a file over 4 GiB on a 32-bit host).
std::optional<std::size_t> memory_size(std::uint64_t size);

// Reads until `n` bytes have arrived, the file ends or a read fails; returns
// the number of bytes read and leaves the failure's errno in `error` (0 at end
// of file).
std::size_t read_full(int fd, std::uint8_t* dst, std::size_t n, int& error);

// Writes all `n` bytes; false with errno in `error` on failure.
bool write_full(int fd, const std::uint8_t* src, std::size_t n, int& error);

// Creates or truncates `path` and writes the pieces into it one after the
// other; on failure reports "PROGRAM: PATH: reason" and returns false. In
// place, with no care for what a failed run leaves: for the developer tools,
// which write files they can make again.
bool replace_file(const char* program, const std::string& path,
                  std::initializer_list<std::span<const std::uint8_t>> pieces);

}  // namespace quillmarsh::prog
