// Checks the evolution table against properties that any transcription error
// in its 53 rows would break.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "evolution_table.h"

namespace {

using quillmarsh::detail::evolution_table;

TEST(EvolutionTable, FlipRowsAreTheFiveWidest) {
  std::vector<unsigned> flips, probs;
  for (unsigned s = 0; s < evolution_table.size(); ++s)
    if (evolution_table[s].swap_mps) {
      flips.push_back(s);
      probs.push_back(evolution_table[s].prob);
    }
  EXPECT_EQ(flips, (std::vector<unsigned>{0, 6, 19, 39, 47}));
  EXPECT_EQ(probs, (std::vector<unsigned>{0x5A, 0x5A, 0x5A, 0x58, 0x56}));
}

// Following next_mps from each flip row walks one chain of consecutive rows
// and then leaves it for the named row.
TEST(EvolutionTable, MpsChains) {
  struct chain {
    unsigned first, last, exit;
  };
  for (const chain c : {chain{0, 5, 5}, {6, 18, 5}, {19, 38, 5}, {39, 46, 24}, {47, 52, 43}}) {
    for (unsigned s = c.first; s < c.last; ++s) EXPECT_EQ(evolution_table[s].next_mps, s + 1);
    EXPECT_EQ(evolution_table[c.last].next_mps, c.exit) << "row " << c.last;
  }
}

TEST(EvolutionTable, LpsSuccessors) {
  EXPECT_EQ(evolution_table[39].next_lps, 39);
  EXPECT_EQ(evolution_table[47].next_lps, 47);
  for (unsigned s : {0u, 6u, 19u})
    EXPECT_EQ(evolution_table[s].next_lps, evolution_table[s].next_mps);
}

TEST(EvolutionTable, EveryRowReachableAndRowZeroNeverReentered) {
  std::set<unsigned> seen{0};
  std::vector<unsigned> todo{0};
  while (!todo.empty()) {
    const auto& row = evolution_table[todo.back()];
    todo.pop_back();
    for (unsigned next : {unsigned{row.next_lps}, unsigned{row.next_mps}}) {
      EXPECT_NE(next, 0u);
      if (seen.insert(next).second) todo.push_back(next);
    }
  }
  EXPECT_EQ(seen.size(), evolution_table.size());
}

}  // namespace
