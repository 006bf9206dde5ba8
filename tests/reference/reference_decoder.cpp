/*
 * Decodes count bytes from an adaptive binary arithmetic code, eight decisions per byte with the
 * highest bit first. Each decision picks a context, splits the range 0 to top by the probability
 * of that context's state, then shifts in stream bits until the range is wide again and moves the
 * context on. Registers, contexts and histories carry over from one byte to the next.
 */
#include "reference_decoder.h"

#include "evolution_table.h"

namespace quillmarsh::reference {

using detail::evolution_table;

result decompress(std::span<const std::uint8_t> src, std::int32_t count) {
  result r;
  std::int64_t next = 0;
  auto read_byte = [&]() -> std::uint8_t {
    const std::int64_t pos = next++;
    return pos < static_cast<std::int64_t>(src.size()) ? src[static_cast<std::size_t>(pos)] : 0;
  };

  struct context_entry {
    std::uint8_t state = 0;
    std::uint8_t mps = 0;
  };
  context_entry context_table[30];

  std::uint8_t val = read_byte();
  std::uint8_t top = 0xFF;
  std::uint8_t in_byte = read_byte();
  int in_bits = 8;
  std::uint32_t out_bits = 0;
  std::uint32_t mps_history = 0;
  std::uint32_t lps_history = 0;

  for (std::int32_t i = 0; i < count; ++i) {
    for (unsigned b = 0; b < 8; ++b) {
      const unsigned mask = (1u << (b % 4)) - 1;
      // The XOR of the histories has a 1 for each recent bit that differed from the bit 16 places
      // before it. At b = 2 the mask is 3, so con is 3 to 6; at b = 6 it is 18 to 21.
      unsigned con = mask + ((mps_history ^ lps_history) & mask);
      if (b >= 4) con += 15;

      const std::uint8_t state = context_table[con].state;
      const std::uint8_t prob = evolution_table[state].prob;
      const unsigned predicted = ((out_bits >> 15) & 1) ^ context_table[con].mps;

      unsigned bit, lps;
      if (val <= top - prob) {
        top = static_cast<std::uint8_t>(top - prob);
        bit = predicted;
        lps = 0;
      } else {
        val = static_cast<std::uint8_t>(val - (top - prob + 1));
        top = static_cast<std::uint8_t>(prob - 1);
        bit = 1 - predicted;
        lps = 1;
      }
      out_bits = (out_bits << 1) | bit;

      unsigned shifts = 0;
      while (top < 0x7F) {
        ++shifts;
        top = static_cast<std::uint8_t>(2 * top + 1);
        val = static_cast<std::uint8_t>(2 * val + (in_byte >> 7));
        in_byte = static_cast<std::uint8_t>(in_byte << 1);
        if (--in_bits == 0) {
          in_byte = read_byte();
          in_bits = 8;
        }
      }

      lps_history = (lps_history << 1) | lps;
      // Must come before the swap: the history needs the mps this bit was predicted with.
      mps_history = (mps_history << 1) | context_table[con].mps;
      if (lps == 1 && evolution_table[state].swap_mps == 1) context_table[con].mps ^= 1;
      if (lps == 1)
        context_table[con].state = evolution_table[state].next_lps;
      else if (shifts > 0)
        context_table[con].state = evolution_table[state].next_mps;
    }
    r.out.push_back(static_cast<std::uint8_t>(out_bits & 0xFF));
  }
  r.bytes_read = next;
  return r;
}

}  // namespace quillmarsh::reference
