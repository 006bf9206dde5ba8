#include "quillmarsh/decoder.h"

#include <algorithm>
#include <cstring>

#include "model.h"

namespace quillmarsh {
namespace {

using detail::context;

constexpr std::uint64_t code_value_bits = 0xFF00000000000000;

std::uint64_t load_be64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

// Stream bits [pos, pos + 56) in the low 56 bits of the result, the first of
// them in bit 55. Bits past the end of the stream read as 0, however far out
// `pos` lies; only the last few bytes take the slow path.
std::uint64_t lookahead(std::span<const std::uint8_t> src, std::uint64_t pos) {
  const std::uint64_t at = pos >> 3;
  std::uint64_t word;
  if (at + 8 <= src.size()) {
    word = load_be64(src.data() + at);
  } else {
    std::uint8_t tail[8] = {};
    if (at < src.size()) std::memcpy(tail, src.data() + at, src.size() - at);
    word = load_be64(tail);
  }
  // At most 7 bits of the first byte are already consumed, leaving 57 or more.
  return (word << (pos & 7)) >> 8;
}

std::uint8_t byte_at(std::span<const std::uint8_t> src, std::size_t pos) {
  return pos < src.size() ? src[pos] : 0;
}

}  // namespace

decoder::decoder(std::span<const std::uint8_t> src) noexcept
    : src_(src),
      window_(std::uint64_t{byte_at(src, 0)} << 56 | lookahead(src, 8)),
      consumed_(0),
      range_(detail::full_range) {
  std::fill(std::begin(contexts_), std::end(contexts_), detail::initial_context);
}

// Coder registers, kept in locals while decoding:
//   window    the 8-bit code value `val` in bits 63-56, and below it
//             stream bits [consumed + 8, consumed + 64) as far as they have been
//             loaded; zeros enter at the bottom as the window shifts.
//   range     size of the interval [0, range) the code value lies in; always
//             128 to 256 when a decision starts, so the code value is < range.
//   consumed  doublings so far; the window starts at stream bit consumed.
// A decision takes at most 7 doublings, a byte at most 56, so reloading the 56
// bits below the code value at the start of each byte never runs dry.
void decoder::decode(std::uint8_t* dst, std::size_t n) noexcept {
  std::uint64_t window = window_;
  std::uint64_t consumed = consumed_;
  unsigned range = range_;
  unsigned back1 = back1_;
  unsigned back2 = back2_;

  for (std::size_t i = 0; i < n; ++i) {
    window = (window & code_value_bits) | lookahead(src_, consumed + 8);
    unsigned diff = 0;
    for (context* tree : {contexts_, contexts_ + detail::half_byte_contexts}) {
      unsigned con = 0;
      for (int k = 0; k < 4; ++k) {
        context& ctx = tree[con];
        const unsigned split = range - detail::prob(ctx);
        const unsigned lps = (window >> 56) >= split;
        if (lps) window -= std::uint64_t{split} << 56;
        const unsigned bit = detail::mps(ctx) ^ lps;
        const unsigned shifts = detail::code_decision(ctx, range, lps);
        window <<= shifts;
        consumed += shifts;
        diff = diff << 1 | bit;
        con = detail::child(con, bit);
      }
    }
    const unsigned out = (diff ^ back2) & 0xFF;
    dst[i] = static_cast<std::uint8_t>(out);
    back2 = back1;
    back1 = out;
  }

  window_ = window;
  consumed_ = consumed;
  range_ = range;
  back1_ = static_cast<std::uint8_t>(back1);
  back2_ = static_cast<std::uint8_t>(back2);
}

std::int64_t decoder::bytes_read() const noexcept {
  // Bytes 0 and 1 are read up front; each further byte is read as soon as the
  // last of the eight bits before it has been taken.
  return 2 + static_cast<std::int64_t>(consumed_ / 8);
}

void decompress(std::span<const std::uint8_t> src, std::uint8_t* dst, std::int32_t count) noexcept {
  if (count <= 0) return;
  decoder(src).decode(dst, static_cast<std::size_t>(count));
}

std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> src, std::int32_t count) {
  std::vector<std::uint8_t> out(count > 0 ? static_cast<std::size_t>(count) : 0);
  decompress(src, out.data(), count);
  return out;
}

std::int64_t decompress_bytes_read(std::span<const std::uint8_t> src, std::int32_t count) noexcept {
  decoder dec(src);
  std::uint8_t scratch[4096];
  for (std::int64_t left = count; left > 0;) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, sizeof scratch));
    dec.decode(scratch, n);
    left -= static_cast<std::int64_t>(n);
  }
  return dec.bytes_read();
}

}  // namespace quillmarsh
