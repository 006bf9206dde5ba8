#include "quillmarsh/decoder.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "branching.h"
#include "cpu.h"
#include "export.h"
#include "model.h"
#include "selecting.h"
#include "selecting_bmi2.h"
#include "window.h"

namespace quillmarsh {

QUILLMARSH_EXPORT decoder::decoder(std::span<const std::uint8_t> src) noexcept
    : src_(src),
      window_(std::uint64_t{detail::byte_at(src, 0)} << 56 |
              detail::lookahead(src.data(), src.size(), 8)),
      consumed_(0),
      range_(detail::full_range) {
  std::fill(std::begin(contexts_), std::end(contexts_), detail::initial_context);
}

namespace {

using namespace detail;

static_assert(context_count == 2 * half_byte_contexts);
// A byte's eight decisions take at most 8 * max_doublings stream bits.
static_assert(read_bound(1) - read_bound(0) == max_doublings);

// The output byte from the decoded difference byte, which tells how it
// differs from the byte two before it; moves the two last bytes on.
QUILLMARSH_INLINE std::uint8_t output_byte(unsigned diff, unsigned& back1, unsigned& back2) {
  const unsigned out = (diff ^ back2) & 0xFF;
  back2 = back1;
  back1 = out;
  return static_cast<std::uint8_t>(out);
}

// `count` bytes by the selecting loop: the same state in distance form, the
// contexts as packed entries. The last two bytes are copied in and out: as
// references they would be reloaded after every output byte, which may alias
// them.
template <bool portable, bool lzcnt>
QUILLMARSH_LOOP_FUNCTION void decode_selecting(context* ctx, registers& r, unsigned& last1,
                                               unsigned& last2, const std::uint8_t* data,
                                               std::size_t size, std::uint8_t* dst,
                                               std::size_t count) noexcept {
  // The distance form has no room for the range of 256 before the first
  // decision; the caller keeps that block for the branching loop.
  assert(r.range < full_range);
  unsigned back1 = last1, back2 = last2;
  std::uint64_t entry[context_count];
  for (unsigned con = 0; con < context_count; ++con) entry[con] = packed(index(ctx[con]));
  const std::uint64_t big_range = std::uint64_t{r.range} << 56;  // R at z = 0
  distance_registers d{big_range - r.window - 1, big_range};
  std::uint64_t consumed = r.consumed;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t w =
        ((d.range - d.dist - 1) & code_value_bits) | lookahead(data, size, consumed + 8);
    d.dist = d.range - w - 1;
    // Each half starts as soon as its first context is known, without
    // waiting for the stream position the half before ends at: only the
    // reload needs that, and holding the first load back behind it costs
    // about a tenth of this loop's speed.
    const unsigned high = decide_half<portable, lzcnt>(entry, d);
    const unsigned low = decide_half<portable, lzcnt>(entry + half_byte_contexts, d);
    const unsigned z = leading_zeros<lzcnt>(d.range);
    d.range <<= z;
    d.dist = ((d.dist + 1) << z) - 1;
    consumed += z;
    dst[i] = output_byte(high << 4 | low, back1, back2);
  }
  r.window = d.range - d.dist - 1;
  r.range = static_cast<unsigned>(d.range >> 56);
  r.consumed = consumed;
  for (unsigned con = 0; con < context_count; ++con)
    ctx[con] = make_context(packed_index(entry[con]));
  last1 = back1;
  last2 = back2;
}

#if QUILLMARSH_SELECT_ASM
// Turns count difference bytes in dst into output bytes, each the difference
// byte xor the byte two before it, eight at a time: within a word that is a
// prefix xor over every other byte, then the last two bytes before the word
// for the even and the odd ones. Moves the two last bytes on. Little-endian.
void undo_differences(std::uint8_t* dst, std::size_t count, unsigned& back1,
                      unsigned& back2) noexcept {
  std::uint64_t last = std::uint64_t{back2} << 48 | std::uint64_t{back1} << 56;
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, dst + i, sizeof w);
    w ^= w << 16;
    w ^= w << 32;
    w ^= (last >> 48) * 0x0001000100010001;
    std::memcpy(dst + i, &w, sizeof w);
    last = w;
  }
  back1 = static_cast<unsigned>(last >> 56);
  back2 = static_cast<unsigned>(last >> 48) & 0xFF;
  for (; i < count; ++i) dst[i] = output_byte(dst[i], back1, back2);
}

// `count` bytes by the BMI2 form of the selecting loop (selecting_bmi2.h).
QUILLMARSH_LOOP_FUNCTION void decode_selecting_bmi2(context* ctx, registers& r, unsigned& last1,
                                                    unsigned& last2, const std::uint8_t* data,
                                                    std::size_t size, std::uint8_t* dst,
                                                    std::size_t count) noexcept {
  assert(r.range < full_range);
  bmi2_frame f;
  for (unsigned con = 0; con < context_count; ++con) f.tree[con] = bmi2_entry(index(ctx[con]));
  f.end = dst + count;
  // The loop reads the stream in place where the block cannot read past
  // its end, else a zero-padded copy of what is left of it.
  const std::uint64_t base = r.consumed >> 3;
  const std::uint8_t* src;
  if (base + bmi2_stream_room - 7 * (block_size - count) <= size) {
    src = data + base;
  } else {
    const std::size_t left = base < size ? size - static_cast<std::size_t>(base) : 0;
    const std::size_t have = std::min(left, bmi2_stream_room);
    if (have > 0) std::memcpy(f.stream, data + base, have);
    std::memset(f.stream + have, 0, bmi2_stream_room - have);
    src = f.stream;
  }
  std::uint64_t range = std::uint64_t{r.range} << 56;
  std::uint64_t dist =
      range - ((r.window & code_value_bits) | lookahead(data, size, r.consumed + 8)) - 1;
  const std::uint64_t origin = 8 * reinterpret_cast<std::uintptr_t>(src) - 1;
  std::uint64_t at = origin + (r.consumed - 8 * base);
  decide_bytes_bmi2(&f, range, dist, at, dst);
  undo_differences(dst, count, last1, last2);
  r.window = range - dist - 1;
  r.range = static_cast<unsigned>(range >> 56);
  r.consumed = 8 * base + (at - origin);
  for (unsigned con = 0; con < context_count; ++con)
    ctx[con] = make_context(bmi2_index(f.tree[con]));
}
#endif

}  // namespace

template <bool portable>
void decoder::decode_blocks(std::uint8_t* dst, std::size_t n, detail::x86_form most) noexcept {
  using namespace detail;
  registers r{window_, consumed_, range_};
  unsigned back1 = back1_;
  unsigned back2 = back2_;
  context* const ctx = contexts_;
  const std::uint8_t* const data = src_.data();
  const std::size_t size = src_.size();
  const x86_form form = std::min(most, best_x86_form());

  // Each block is decoded by the loop that suited the one before. The stream
  // bits a block took tell how predictable it was: an LPS costs at least one,
  // an MPS usually none. Every loop decodes every bit alike.
  while (n > 0) {
    const std::size_t count = std::min(n, block_size);
    const std::uint64_t start = r.consumed;
    if (branching_ || r.range == full_range) {
      std::uint32_t mps = 0;
      for (unsigned con = 0; con < context_count; ++con)
        mps |= std::uint32_t{detail::mps(ctx[con])} << con;
      unsigned val = static_cast<unsigned>(r.window >> 56);
      for (std::size_t i = 0; i < count; ++i) {
        // A run of whole bytes along the predicted path costs one check.
        // The byte after it is not such a byte and is decoded below.
        unsigned diff;
        if (const std::size_t k = predicted_bytes<portable>(ctx, r, val, mps, count - i, diff)) {
          for (const std::size_t end = i + k; i < end; ++i)
            dst[i] = output_byte(diff, back1, back2);
          if (i == count) break;
        }
        r.window = (r.window & code_value_bits) | lookahead(data, size, r.consumed + 8);
        unsigned high = 0, low = 0;
        decide_predicted<portable, 0>(ctx, 0, high, r, val, mps);
        decide_predicted<portable, 1>(ctx, 0, high, r, val, mps);
        decide_predicted<portable, 2>(ctx, 0, high, r, val, mps);
        decide_predicted<portable, 3>(ctx, 0, high, r, val, mps);
        decide_predicted<portable, 0>(ctx, half_byte_contexts, low, r, val, mps);
        decide_predicted<portable, 1>(ctx, half_byte_contexts, low, r, val, mps);
        decide_predicted<portable, 2>(ctx, half_byte_contexts, low, r, val, mps);
        decide_predicted<portable, 3>(ctx, half_byte_contexts, low, r, val, mps);
        dst[i] = output_byte(high << 4 | low, back1, back2);
      }
    } else if (portable || form == x86_form::baseline) {
      decode_selecting<portable, false>(ctx, r, back1, back2, data, size, dst, count);
#if QUILLMARSH_SELECT_ASM
    } else if (form == x86_form::bmi2) {
      decode_selecting_bmi2(ctx, r, back1, back2, data, size, dst, count);
#endif
    } else {
      decode_selecting<false, true>(ctx, r, back1, back2, data, size, dst, count);
    }
    branching_ = suits_branching(r.consumed - start, count);
    dst += count;
    n -= count;
  }

  window_ = r.window;
  consumed_ = r.consumed;
  range_ = r.range;
  back1_ = static_cast<std::uint8_t>(back1);
  back2_ = static_cast<std::uint8_t>(back2);
}

// The plain C++ form is reached by the tests (through decoder_access), the
// other also by check.cpp.
template void decoder::decode_blocks<true>(std::uint8_t*, std::size_t, detail::x86_form) noexcept;
template void decoder::decode_blocks<false>(std::uint8_t*, std::size_t, detail::x86_form) noexcept;

QUILLMARSH_EXPORT void decoder::decode(std::uint8_t* dst, std::size_t n) noexcept {
  decode_blocks<false>(dst, n, detail::x86_form::bmi2);
}

QUILLMARSH_EXPORT std::int64_t decoder::bytes_read() const noexcept {
  // Bytes 0 and 1 are read up front; each further byte is read as soon as the
  // last of the eight bits before it has been taken.
  return 2 + static_cast<std::int64_t>(consumed_ / 8);
}

QUILLMARSH_EXPORT void decompress(std::span<const std::uint8_t> src, std::uint8_t* dst,
                                  std::int32_t count) noexcept {
  if (count <= 0) return;
  decoder(src).decode(dst, static_cast<std::size_t>(count));
}

QUILLMARSH_EXPORT std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> src,
                                                       std::int32_t count) {
  std::vector<std::uint8_t> out(count > 0 ? static_cast<std::size_t>(count) : 0);
  decompress(src, out.data(), count);
  return out;
}

QUILLMARSH_EXPORT std::int64_t decompress_bytes_read(std::span<const std::uint8_t> src,
                                                     std::int32_t count) noexcept {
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
