// Coding with known outcomes. Where every coded bit is known in advance (the
// encoder's input, the bytes a stream is checked against), so is every
// decision's context and whether it is the LPS. What is left of a decision is
// how it narrows the interval, and that depends only on the range before it,
// the context's prob and the outcome. These tables make that one load: the
// range less 128 indexes a column of 128 steps chosen by prob and outcome,
// and each step gives the range after the decision (less 128 again) and the
// doublings it took. A context and the bit it codes select the column through
// one pointer, so nothing but that load lies on the chain from one decision's
// range to the next.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "model.h"

namespace quillmarsh::detail {

// One decision's effect on the interval.
struct range_step {
  std::uint8_t next;       // range after the decision and its doublings, less 128
  std::uint8_t doublings;  // 0 to max_doublings
};

using range_column = std::array<range_step, full_range - min_range>;

// A context entry and the bit it codes, as one number: 2 * entry index + bit.
// The bit is the coded difference bit, so the decision is the LPS where it
// differs from the entry's mps.
inline constexpr unsigned outcome_count = 2 * entry_count;

constexpr unsigned outcome(unsigned index, unsigned bit) {
  return 2 * index + bit;
}
constexpr unsigned outcome_lps(unsigned key) {
  return (key ^ key >> 1) & 1;
}
constexpr unsigned outcome_prob(unsigned key) {
  return evolution_table[key / 4].prob;
}

// Values each listed once, in order of first appearance.
template <typename T, std::size_t capacity>
struct distinct_list {
  std::array<T, capacity> value{};
  unsigned size = 0;
  constexpr unsigned find(T v) const {
    for (unsigned i = 0; i < size; ++i)
      if (value[i] == v) return i;
    return size;
  }
  constexpr void add(T v) {
    if (find(v) == size) value[size++] = v;
  }
};

// The probs the table uses.
using prob_list = distinct_list<unsigned, evolution_table.size()>;

constexpr prob_list make_prob_list() {
  prob_list l;
  for (const evolution_row& row : evolution_table) l.add(row.prob);
  return l;
}

inline constexpr prob_list distinct_probs = make_prob_list();

// Columns for the MPS of each distinct prob, then for its LPS. The LPS leaves
// range = prob whatever the range was, so its column holds one step 128 times:
// the load stays the same for both outcomes and no selection is needed.
struct known_outcome_tables {
  std::array<range_column, 2 * distinct_probs.size> columns{};
  std::array<std::uint16_t, outcome_count> column_index{};  // each outcome's column
  // The context entry after the decision, by the doublings it took: an LPS
  // always moves on, an MPS only where it doubled.
  std::array<std::array<std::uint8_t, max_doublings + 1>, outcome_count> successor{};
};

constexpr known_outcome_tables make_known_outcome_tables() {
  known_outcome_tables t;
  for (unsigned i = 0; i < distinct_probs.size; ++i) {
    const unsigned prob = distinct_probs.value[i];
    for (unsigned range = min_range; range < full_range; ++range) {
      const unsigned split = range - prob;
      const unsigned s = doublings(split);
      t.columns[i][range - min_range] = {static_cast<std::uint8_t>((split << s) - min_range),
                                         static_cast<std::uint8_t>(s)};
      const unsigned l = doublings(prob);
      t.columns[distinct_probs.size + i][range - min_range] = {
          static_cast<std::uint8_t>((prob << l) - min_range), static_cast<std::uint8_t>(l)};
    }
  }
  for (unsigned key = 0; key < outcome_count; ++key) {
    const unsigned index = key / 2;
    const unsigned lps = outcome_lps(key);
    const context c = make_context(index);
    t.column_index[key] = static_cast<std::uint16_t>(distinct_probs.find(outcome_prob(key)) +
                                                     (lps ? distinct_probs.size : 0));
    for (unsigned s = 0; s <= max_doublings; ++s) {
      const unsigned next = lps ? detail::index(after_lps(c))
                            : s ? detail::index(after_mps(c))
                                : index;
      t.successor[key][s] = static_cast<std::uint8_t>(next);
    }
  }
  return t;
}

inline constexpr known_outcome_tables known_outcomes = make_known_outcome_tables();

// The column of each outcome, as a pointer: an index would put an add on the
// chain.
constexpr std::array<const range_step*, outcome_count> make_column_pointers() {
  std::array<const range_step*, outcome_count> p{};
  for (unsigned key = 0; key < outcome_count; ++key)
    p[key] = known_outcomes.columns[known_outcomes.column_index[key]].data();
  return p;
}

inline constexpr std::array<const range_step*, outcome_count> column_of = make_column_pointers();

// The tables against the coding rule written out plainly: the MPS keeps the
// lower range - prob values, the LPS the upper prob, and the interval doubles
// until it holds 128 or more.
constexpr bool known_outcomes_agree_with_the_model() {
  for (unsigned index = 0; index < entry_count; ++index) {
    const context c = make_context(index);
    for (unsigned bit = 0; bit < 2; ++bit) {
      const unsigned key = outcome(index, bit);
      const bool lps = bit != mps(c);
      for (unsigned range = min_range; range < full_range; ++range) {
        unsigned r = lps ? prob(c) : range - prob(c), s = 0;
        for (; r < min_range; r *= 2) ++s;
        const range_step step = column_of[key][range - min_range];
        if (step.next + min_range != r || step.doublings != s) return false;
        const unsigned next = lps ? after_lps(c) : s ? after_mps(c) : c;
        if (known_outcomes.successor[key][s] != detail::index(static_cast<context>(next)))
          return false;
      }
    }
  }
  return true;
}
static_assert(known_outcomes_agree_with_the_model());

}  // namespace quillmarsh::detail
