/*
 * Turns the raw counters into a labelled list and counts the behaviours never seen. Both walk the
 * same key layout, which for_each_key fills, so a change to the key ranges must be made in all
 * three.
 */
#include "tally.h"

namespace quillmarsh::coverage {

std::vector<item> tally::items() const {
  using detail::evolution_table;
  std::vector<item> v;
  auto rows = [&](const char* group, unsigned base) {
    for (unsigned r = 0; r < 53; ++r) v.push_back({group, std::to_string(r), counts_[base + r]});
  };
  rows("row entered", 0);
  rows("LPS in row", 53);
  rows("MPS with doubling in row", 106);
  rows("MPS without doubling in row", 159);
  // Rows that never flip are left out here just as is_behaviour rejects their keys, so the list
  // and missing() agree.
  for (unsigned r = 0; r < 53; ++r)
    if (evolution_table[r].swap_mps)
      v.push_back({"mps flip in row", std::to_string(r), counts_[212 + r]});
  // Two keys per context, side by side: context 3 with mps 1 is 265 + 2 x 3 + 1 = 272.
  for (unsigned c = 0; c < 30; ++c)
    for (unsigned m = 0; m < 2; ++m)
      v.push_back({"context with mps", std::to_string(c) + "/" + std::to_string(m),
                   counts_[265 + 2 * c + m]});
  for (unsigned c = 0; c < 30; ++c)
    for (unsigned p = 0; p < 2; ++p)
      v.push_back({"context predicting", std::to_string(c) + "/" + std::to_string(p),
                   counts_[325 + 2 * c + p]});
  for (unsigned s = 0; s < 8; ++s)
    v.push_back({"doublings in one bit", std::to_string(s), counts_[385 + s]});
  v.push_back({"input byte loaded by a bit's last doubling", "", counts_[393]});
  v.push_back({"read past the end of the stream", "", counts_[past_end_key]});
  v.push_back({"output bytes 0 and 1 (earlier byte taken as 0)", "", counts_[395]});
  v.push_back({"count 0", "", counts_[count_zero_key]});
  return v;
}

bool tally::is_behaviour(unsigned key) {
  // Keys 212-264 stand for the mps flip of each row, but only five rows flip.
  return key < 212 || key >= 265 || detail::evolution_table[key - 212].swap_mps;
}

std::size_t tally::missing() const {
  std::size_t n = 0;
  for (unsigned k = 0; k < keys; ++k) n += is_behaviour(k) && counts_[k] == 0;
  return n;
}

}  // namespace quillmarsh::coverage
