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
//
// The stream can also be handed out as it is made, so that neither the input
// nor the stream is ever held whole: take() moves out the bytes that are
// final, and after end() the rest. A byte is final once no carry can reach
// it any more and, since the shortest form leaves out the zero bytes a
// stream ends with, once a byte other than 0 follows it. What is held back
// is a count of 0xFF bytes that a carry would turn to 0x00, one byte that a
// carry would increment, and a count of zero bytes; long runs of equal bytes
// are kept as counts, so the encoder holds no more than the final bytes of
// the input encoded since the last take() (at most 7 stream bytes for each
// input byte) and a small constant. For every way of cutting the input and
// taking the stream, the bytes taken are those compress() gives.
class encoder {
 public:
  encoder() noexcept;

  // Encodes the next bytes of the input. Throws std::length_error (and
  // encodes nothing of `src`) if the input would exceed max_count bytes in
  // all, std::logic_error (encoding nothing) after end() while stream bytes
  // are left to take, std::bad_alloc if the stream cannot grow.
  void encode(std::span<const std::uint8_t> src);

  // Completes the stream and returns what has not been taken of it. The
  // encoder starts over afterwards, ready for a new, independent input.
  // After end(), the form given there is made and `end` is not used.
  std::vector<std::uint8_t> finish(stream_end end = stream_end::trimmed);

  // The stream bytes take() would hand out now.
  std::uint64_t available() const noexcept;

  // Moves up to dst.size() final stream bytes into dst, in order, and
  // returns how many; they are never handed out again. Once end() was
  // called and the last byte has been taken, the encoder starts over. No
  // allocation.
  std::size_t take(std::span<std::uint8_t> dst) noexcept;

  // Declares the input complete: the rest of the stream becomes final, in
  // the form `end` asks for, for take() to hand out (nothing more can be
  // encoded until it has all been taken). Calling it again does nothing.
  // Throws std::bad_alloc, changing nothing, if the stream cannot grow by
  // its last bytes.
  void end(stream_end end = stream_end::trimmed);

  // Whether end() was called and stream bytes are left to take.
  bool ended() const noexcept { return ended_; }

  // Input bytes encoded since the start or the last finish().
  std::int64_t bytes_in() const noexcept { return count_; }

  // Stream bytes handed out by take() since then.
  std::uint64_t bytes_taken() const noexcept { return given_; }

  // Stream positions the decoder reads to decode the input so far, the same
  // figure decompress_bytes_read() gives for the finished stream: the length
  // of the padded form.
  std::int64_t decoder_bytes_read() const noexcept {
    if (ended_) return reads_;
    // Doublings so far: every bit taken off `low`, and those still in it
    // beyond the 8 it started with.
    const std::uint64_t consumed = 8 * (taken_ + pending_ff_) + width_ - 8;
    return 2 + static_cast<std::int64_t>(consumed / 8);
  }

  // Reserves room for a stream of about `n` bytes.
  void reserve(std::size_t n) { out_.reserve(n); }

 private:
  static constexpr unsigned max_runs = 4;

  void emit(unsigned top);
  void drain(std::uint64_t& low, unsigned& width);
  void flush_pending(unsigned carry);
  bool pending_as_runs() const noexcept;
  void add_run(std::uint8_t value, std::uint64_t count) noexcept;
  void fold_zeros() noexcept;
  std::uint64_t final_size() const noexcept;

  std::vector<std::uint8_t> out_;  // stream bytes no carry can reach any more
  std::size_t out_pos_;            // out_[0 .. out_pos_-1] are taken
  std::uint64_t low_;              // low end of the interval, bits not yet emitted
  unsigned width_;                 // bits of low_ below its carry bit
  std::uint32_t range_;            // size of the interval, 128 to 256
  std::uint64_t taken_;            // bytes taken off `low` (the pending 0xFF ones aside)
  std::uint64_t pending_ff_;       // 0xFF bytes after `cache_` that a carry would turn to 0x00
  std::uint64_t given_;            // stream bytes handed out by take()
  std::int64_t reads_;             // after end(): the length of the padded form
  // Final bytes before out_[out_pos_ ..], as runs of equal bytes: what a
  // take() left of a run of zeros, and long runs held before out_ while it
  // is empty.
  std::uint64_t run_size_[max_runs];
  std::uint8_t run_value_[max_runs];
  std::uint8_t run_count_;
  std::uint8_t cache_;  // last byte that a carry may still increment
  bool have_cache_;
  bool branching_;  // whether the branching loop suits the data
  bool ended_;
  bool padded_;         // the form end() asked for
  std::uint8_t back1_;  // the last input byte
  std::uint8_t back2_;  // the input byte before it
  std::int64_t count_;
  std::uint16_t contexts_[detail::context_count];
};

}  // namespace quillmarsh
