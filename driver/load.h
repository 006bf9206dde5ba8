// Reading the two input files, with the program's progress and error lines.
// The reading itself is the programs' loader's (input_file.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "byte_buffer.h"
#include "input_file.h"

namespace quillmarsh::driver {

// The stream file, counted and reported first: "Read N bytes from [path]",
// or why it cannot be read. Only regular files of at most 2147483647 bytes
// are read; anything else is refused before a byte is read. A file that
// reports its size as 0 (as files under /proc do) is read to its end and N
// counts what it held. It is then read again from its start through the same
// descriptor, piece by piece as the check draws on it, so that it is never
// held whole; a file of at most `kept` bytes is kept from the first read
// instead. The second read must give what the first one counted: each piece
// is compared with a digest of the same piece taken the first time, and a
// file that shrank, changed or failed meanwhile ends it.
class stream_file {
 public:
  static constexpr std::size_t piece = std::size_t{64} << 10;
  static constexpr std::size_t kept = std::size_t{1} << 20;

  // Opens and reads `path` through, printing its line; nothing, after
  // printing why, where it cannot be read.
  static std::optional<stream_file> open(const std::string& path);

  // The next piece of the stream, valid until the next call: empty at its
  // end, nothing (for good) where the second read does not give what the
  // first one counted.
  std::optional<std::span<const std::uint8_t>> next();

  // Prints, for a second read that failed, that the file read short: how
  // many of the bytes counted it gave as they were.
  void report_changed() const;

 private:
  explicit stream_file(prog::input_file file) : file_(std::move(file)) {}
  // Takes a piece of the first read: kept while the file is small enough,
  // a digest of it once it is not.
  void count(std::span<const std::uint8_t> p);

  prog::input_file file_;
  std::string path_;
  std::size_t size_ = 0;  // bytes counted and reported
  std::size_t at_ = 0;    // bytes given by next()
  bool failed_ = false;
  std::vector<std::uint8_t> kept_;     // the whole file, where it is small
  std::vector<std::uint64_t> digest_;  // of each piece, where it is not
  prog::byte_buffer buffer_;
};

// The reference file, read once: hands its bytes to `each` in order, in
// pieces of at most `piece` bytes, and prints the same lines as
// stream_file::open(). Returns false, after printing why, where it cannot be
// read; pieces handed over before a failure stand.
bool read_in_pieces(const std::string& path, std::size_t piece,
                    const std::function<void(std::span<const std::uint8_t>)>& each);

}  // namespace quillmarsh::driver
