#include "quillmarsh/encoder.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "codegen.h"
#include "export.h"
#include "model.h"
#include "predicted_path.h"

namespace quillmarsh {

using detail::context;

namespace {

// A count of stream bytes to append. The stream is held in memory, so a count
// that size_t cannot hold (pending 0xFF bytes can reach one on a 32-bit target)
// is a stream too long to hold, never a count to cut.
std::size_t stream_bytes(std::uint64_t n) {
  if (n > std::numeric_limits<std::size_t>::max())
    throw std::length_error("quillmarsh::encoder: stream too long to hold in memory");
  return static_cast<std::size_t>(n);
}

}  // namespace

QUILLMARSH_EXPORT encoder::encoder() noexcept
    : low_(0),
      width_(8),
      range_(detail::full_range),
      taken_(0),
      pending_ff_(0),
      cache_(0),
      have_cache_(false),
      branching_(true),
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
  if (pending_ff_ != 0) [[unlikely]]
    out_.insert(out_.end(), stream_bytes(pending_ff_), carry ? 0x00 : 0xFF);
  taken_ += pending_ff_ + 1;
  pending_ff_ = 0;
  cache_ = static_cast<std::uint8_t>(top);
  have_cache_ = true;
}

namespace {

// Where `lps` is set, replaces the MPS outcome (shifts, range, context, what
// low gains) by the LPS one, with one test for all four conditional moves.
QUILLMARSH_INLINE void lps_outcome(unsigned lps, unsigned& shifts, unsigned lps_doublings,
                                   unsigned& range, unsigned lps_range, unsigned& after,
                                   unsigned after_lps, std::uint64_t& add, std::uint64_t split) {
#if QUILLMARSH_X86_64_ASM
  __asm__(
      "test %[lps], %[lps]\n\t"
      "cmovne %[ls], %[s]\n\t"
      "cmovne %[lr], %[r]\n\t"
      "cmovne %[la], %[a]\n\t"
      "cmovne %[sp], %[add]"
      : [s] "+r"(shifts), [r] "+r"(range), [a] "+r"(after), [add] "+r"(add)
      : [lps] "r"(lps), [ls] "r"(lps_doublings), [lr] "r"(lps_range), [la] "r"(after_lps),
        [sp] "r"(split)
      : "cc");
#else
  if (lps) {
    shifts = lps_doublings;
    range = lps_range;
    after = after_lps;
    add = split;
  }
#endif
}

// One decision at the given depth of a half-byte's context tree. The bit is
// known, so the context is too; the work is to narrow the interval, which is
// done without branches: whether a bit is the LPS is as unpredictable as the
// data.
template <unsigned depth>
QUILLMARSH_INLINE void encode_selecting(context* tree, unsigned& half, unsigned bits,
                                        std::uint64_t& low, unsigned& width, unsigned& range) {
  const unsigned bit = bits >> (3 - depth) & 1;
  const unsigned con = (1u << depth) - 1 + half;
  const context c = tree[con];
  detail::successors next = detail::successors_of(c);
  detail::in_registers(next.lps_doublings, next.lps_range, next.after_lps, next.after_mps);
  const unsigned lps = bit ^ detail::mps(c);
  const unsigned split = range - detail::prob_of(tree + con);
  const unsigned s_mps = detail::mps_doublings(split);
  unsigned after = detail::select_if(s_mps, next.after_mps, unsigned{c});
  unsigned shifts = s_mps;
  unsigned new_range = split << s_mps;
  std::uint64_t add = 0;
  lps_outcome(lps, shifts, next.lps_doublings, new_range, next.lps_range, after, next.after_lps,
              add, split);
  range = new_range;
  low = (low + add) << shifts;
  width += shifts;
  tree[con] = static_cast<context>(after);
  half = half * 2 + bit;
}

// The same decision for well-predicted data, where the MPS is the rule: the
// model's step, which branches on the LPS and mostly only narrows the range.
template <unsigned depth>
QUILLMARSH_INLINE void encode_branching(context* tree, unsigned& half, unsigned bits,
                                        std::uint64_t& low, unsigned& width, unsigned& range) {
  const unsigned bit = bits >> (3 - depth) & 1;
  const unsigned con = (1u << depth) - 1 + half;
  detail::code_decision(tree + con, range, bit ^ detail::mps(tree[con]),
                        [&](unsigned gain, unsigned shifts) {
                          low = (low + gain) << shifts;
                          width += shifts;
                        });
  half = half * 2 + bit;
}

struct registers {
  std::uint64_t low;
  unsigned width, range, back1, back2;
};

template <bool branching, unsigned depth>
QUILLMARSH_INLINE void decide(context* tree, unsigned& half, unsigned bits, registers& r) {
  if constexpr (branching)
    encode_branching<depth>(tree, half, bits, r.low, r.width, r.range);
  else
    encode_selecting<depth>(tree, half, bits, r.low, r.width, r.range);
}

// How many of the next `bytes` (at least one) are whole bytes along the
// predicted path, as the decoder takes them in one step (see
// predicted_path.h): they go on while their difference byte is the path's
// and the range has room. Takes them off the range and moves the last two
// bytes on; 0 if the next byte is not one.
QUILLMARSH_INLINE std::size_t predicted_run(std::span<const std::uint8_t> bytes, const context* ctx,
                                            registers& r) {
  const detail::predicted_byte path = detail::predicted_byte_of(
      ctx, [ctx](unsigned node, unsigned con) { return node * 2 + detail::mps(ctx[con]); });
  if ((bytes[0] ^ r.back2) != path.diff) return 0;
  const std::size_t most =
      detail::predicted_bytes_room(r.range, detail::min_range, path.sum, bytes.size());
  std::size_t k = 0;
  for (; k < most && (bytes[k] ^ r.back2) == path.diff; ++k) {
    r.back2 = r.back1;
    r.back1 = bytes[k];
  }
  r.range -= static_cast<unsigned>(k) * path.sum;
  return k;
}

// low is drained after a half-byte once it holds this many unemitted bits or
// more: below it, the most doublings of a half-byte and the carry above them
// still fit its 64 bits.
constexpr unsigned drain_width = 36;
static_assert((drain_width - 1) + 4 * detail::max_doublings + 1 <= 64);

// Encodes bytes with one of the two decision loops; `drain` takes whole bytes
// off `low`. The branching loop takes each run of predicted bytes in one
// step; the byte after a run is not one and is coded bit by bit.
template <bool branching, typename Drain>
void encode_bytes(std::span<const std::uint8_t> bytes, context* ctx, registers& r, Drain&& drain) {
  context* const low_tree = ctx + detail::half_byte_contexts;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if constexpr (branching) {
      i += predicted_run(bytes.subspan(i), ctx, r);
      if (i == bytes.size()) break;
    }
    const unsigned x = bytes[i];
    const unsigned diff = x ^ r.back2;
    r.back2 = r.back1;
    r.back1 = x;
    unsigned half = 0;
    decide<branching, 0>(ctx, half, diff >> 4, r);
    decide<branching, 1>(ctx, half, diff >> 4, r);
    decide<branching, 2>(ctx, half, diff >> 4, r);
    decide<branching, 3>(ctx, half, diff >> 4, r);
    if (r.width >= drain_width) drain(r.low, r.width);
    half = 0;
    decide<branching, 0>(low_tree, half, diff & 15, r);
    decide<branching, 1>(low_tree, half, diff & 15, r);
    decide<branching, 2>(low_tree, half, diff & 15, r);
    decide<branching, 3>(low_tree, half, diff & 15, r);
    if (r.width >= drain_width) drain(r.low, r.width);
  }
}

}  // namespace

// Takes bytes off the top of `low` until fewer than 16 unemitted bits remain.
void encoder::drain(std::uint64_t& low, unsigned& width) {
  while (width >= 16) {
    emit(static_cast<unsigned>(low >> (width - 8)));
    width -= 8;
    low &= (std::uint64_t{1} << width) - 1;
  }
}

// Coder registers, kept in locals while encoding:
//   low    the low end of the interval [low, low + range) of code values that
//          encode the input so far. Bits [0, width) are stream bits not yet
//          emitted; bit `width` is a carry not yet passed on.
//   range  as in the decoder, 128 to 256 between decisions.
// A decision adds less than 256 to low, so once width is 16 or more the top
// byte can only receive a carry of 1 from below, which emit() handles. A
// half-byte takes at most 28 doublings, so draining low whenever it holds 36
// bits or more keeps it within 64.
QUILLMARSH_EXPORT void encoder::encode(std::span<const std::uint8_t> src) {
  if (src.size() > static_cast<std::uint64_t>(max_count - count_))
    throw std::length_error("quillmarsh::encoder: input longer than 2147483647 bytes");

  registers r{low_, width_, range_, back1_, back2_};
  auto drain_low = [this](std::uint64_t& low, unsigned& width) { drain(low, width); };

  // As in the decoder, each block is encoded by the loop that suited the
  // block before. Both write the same stream.
  for (std::size_t at = 0; at < src.size(); at += detail::block_size) {
    const auto piece = src.subspan(at, std::min(detail::block_size, src.size() - at));
    const std::uint64_t start = 8 * (taken_ + pending_ff_) + r.width;
    if (branching_)
      encode_bytes<true>(piece, contexts_, r, drain_low);
    else
      encode_bytes<false>(piece, contexts_, r, drain_low);
    const std::uint64_t taken_bits = 8 * (taken_ + pending_ff_) + r.width - start;
    branching_ = detail::suits_branching(taken_bits, piece.size());
  }

  low_ = r.low;
  width_ = r.width;
  range_ = r.range;
  back1_ = static_cast<std::uint8_t>(r.back1);
  back2_ = static_cast<std::uint8_t>(r.back2);
  count_ += static_cast<std::int64_t>(src.size());
}

QUILLMARSH_EXPORT std::vector<std::uint8_t> encoder::finish(stream_end end) {
  const std::int64_t reads = decoder_bytes_read();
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
  out_.insert(out_.end(), stream_bytes(pending_ff_), 0xFF);

  while (!out_.empty() && out_.back() == 0) out_.pop_back();
  if (end == stream_end::padded) {
    // The emitted bits end within the positions the decoder reads.
    out_.resize(static_cast<std::size_t>(reads), 0);
  }

  std::vector<std::uint8_t> stream = std::move(out_);
  *this = encoder();
  return stream;
}

QUILLMARSH_EXPORT std::vector<std::uint8_t> compress(std::span<const std::uint8_t> src,
                                                     stream_end end) {
  if (src.size() > static_cast<std::size_t>(max_count))
    throw std::length_error("quillmarsh::compress: input longer than 2147483647 bytes");
  encoder enc;
  // Capacity that is never written costs no memory, so leave room for
  // incompressible input rather than grow and copy. Only a hint: where the
  // address space has no room for that much (32-bit hosts), the stream grows
  // as it needs.
  try {
    enc.reserve(src.size() + src.size() / 16 + 64);
  } catch (const std::exception&) {
  }
  enc.encode(src);
  return enc.finish(end);
}

}  // namespace quillmarsh
