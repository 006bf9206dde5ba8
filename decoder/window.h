// The decoder's view of the stream: a 64-bit window holding the code value and
// the stream bits after it, reloaded once per output byte.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "codegen.h"
#include "model.h"

namespace quillmarsh::detail {

inline constexpr std::uint64_t code_value_bits = 0xFF00000000000000;

inline std::uint64_t byte_swap(std::uint64_t v) {
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_bswap64(v);
#else
  v = (v & 0x00FF00FF00FF00FF) << 8 | (v >> 8 & 0x00FF00FF00FF00FF);
  v = (v & 0x0000FFFF0000FFFF) << 16 | (v >> 16 & 0x0000FFFF0000FFFF);
  return v << 32 | v >> 32;
#endif
}

inline std::uint64_t load_be64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = byte_swap(v);
  return v;
}

// The last few bytes of the stream, zero-filled, for the reload near its end.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#endif
inline std::uint64_t
load_tail(std::span<const std::uint8_t> src, std::uint64_t at) {
  std::uint8_t tail[8] = {};
  if (at < src.size())
    std::memcpy(tail, src.data() + at, static_cast<std::size_t>(src.size() - at));
  return load_be64(tail);
}

// Stream bits [pos, pos + 56) in the low 56 bits of the result, the first of
// them in bit 55. Bits past the end of the stream read as 0, however far out
// `pos` lies; only the last few bytes take the slow path.
QUILLMARSH_INLINE std::uint64_t lookahead(const std::uint8_t* data, std::size_t size,
                                          std::uint64_t pos) {
  const std::uint64_t at = pos >> 3;
  const std::uint64_t word = at + 8 <= size ? load_be64(data + at) : load_tail({data, size}, at);
  // At most 7 bits of the first byte are already consumed, leaving 57 or more.
  return (word << (pos & 7)) >> 8;
}

inline std::uint8_t byte_at(std::span<const std::uint8_t> src, std::size_t pos) {
  return pos < src.size() ? src[pos] : 0;
}

// Coder registers, kept in locals while decoding:
//   window    the 8-bit code value `val` in bits 63-56, and below it stream bits
//             [consumed + 8, consumed + 64) as far as they have been loaded;
//             zeros enter at the bottom as the window shifts.
//   range     size of the interval [0, range) the code value lies in; always
//             128 to 256 when a decision starts, so the code value is < range.
//   consumed  doublings so far; the window starts at stream bit consumed.
// A decision takes at most 7 doublings, a byte at most 56, so reloading the 56
// bits below the code value at the start of each byte never runs dry.
static_assert(8 * max_doublings <= 56, "a byte's doublings must fit the bits loaded for it");

struct registers {
  std::uint64_t window;
  std::uint64_t consumed;
  unsigned range;
};

}  // namespace quillmarsh::detail
