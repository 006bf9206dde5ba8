// quillmarsh/decoder.h - decoder for Quillmarsh streams
//
// A Quillmarsh stream is a bare binary arithmetic code with 8-bit precision:
// no header, no length, no checksum and no end marker. The caller says how many
// bytes to produce. Any byte sequence is a valid stream; corrupt or short input
// decodes to wrong bytes of the full length, never to an error.
//
// Every position past the end of the supplied stream reads as 0, however far the
// decoder reads. Decoding `count` bytes reads at most read_bound(count) stream
// positions (below).
//
// Nothing carries over from one call to the next and nothing is allocated
// unless stated. The only state beyond a call is which instructions the
// processor has, found once per process and thread-safely, so different
// threads may decode at the same time. A single `decoder` object is not safe
// to use from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#define QUILLMARSH_VERSION_MAJOR 0
#define QUILLMARSH_VERSION_MINOR 1
#define QUILLMARSH_VERSION_PATCH 0
#define QUILLMARSH_VERSION_STRING "0.1.0"

namespace quillmarsh {

namespace detail {
struct decoder_access;
class stream_window;

// The model's adaptive contexts: a tree of 15 for each half of a byte.
inline constexpr std::size_t context_count = 30;

// The forms of the decoder's x86-64 decision loops, from the baseline up;
// each form needs what the one before it needs, and more.
enum class x86_form : unsigned char {
  baseline,  // x86-64 itself: `bsr` for the leading zero count
  lzcnt,     // `lzcnt`
  bmi2,      // `lzcnt`, BMI1, BMI2 and `movbe`: every processor with BMI2 has all four
};
}  // namespace detail

// The largest output length: counts are signed 32-bit.
inline constexpr std::int32_t max_count = 2147483647;

// The most stream positions decoding `count` bytes can read: 2 + 7 * count,
// and 2 for a count of 0 or less (the first two are read before any bit).
// A bit takes at most seven doublings, so a byte at most 56 stream bits. A
// stream padded with zero bytes to this length, or a buffer of this size
// holding it, serves every decode of `count` bytes; nothing past it is ever
// read. Counts beyond max_count cannot be decoded; for them the figure goes
// on growing and stops at the largest std::uint64_t.
constexpr std::uint64_t read_bound(std::int64_t count) noexcept {
  if (count <= 0) return 2;
  const auto n = static_cast<std::uint64_t>(count);
  return n > (UINT64_MAX - 2) / 7 ? UINT64_MAX : 2 + 7 * n;
}

// Decodes the first `count` bytes of the stream `src` into `dst`.
//
// `dst` must have room for `count` bytes; exactly that many are written, and
// nothing outside dst[0 .. count-1]. Nothing is read outside `src`; positions
// past its end count as 0, and bytes after the ones the decoder needs are
// ignored. A `count` of 0 or less writes nothing. No allocation.
void decompress(std::span<const std::uint8_t> src, std::uint8_t* dst, std::int32_t count) noexcept;

// As above, into a new vector of `count` bytes (empty for count <= 0).
// Throws std::bad_alloc if the output cannot be allocated.
std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> src, std::int32_t count);

// The number of stream positions decoding `count` bytes of `src` reads,
// counting from position 0 and including positions past the end of `src`.
// A stream padded with zero bytes to this length decodes correctly whatever
// follows it in memory. Decodes the stream to find out; no allocation.
std::int64_t decompress_bytes_read(std::span<const std::uint8_t> src, std::int32_t count) noexcept;

// Incremental decoding: the same output as decompress(), delivered in pieces.
// Decoding n1 bytes and then n2 bytes gives the bytes decompress() gives for
// n1 + n2. The decoder refers to `src` and does not copy it: `src` must stay
// valid and unchanged for the decoder's lifetime. No allocation.
class decoder {
 public:
  explicit decoder(std::span<const std::uint8_t> src) noexcept;

  // Decodes the next `n` output bytes into dst[0 .. n-1].
  void decode(std::uint8_t* dst, std::size_t n) noexcept;

  // Stream positions read so far, as decompress_bytes_read() counts them.
  std::int64_t bytes_read() const noexcept;

 private:
  friend class checker;
  friend struct detail::decoder_access;
  friend class detail::stream_window;

  // The decoding loop: each block of output by the decision loop that suited
  // the block before. `portable` takes the plain C++ decisions even where
  // assembly exists; elsewhere the loops take the best x86-64 form the
  // processor has, up to `most`.
  template <bool portable>
  void decode_blocks(std::uint8_t* dst, std::size_t n, detail::x86_form most) noexcept;

  // Checks expected[0 .. n-1] against the next n bytes this decoder decodes
  // and returns how many agree from the start. Where that is less than n,
  // `decoded` receives the byte decoding makes at that position and the
  // decoder is left in no useful state; otherwise it is where decoding n
  // bytes leaves it. `known_only` takes the known-outcome check wherever it
  // can run, also where decoding and comparing would suit the data better.
  std::size_t check_blocks(const std::uint8_t* expected, std::size_t n, std::uint8_t& decoded,
                           bool known_only) noexcept;

  std::span<const std::uint8_t> src_;
  std::uint64_t window_;    // code value in bits 63-56, upcoming stream bits below
  std::uint64_t consumed_;  // doublings so far: stream bits taken into the code value
  std::uint32_t range_;     // size of the current interval, 128 to 256
  std::uint8_t back1_ = 0;  // the last output byte
  std::uint8_t back2_ = 0;  // the output byte before it
  bool branching_ = true;   // whether the branching loop suits the stream
  std::uint16_t contexts_[detail::context_count];
};

// Checking a stream against the bytes it should decode to. The result is
// exactly what decoding as many bytes as `expected` holds and comparing them
// with it gives, for every stream and every expected sequence: whether they
// agree and, where they do not, the first position at which they differ and
// the byte decoding makes there (every earlier byte equals the expected one).
//
// With every coded bit known, so is each decision's context and outcome, and
// the check only confirms that the code value agrees with them, which on
// most data is as fast as decoding and comparing or faster (1.1 to 1.4
// times as fast where measured, and about as fast where the processor has
// BMI2 and the decoder a faster loop). Where it does not agree, the stretch
// is decoded again to find the byte. Where the data is predicted so well
// that decoding takes whole runs of bytes at a time (long runs of zeros),
// the check decodes and compares, and is no faster.
struct check_result {
  bool agrees;            // every expected byte is the decoded one
  std::int64_t position;  // the first that differs, else the number checked
  std::uint8_t decoded;   // the byte decoding makes there (0 where they agree)
};

// Checks `expected` against the start of the stream `src`. Nothing is read
// outside either; positions past the end of `src` count as 0, as in
// decompress(). No allocation.
check_result check(std::span<const std::uint8_t> src,
                   std::span<const std::uint8_t> expected) noexcept;

// Incremental checking: the expected bytes in pieces of any size, with the
// result check() gives for all of them together. The checker refers to `src`
// and does not copy it: `src` must stay valid and unchanged for the checker's
// lifetime. No allocation.
class checker {
 public:
  explicit checker(std::span<const std::uint8_t> src) noexcept : dec_(src) {}

  // Checks the next expected bytes; returns whether all bytes so far agree.
  // Once a byte differs, later pieces are not looked at.
  bool check(std::span<const std::uint8_t> expected) noexcept;

  // The result for all bytes so far: `position` is the first that differed
  // or, while they agree, the number of bytes checked.
  check_result result() const noexcept { return {!differs_, position_, decoded_}; }

 private:
  decoder dec_;  // at the start of the first byte not yet checked
  std::int64_t position_ = 0;
  bool differs_ = false;
  std::uint8_t decoded_ = 0;
};

// ---- Streams that arrive in pieces ----
//
// stream_decoder and stream_checker take the stream in pieces of any size,
// hold only the few bytes of it that they still need (at most
// stream_window::hold), and produce or check every output byte that the
// stream so far determines: byte i is determined once every stream bit that
// decoding it takes has arrived. The rest follows once end() declares that
// the stream is complete; positions past its end then read as 0, as in
// decompress(). For every way of cutting a stream into pieces the bytes, the
// results and bytes_read() are those of the one-shot calls.
//
// Neither keeps a reference to a piece once a call returns, and neither
// allocates. A single object is not safe to use from several threads at once.

// What one call did: stream bytes taken from the piece (the caller offers
// the rest again) and output bytes written or expected bytes checked.
struct stream_progress {
  std::size_t in;
  std::size_t out;
};

namespace detail {

// The decoder over the part of the stream it still needs; shared by the two
// classes below.
class stream_window {
 public:
  // The stream bytes kept between calls: from the byte that holds the code
  // value's first bit, the 7 bytes or fewer beyond it that a determined
  // byte may still need, and what a full output buffer left unread.
  static constexpr std::size_t hold = 64;

  // Has the decoder read data[0 .. size-1], which starts at stream position
  // `at`, no later than the next stream bit it takes.
  void point_at(const std::uint8_t* data, std::size_t size, std::uint64_t at) noexcept {
    dec_.consumed_ = consumed() - 8 * at;
    dec_.src_ = {data, size};
    base_ = at;
  }
  // Checks the next n bytes as checker::check() does (see check_blocks()).
  std::size_t check(const std::uint8_t* expected, std::size_t n, std::uint8_t& decoded) noexcept {
    return dec_.check_blocks(expected, n, decoded, false);
  }
  // The code value before the first decision: stream byte 0.
  void start(std::uint8_t first) noexcept { dec_.window_ = std::uint64_t{first} << 56; }
  // Stream bits taken into the code value so far.
  std::uint64_t consumed() const noexcept { return dec_.consumed_ + 8 * base_; }
  // As decoder::bytes_read() counts them, moved on by the window's start.
  std::int64_t bytes_read() const noexcept {
    return dec_.bytes_read() + static_cast<std::int64_t>(base_);
  }

  decoder dec_{std::span<const std::uint8_t>{}};
  std::uint64_t base_ = 0;       // stream position of dec_'s first byte
  std::uint64_t fed_ = 0;        // stream bytes taken so far
  std::uint64_t held_base_ = 0;  // stream position of held_[0]
  std::size_t held_size_ = 0;
  bool ended_ = false;
  std::uint8_t held_[hold] = {};
};

}  // namespace detail

// Decodes `count` bytes of a stream that arrives in pieces.
class stream_decoder {
 public:
  explicit stream_decoder(std::int32_t count) noexcept;

  // Takes stream bytes from `in` and writes to `out` the next output bytes
  // that the stream so far determines, as many as it has room for. All of
  // `in` is taken unless `out` fills up first or the output is complete;
  // once it is complete, every piece is taken whole and ignored. Nothing is
  // written outside out[0 .. result.out - 1].
  stream_progress decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept;

  // Declares that the stream is complete: calls after this one take no more
  // stream bytes (pieces are ignored) and write the rest of the output.
  void end() noexcept { w_.ended_ = true; }
  bool ended() const noexcept { return w_.ended_; }

  // Output bytes written so far, and still to come.
  std::int64_t produced() const noexcept { return count_ - left_; }
  std::int64_t remaining() const noexcept { return left_; }
  bool done() const noexcept { return left_ == 0; }

  // Stream positions read so far, as decoder::bytes_read() counts them.
  std::int64_t bytes_read() const noexcept { return w_.bytes_read(); }

 private:
  detail::stream_window w_;
  std::int64_t count_;
  std::int64_t left_;
};

// Checks a stream that arrives in pieces against the bytes it should decode
// to, which also arrive in pieces: the result check() gives for the whole
// stream and all the expected bytes.
class stream_checker {
 public:
  stream_checker() noexcept = default;

  // Takes stream bytes from `stream` and checks the next bytes of `expected`
  // as far as the stream so far determines them. All of `stream` is taken
  // unless `expected` runs out first, when at most stream_window::hold bytes
  // more are taken than are needed; offer the rest again with the next
  // expected bytes. Once a byte differs, every call takes both whole and
  // looks at neither.
  stream_progress check(std::span<const std::uint8_t> stream,
                        std::span<const std::uint8_t> expected) noexcept;

  // Declares that the stream is complete: later calls take no stream bytes
  // and check every expected byte offered.
  void end() noexcept { w_.ended_ = true; }
  bool ended() const noexcept { return w_.ended_; }

  // The result for the expected bytes checked so far: `position` is the
  // first that differed or, while all agree, the number checked.
  check_result result() const noexcept { return {!differs_, position_, decoded_}; }

  // Stream positions read so far, as decoder::bytes_read() counts them.
  std::int64_t bytes_read() const noexcept { return w_.bytes_read(); }

 private:
  detail::stream_window w_;
  std::int64_t position_ = 0;
  bool differs_ = false;
  std::uint8_t decoded_ = 0;
};

}  // namespace quillmarsh
