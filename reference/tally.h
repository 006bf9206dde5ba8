// The behaviours of the decoding rules that a set of streams can exercise,
// and a tally of how often each was, counted by the plain decoder as it
// decodes: a conformance set must exercise all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model.h"
#include "reference_decoder.h"

namespace quillmarsh::reference {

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
  // Each behaviour is a key: a block of keys for each kind, as long as what
  // it counts (the table's rows, its contexts and mps values, the doublings
  // a bit can take), then the single behaviours.
  static constexpr unsigned rows = detail::evolution_table.size();
  static constexpr unsigned contexts = 2 * detail::half_byte_contexts;
  static constexpr unsigned doublings_first = 5 * rows + 4 * contexts;

  static constexpr unsigned row_entered(unsigned row) { return row; }
  static constexpr unsigned lps_in(unsigned row) { return rows + row; }
  static constexpr unsigned mps_doubling_in(unsigned row) { return 2 * rows + row; }
  static constexpr unsigned mps_only_in(unsigned row) { return 3 * rows + row; }
  // Only rows that flip mps have a behaviour here (see is_behaviour).
  static constexpr unsigned flip_in(unsigned row) { return 4 * rows + row; }
  static constexpr unsigned context_with_mps(unsigned con, unsigned mps) {
    return 5 * rows + 2 * con + mps;
  }
  static constexpr unsigned context_predicting(unsigned con, unsigned bit) {
    return 5 * rows + 2 * contexts + 2 * con + bit;
  }
  static constexpr unsigned doublings(unsigned n) { return doublings_first + n; }
  static constexpr unsigned load_on_last_doubling_key = doublings_first + detail::max_doublings + 1;
  static constexpr unsigned past_end_key = load_on_last_doubling_key + 1;
  static constexpr unsigned early_bytes_key = past_end_key + 1;
  static constexpr unsigned count_zero_key = early_bytes_key + 1;
  static constexpr unsigned keys = count_zero_key + 1;

  // Observer interface of the reference decoder.
  void on_decision(const decision& d) {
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
  static void for_each_key(const decision& d, F&& f);

  bool covered(unsigned key) const { return counts_[key] != 0; }
  void add(unsigned key) { ++counts_[key]; }

  std::vector<item> items() const;
  std::size_t missing() const;
  // Whether a key stands for a behaviour at all.
  static bool is_behaviour(unsigned key);

 private:
  std::uint64_t counts_[keys] = {};
};

template <typename F>
void tally::for_each_key(const decision& d, F&& f) {
  if (d.state == 0) f(row_entered(0));  // every context starts in row 0
  if (d.lps) {
    f(lps_in(d.state));
    if (d.next_mps != d.mps) f(flip_in(d.state));
  } else {
    f(d.shifts > 0 ? mps_doubling_in(d.state) : mps_only_in(d.state));
  }
  if (d.lps || d.shifts > 0) f(row_entered(d.next_state));
  f(context_with_mps(d.con, d.mps));
  f(context_predicting(d.con, d.predicted));
  f(doublings(d.shifts));
  if (d.load_on_last_doubling) f(load_on_last_doubling_key);
  if (d.output_byte < 2) f(early_bytes_key);
}

}  // namespace quillmarsh::reference
