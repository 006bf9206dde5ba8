// The shipped conformance pairs must pass, exercise every behaviour the
// coverage tool counts, stay what their generator makes, and tell a decoder
// with any corrupted evolution-table entry from a correct one.
#include <gtest/gtest.h>

#include <filesystem>

#include "process.h"
#include "reference_decoder.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using quillmarsh::test::read_file;
using quillmarsh::test::run;

const fs::path set = fs::path(QUILLMARSH_SOURCE_DIR) / "examples" / "conformance";

std::vector<std::string> pairs() {
  std::vector<std::string> bases;
  for (const auto& e : fs::directory_iterator(set))
    if (e.path().extension() == ".uncompressed") bases.push_back((set / e.path().stem()).string());
  std::sort(bases.begin(), bases.end());
  return bases;
}

TEST(Conformance, EveryPairPasses) {
  ASSERT_GE(pairs().size(), 4u);
  for (const auto& base : pairs()) {
    const auto r = run({QUILLMARSH_EXE, base});
    EXPECT_EQ(r.status, 0) << base;
    EXPECT_TRUE(r.out.ends_with("Success! No mismatches.\n")) << base << "\n" << r.out;
  }
}

TEST(Conformance, SetExercisesEveryBehaviour) {
  const auto r = run({QUILLMARSH_COVERAGE_EXE, set.string()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with("every behaviour exercised\n")) << r.out;

  // Without the empty pair, count 0 alone is missing: one behaviour, said so.
  const auto one_short = run({QUILLMARSH_COVERAGE_EXE, (set / "steered").string()});
  EXPECT_EQ(one_short.status, 1);
  EXPECT_TRUE(
      one_short.out.ends_with("count 0                                          0/1  missing: -\n"
                              "1 behaviour not exercised\n"))
      << one_short.out;
}

// An unreadable pair is named with the file and the reason, a name that is
// no pair is said to be none, and a tally of nothing is not printed.
TEST(Conformance, CoverageNamesAnUnreadablePair) {
  const quillmarsh::test::scratch_dir dir;
  dir.write("half.uncompressed", {1, 2, 3});
  const auto r = run({QUILLMARSH_COVERAGE_EXE, dir / "half", dir / "none"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quillmarsh-coverage: " + (dir / "none") + ": no such pair or folder\n" +
                       "quillmarsh-coverage: " + (dir / "half.compressed") +
                       ": No such file or directory\n");
}

// The output folder is made when missing, however deep.
TEST(Conformance, GeneratorReproducesTheSet) {
  const quillmarsh::test::scratch_dir scratch;
  const std::string dir = scratch / "new/folder";
  ASSERT_EQ(run({QUILLMARSH_CONFORMANCE_EXE, dir}).status, 0);
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_EQ(read_file(e.path()), read_file(set / e.path().filename())) << e.path().filename();
    ++files;
  }
  EXPECT_EQ(files, 2 * pairs().size());
}

// Every field of every row, changed: some pair must come out differently.
TEST(Conformance, CatchesEveryCorruptedTableEntry) {
  struct pair_data {
    std::vector<std::uint8_t> stream, expected;
  };
  std::vector<pair_data> data;
  for (const auto& base : pairs())
    data.push_back({read_file(base + ".compressed"), read_file(base + ".uncompressed")});

  auto caught = [&](const quillmarsh::reference::table& broken) {
    for (const auto& p : data) {
      quillmarsh::reference::no_observer none;
      if (quillmarsh::reference::decompress(p.stream, static_cast<std::int32_t>(p.expected.size()),
                                            none, broken)
              .out != p.expected)
        return true;
    }
    return false;
  };
  for (unsigned row = 0; row < 53; ++row) {
    for (unsigned field = 0; field < 4; ++field) {
      quillmarsh::reference::table broken = quillmarsh::detail::evolution_table;
      auto& r = broken[row];
      switch (field) {
        case 0:
          r.prob = static_cast<std::uint8_t>(r.prob == 90 ? 89 : r.prob + 1);
          break;
        case 1:
          r.next_lps = static_cast<std::uint8_t>((r.next_lps + 1) % 53);
          break;
        case 2:
          r.next_mps = static_cast<std::uint8_t>((r.next_mps + 1) % 53);
          break;
        default:
          r.swap_mps ^= 1;
          break;
      }
      EXPECT_TRUE(caught(broken)) << "row " << row << ", field " << field;
    }
  }
}

}  // namespace
