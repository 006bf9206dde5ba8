// quillmarsh/encoder.h - encoder for Quillmarsh streams
//
// compress() makes the stream that decompress() (quillmarsh/decoder.h) turns
// back into the input: for every input x of at most max_count bytes,
// decompress(compress(x), x.size()) == x. The stream has no header and no
// length, so whoever decodes it must be told x.size().
//
// Because the decoder reads every position past the end of a stream as 0, a
// trimmed stream (the default) leaves out the zero bytes it would end with;
// an all-zero input encodes to an empty stream. A padded stream holds every
// position the decoder reads, so it decodes correctly whatever follows it in
// memory.
//
// The functions use no static or global state: different threads may encode
// at the same time. A single `encoder` object is not safe to use from several
// threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quillmarsh/decoder.h"

namespace quillmarsh {

enum class stream_end {
  trimmed,  // shortest form: trailing zero bytes left out
  padded,   // extended to every position the decoder reads
};

// Encodes `src` into a new stream. Time is linear in src.size(); memory is the
// output plus a small constant.
// Throws std::length_error if src holds more than max_count bytes, and
// std::bad_alloc if the output cannot be allocated.
std::vector<std::uint8_t> compress(std::span<const std::uint8_t> src,
                                   stream_end end = stream_end::trimmed);

// Incremental encoding: encoding x in pieces and then finishing gives the
// stream compress() gives for all of x.
class encoder {
 public:
  encoder() noexcept;

  // Encodes the next bytes of the input. Throws std::length_error (and
  // encodes nothing of `src`) if the input would exceed max_count bytes in
  // all, std::bad_alloc if the stream cannot grow.
  void encode(std::span<const std::uint8_t> src);

  // Completes the stream and returns it. The encoder starts over afterwards,
  // ready for a new, independent input.
  std::vector<std::uint8_t> finish(stream_end end = stream_end::trimmed);

  // Input bytes encoded since the start or the last finish().
  std::int64_t bytes_in() const noexcept { return count_; }

  // Stream positions the decoder reads to decode the input so far, the same
  // figure decompress_bytes_read() gives for the finished stream: the length
  // of the padded form.
  std::int64_t decoder_bytes_read() const noexcept {
    // Doublings so far: every bit taken off `low`, and those still in it
    // beyond the 8 it started with.
    const std::uint64_t consumed = 8 * (taken_ + pending_ff_) + width_ - 8;
    return 2 + static_cast<std::int64_t>(consumed / 8);
  }

  // Reserves room for a stream of about `n` bytes.
  void reserve(std::size_t n) { out_.reserve(n); }

 private:
  void emit(unsigned top);
  void drain(std::uint64_t& low, unsigned& width);

  std::vector<std::uint8_t> out_;  // stream bytes no carry can reach any more
  std::uint64_t low_;              // low end of the interval, bits not yet emitted
  unsigned width_;                 // bits of low_ below its carry bit
  std::uint32_t range_;            // size of the interval, 128 to 256
  std::uint64_t taken_;            // bytes taken off `low` (the pending 0xFF ones aside)
  std::uint64_t pending_ff_;       // 0xFF bytes after `cache_` that a carry would turn to 0x00
  std::uint8_t cache_;             // last byte that a carry may still increment
  bool have_cache_;
  bool branching_;      // whether the branching loop suits the data
  std::uint8_t back1_;  // the last input byte
  std::uint8_t back2_;  // the input byte before it
  std::int64_t count_;
  std::uint16_t contexts_[detail::context_count];
};

}  // namespace quillmarsh
