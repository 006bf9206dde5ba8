#include "quillmarsh/encoder.h"

#include <algorithm>
#include <stdexcept>

#include "model.h"

namespace quillmarsh {

using detail::context;

encoder::encoder() noexcept
    : low_(0),
      width_(8),
      range_(detail::full_range),
      consumed_(0),
      pending_ff_(0),
      cache_(0),
      have_cache_(false),
      back1_(0),
      back2_(0),
      count_(0) {
  std::fill(std::begin(contexts_), std::end(contexts_), detail::initial_context);
}

// Passes on the byte that leaves the top of `low`, given with its carry in
// bit 8. A byte cannot be written while a later carry may still increment it:
// the last candidate is held in cache_, and 0xFF bytes after it only counted,
// since a carry turns them all to 0x00 and increments cache_. No carry can pass
// a byte below 0xFF, so once such a byte arrives everything before it is final.
// The first byte has nothing before it and never receives a carry: the
// interval always lies inside the initial one.
void encoder::emit(unsigned top) {
  if (top == 0xFF) {
    ++pending_ff_;
    return;
  }
  const unsigned carry = top >> 8;
  if (have_cache_) out_.push_back(static_cast<std::uint8_t>(cache_ + carry));
  out_.insert(out_.end(), pending_ff_, carry ? 0x00 : 0xFF);
  pending_ff_ = 0;
  cache_ = static_cast<std::uint8_t>(top);
  have_cache_ = true;
}

// Coder registers, kept in locals while encoding:
//   low    the low end of the interval [low, low + range) of code values that
//          encode the input so far. Bits [0, width) are stream bits not yet
//          emitted, bit 0 being stream bit consumed + 7; bit `width` is a carry
//          not yet passed on.
//   range  as in the decoder, 128 to 256 between decisions.
// A decision adds less than 256 to low, so once width is 16 or more the top
// byte can only receive a carry of 1 from below, which emit() handles; bytes
// leave low once per half-byte, keeping width below 16 + 4 * 7 bits.
void encoder::encode(std::span<const std::uint8_t> src) {
  if (src.size() > static_cast<std::uint64_t>(max_count - count_))
    throw std::length_error("quillmarsh::encoder: input longer than 2147483647 bytes");

  std::uint64_t low = low_;
  unsigned width = width_;
  unsigned range = range_;
  std::uint64_t consumed = consumed_;
  unsigned back1 = back1_;
  unsigned back2 = back2_;

  for (const std::uint8_t x : src) {
    unsigned diff = x ^ back2;
    back2 = back1;
    back1 = x;
    for (context* tree : {contexts_, contexts_ + detail::half_byte_contexts}) {
      unsigned con = 0;
      for (int k = 0; k < 4; ++k) {
        const unsigned bit = diff >> 7 & 1;
        diff <<= 1;
        context& ctx = tree[con];
        const unsigned lps = bit ^ detail::mps(ctx);
        if (lps) low += range - detail::prob(ctx);
        const unsigned shifts = detail::code_decision(ctx, range, lps);
        low <<= shifts;
        width += shifts;
        consumed += shifts;
        con = detail::child(con, bit);
      }
      while (width >= 16) {
        emit(static_cast<unsigned>(low >> (width - 8)));
        width -= 8;
        low &= (std::uint64_t{1} << width) - 1;
      }
    }
  }

  low_ = low;
  width_ = width;
  range_ = range;
  consumed_ = consumed;
  back1_ = static_cast<std::uint8_t>(back1);
  back2_ = static_cast<std::uint8_t>(back2);
  count_ += static_cast<std::int64_t>(src.size());
}

std::vector<std::uint8_t> encoder::finish(stream_end end) {
  // Every code value in [low, low + range) decodes the input. The one with the
  // most trailing zero bits ends the stream earliest, since the decoder
  // supplies the zeros itself; rounding up may also carry into pending 0xFF
  // bytes and turn them to zeros.
  const std::uint64_t high = low_ + range_;
  std::uint64_t code = low_;
  for (unsigned t = width_; t > 0; --t) {
    const std::uint64_t step = std::uint64_t{1} << t;
    const std::uint64_t rounded = (low_ + step - 1) & ~(step - 1);
    if (rounded < high) {
      code = rounded;
      break;
    }
  }

  // Align the remaining bits to a byte boundary and pass them all on; nothing
  // can carry after that.
  const unsigned pad = (8 - width_ % 8) % 8;
  code <<= pad;
  for (unsigned width = width_ + pad; width >= 8;) {
    emit(static_cast<unsigned>(code >> (width - 8)));
    width -= 8;
    code &= (std::uint64_t{1} << width) - 1;
  }
  if (have_cache_) out_.push_back(cache_);
  out_.insert(out_.end(), pending_ff_, 0xFF);

  while (!out_.empty() && out_.back() == 0) out_.pop_back();
  if (end == stream_end::padded) {
    // The emitted bits end within the positions the decoder reads.
    out_.resize(static_cast<std::size_t>(decoder_bytes_read()), 0);
  }

  std::vector<std::uint8_t> stream = std::move(out_);
  *this = encoder();
  return stream;
}

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> src, stream_end end) {
  if (src.size() > static_cast<std::size_t>(max_count))
    throw std::length_error("quillmarsh::compress: input longer than 2147483647 bytes");
  encoder enc;
  // Capacity that is never written costs no memory, so leave room for
  // incompressible input rather than grow and copy.
  enc.reserve(src.size() + src.size() / 16 + 64);
  enc.encode(src);
  return enc.finish(end);
}

}  // namespace quillmarsh
