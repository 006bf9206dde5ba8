/*
 * Encodes bytes by narrowing an interval bit by bit, with the same contexts, histories and state
 * moves as the decoder, so that both use the same prob at each step. Bits pushed out by doublings
 * go to a list, where a later carry can still change them, and are packed into bytes at the end.
 */
#include "reference_encoder.h"

#include "evolution_table.h"

namespace quillmarsh::reference {

using detail::evolution_table;

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> src) {
  struct context_entry {
    std::uint8_t state = 0;
    std::uint8_t mps = 0;
  };
  context_entry context_table[30];

  std::vector<std::uint8_t> bits;  // code bits written so far, one per element
  unsigned low = 0;                // low end of the interval, 8 bits (9 with a carry)
  unsigned top = 0xFF;             // inclusive upper end, relative to low
  std::uint32_t out_bits = 0, mps_history = 0, lps_history = 0;

  for (std::size_t i = 0; i < src.size(); ++i) {
    for (unsigned b = 0; b < 8; ++b) {
      const unsigned bit = (src[i] >> (7 - b)) & 1;
      const unsigned mask = (1u << (b % 4)) - 1;
      unsigned con = mask + ((mps_history ^ lps_history) & mask);
      if (b >= 4) con += 15;

      const std::uint8_t state = context_table[con].state;
      const unsigned prob = evolution_table[state].prob;
      const unsigned predicted = ((out_bits >> 15) & 1) ^ context_table[con].mps;
      const unsigned lps = bit != predicted;
      if (lps == 0) {
        top -= prob;
      } else {
        low += top - prob + 1;
        top = prob - 1;
      }
      if (low > 0xFF) {  // carry into the bits already written
        low -= 0x100;
        // The bits 0 1 1 become 1 0 0. The walk meets a 0 before it runs off the front, because
        // low + top never passes the end of the first interval.
        std::size_t k = bits.size() - 1;
        while (bits[k] == 1) bits[k--] = 0;
        bits[k] = 1;
      }
      out_bits = (out_bits << 1) | bit;

      unsigned shifts = 0;
      // A top of 0x3E takes two doublings, to 0x7D and 0xFB; 0x3F takes one, to 0x7F.
      while (top < 0x7F) {
        ++shifts;
        bits.push_back(static_cast<std::uint8_t>(low >> 7));
        low = (low << 1) & 0xFF;
        top = 2 * top + 1;
      }

      lps_history = (lps_history << 1) | lps;
      mps_history = (mps_history << 1) | context_table[con].mps;
      if (lps == 1 && evolution_table[state].swap_mps == 1) context_table[con].mps ^= 1;
      if (lps == 1)
        context_table[con].state = evolution_table[state].next_lps;
      else if (shifts > 0)
        context_table[con].state = evolution_table[state].next_mps;
    }
  }
  for (int k = 7; k >= 0; --k) bits.push_back(static_cast<std::uint8_t>((low >> k) & 1));

  // Nine bits take (9 + 7) / 8 = 2 bytes. Zero bytes at the end can go, as the decoder reads 0
  // past the end.
  std::vector<std::uint8_t> out((bits.size() + 7) / 8);
  for (std::size_t k = 0; k < bits.size(); ++k)
    out[k / 8] = static_cast<std::uint8_t>(out[k / 8] | bits[k] << (7 - k % 8));
  while (!out.empty() && out.back() == 0) out.pop_back();
  return out;
}

}  // namespace quillmarsh::reference
