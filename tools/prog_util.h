// Helpers shared by the programs (never by the libraries): run-time sized
// buffers and reading files without surprises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace quillmarsh::prog {

// Byte storage sized at run time and left uninitialised: a vector would write
// every byte once before the file or the decoder writes it again.
class byte_buffer {
 public:
  byte_buffer() = default;
  explicit byte_buffer(std::size_t size)  // throws std::bad_alloc
      : data_(size ? std::make_unique_for_overwrite<std::uint8_t[]>(size) : nullptr), size_(size) {
    prefer_large_pages(data_.get(), size_);
  }

  std::uint8_t* data() { return data_.get(); }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  std::span<std::uint8_t> bytes() { return {data_.get(), size_}; }
  std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }
  // Forgets all but the first `n` bytes, keeping the storage.
  void truncate(std::size_t n) { size_ = n < size_ ? n : size_; }

 private:
  // Asks the system to back a large buffer with large pages where it can:
  // filling a 1 GiB buffer otherwise takes a quarter of a million page faults,
  // seconds of a whole run. Only a hint; nothing depends on it.
  static void prefer_large_pages(std::uint8_t* data, std::size_t size);

  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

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

}  // namespace quillmarsh::prog
