// Byte storage for the programs, sized at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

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

}  // namespace quillmarsh::prog
