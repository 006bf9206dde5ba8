// Checking a stream against the bytes it should decode to, as they arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "quillmarsh/decoder.h"

namespace quillmarsh::driver {

// Takes the reference in pieces of any size and checks the stream against
// each as it comes. report() then gives the report for the whole decoded
// output against the whole reference: the success line, or the mismatch
// report for the first byte that differs. Nothing more is checked once a
// byte differs, and neither the output nor the reference is ever held whole.
class checker {
 public:
  explicit checker(std::span<const std::uint8_t> stream) noexcept : check_(stream) {}

  void feed(std::span<const std::uint8_t> reference);
  std::string report() const;

  // The reference is best read and fed this many bytes at a time.
  static constexpr std::size_t piece = std::size_t{64} << 10;

 private:
  quillmarsh::checker check_;
  // The reference up to and including the first difference, at most 4 bytes.
  std::uint8_t around_[4] = {};
  std::size_t around_size_ = 0;
  std::uint8_t last_[3] = {};  // the last reference bytes fed, oldest first
};

}  // namespace quillmarsh::driver
