// The behaviours of the decoding rules that a set of streams can exercise,
// and a tally of how often each was: a conformance set must exercise all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reference_decoder.h"

namespace quillmarsh::coverage {

struct item {
  std::string group;  // e.g. "LPS in row"
  std::string name;   // e.g. "5"
  std::uint64_t count = 0;
};

// Every behaviour tallied here is reachable by some stream: the generator of
// the conformance pairs reaches all of them, and the README of the
// conformance set gives the argument for the two that need care (an MPS with
// a doubling in the rows of prob 1 and 2, which requires top to be 127 or
// 128 at that moment).
class tally {
 public:
  // Observer interface of the reference decoder.
  void on_decision(const reference::decision& d) {
    for_each_key(d, [this](unsigned k) { ++counts_[k]; });
  }
  void on_read(std::int64_t, bool past_end) {
    if (past_end) ++counts_[past_end_key];
  }
  // A decode of `count` bytes starts.
  void on_call(std::int32_t count) {
    if (count <= 0) ++counts_[count_zero_key];
  }

  // Calls f with the key of every behaviour the decision exercises.
  template <typename F>
  static void for_each_key(const reference::decision& d, F&& f);

  bool covered(unsigned key) const { return counts_[key] != 0; }
  void add(unsigned key) { ++counts_[key]; }

  std::vector<item> items() const;
  std::size_t missing() const;
  // Whether a key stands for a behaviour at all.
  static bool is_behaviour(unsigned key);

  static constexpr unsigned past_end_key = 394, count_zero_key = 396, keys = 397;

 private:
  std::uint64_t counts_[keys] = {};
};

// Keys: 0-52 row entered, 53-105 LPS in row, 106-158 MPS with a doubling in
// row, 159-211 MPS without, 212-264 mps flip in row, 265-324 context/mps,
// 325-384 context/predicted, 385-392 doublings, then the single behaviours.
template <typename F>
void tally::for_each_key(const reference::decision& d, F&& f) {
  const auto& row = detail::evolution_table[d.state];
  if (d.state == 0) f(0u);  // every context starts in row 0
  if (d.lps) {
    f(53 + d.state);
    if (row.swap_mps) f(212 + d.state);
    f(row.next_lps);
  } else if (d.shifts > 0) {
    f(106 + d.state);
    f(row.next_mps);
  } else {
    f(159 + d.state);
  }
  f(265 + 2 * d.con + d.mps);
  f(325 + 2 * d.con + d.predicted);
  f(385 + d.shifts);
  if (d.load_on_last_doubling) f(393u);
  if (d.output_byte < 2) f(395u);
}

}  // namespace quillmarsh::coverage
