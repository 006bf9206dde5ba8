/*
 * Lists the tally's counters under readable names and counts the behaviours still at zero. Both
 * find a counter through the key layout in the header, and both leave out the flip keys of rows
 * that do not flip mps.
 */
#include "tally.h"

namespace quillmarsh::reference {

std::vector<item> tally::items() const {
  using detail::evolution_table;
  std::vector<item> v;
  auto by_row = [&](const char* group, unsigned (*key)(unsigned)) {
    for (unsigned r = 0; r < rows; ++r) v.push_back({group, std::to_string(r), counts_[key(r)]});
  };
  by_row("row entered", row_entered);
  by_row("LPS in row", lps_in);
  by_row("MPS with doubling in row", mps_doubling_in);
  by_row("MPS without doubling in row", mps_only_in);
  for (unsigned r = 0; r < rows; ++r)
    if (evolution_table[r].swap_mps)
      v.push_back({"mps flip in row", std::to_string(r), counts_[flip_in(r)]});
  auto by_context = [&](const char* group, unsigned (*key)(unsigned, unsigned)) {
    for (unsigned c = 0; c < contexts; ++c)
      for (unsigned b = 0; b < 2; ++b)
        v.push_back({group, std::to_string(c) + "/" + std::to_string(b), counts_[key(c, b)]});
  };
  by_context("context with mps", context_with_mps);
  by_context("context predicting", context_predicting);
  // The bound is inclusive, so this gives max_doublings + 1 items, as many as the keys reserved
  // before load_on_last_doubling_key.
  for (unsigned s = 0; s <= detail::max_doublings; ++s)
    v.push_back({"doublings in one bit", std::to_string(s), counts_[doublings(s)]});
  v.push_back(
      {"input byte loaded by a bit's last doubling", "", counts_[load_on_last_doubling_key]});
  v.push_back({"read past the end of the stream", "", counts_[past_end_key]});
  v.push_back({"output bytes 0 and 1 (earlier byte taken as 0)", "", counts_[early_bytes_key]});
  v.push_back({"count 0", "", counts_[count_zero_key]});
  return v;
}

bool tally::is_behaviour(unsigned key) {
  // Only the rows that flip mps have a flip to exercise.
  if (key < flip_in(0) || key >= flip_in(rows)) return key < keys;
  return detail::evolution_table[key - flip_in(0)].swap_mps;
}

// Adds 1 for a key that is a behaviour and has a zero count, so a result of 0 means every
// behaviour was exercised.
std::size_t tally::missing() const {
  std::size_t n = 0;
  for (unsigned k = 0; k < keys; ++k) n += is_behaviour(k) && counts_[k] == 0;
  return n;
}

}  // namespace quillmarsh::reference
