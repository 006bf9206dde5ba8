// Checking a stream against the bytes it should decode to, as both arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "quillmarsh/decoder.h"

namespace quillmarsh::driver {

// Takes the reference in pieces of any size and checks it against the stream
// as the stream is drawn, piece by piece, from a source. report() then gives
// the report for the whole decoded output against the whole reference: the
// success line, or the mismatch report for the first byte that differs.
// Nothing more is checked once a byte differs, and neither the stream, the
// output nor the reference is ever held whole.
class checker {
 public:
  // The next piece of the stream, valid until the next call: empty once the
  // stream has ended, nothing where it could not be read (checking then
  // stops, and report() is not to be used).
  using source = std::function<std::optional<std::span<const std::uint8_t>>()>;

  explicit checker(source next) : next_(std::move(next)) {}
  // The whole stream at once.
  explicit checker(std::span<const std::uint8_t> stream);

  void feed(std::span<const std::uint8_t> reference);
  std::string report() const;
  // Whether the source failed before the check was decided.
  bool source_failed() const { return failed_; }

  // The reference is best read and fed this many bytes at a time.
  static constexpr std::size_t piece = std::size_t{64} << 10;

 private:
  source next_;
  stream_checker check_;
  std::span<const std::uint8_t> stream_;  // what the checker has not taken of the last piece
  bool failed_ = false;
  std::size_t fed_ = 0;  // reference bytes fed before the current piece
  // The reference up to and including the first difference, at most 4 bytes.
  std::uint8_t around_[4] = {};
  std::size_t around_size_ = 0;
  std::uint8_t last_[3] = {};  // the last reference bytes fed, oldest first
};

}  // namespace quillmarsh::driver
