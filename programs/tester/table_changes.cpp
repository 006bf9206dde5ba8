/*
 * Searches for a single changed entry of the evolution table that would explain wrong output. Each
 * candidate table is run through the reference decoder with an observer that compares every byte
 * as it comes out and ends the decode by an exception at the first difference, so a wrong
 * candidate costs little. A change counts only if it satisfies all the checks given. Other
 * functions here find where a change first matters in a stream and put it into words.
 */
#include "table_changes.h"

#include <algorithm>
#include <cstdio>

#include "reference_decoder.h"

namespace quillmarsh::tester {
namespace {

// Where the search gives up: beyond this many bytes before the first wrong
// one, trying every change takes seconds.
constexpr std::size_t max_first_wrong = 4096;

// Thrown by follower and caught in gives; it signals a mismatch, not an error, and does not leave
// this file.
struct went_wrong {};

// Follows the output and stops the decode at the first byte that differs
// from the target.
struct follower {
  std::span<const std::uint8_t> target;
  std::size_t at = 0;
  void on_decision(const reference::decision&) {}
  // The index needs no check of its own, because gives asks the decoder for exactly target.size()
  // bytes.
  void on_byte(std::uint8_t b) {
    if (target[at++] != b) throw went_wrong{};
  }
  void on_read(std::int64_t, bool) {}
};

template <typename Rules>
bool gives(const table_check& c, const reference::table& t, const Rules& rules = {}) {
  follower f{c.target};
  try {
    reference::decompress(c.stream, static_cast<std::int32_t>(c.target.size()), f, t, rules);
  } catch (const went_wrong&) {
    return false;
  }
  return true;
}

}  // namespace

bool reproduces(const table_check& c, const reference::table& t,
                const reference::misreading& rules) {
  return gives(c, t, rules);
}

// Returns nothing when a check first goes wrong too late to search, as opposed to an empty list,
// which means that no change fits. Index 4096 is still searched, 4097 is not. Needs at least one
// check: with none, every change would count as a match.
std::optional<std::vector<table_change>> matching_table_changes(
    std::span<const table_check> checks) {
  for (const auto& c : checks) {
    const auto ours = reference::decompress(c.stream, static_cast<std::int32_t>(c.target.size()));
    const auto wrong = std::mismatch(ours.out.begin(), ours.out.end(), c.target.begin()).first;
    if (wrong - ours.out.begin() > static_cast<std::ptrdiff_t>(max_first_wrong))
      return std::nullopt;
  }
  std::vector<table_change> found;
  // A working copy: each entry is put back after its values are tried, so a candidate differs from
  // the real table in one place only.
  reference::table t = detail::evolution_table;
  for (unsigned row = 0; row < t.size(); ++row) {
    for (unsigned field = 0; field < 4; ++field) {
      std::uint8_t* entry = field == 0   ? &t[row].prob
                            : field == 1 ? &t[row].next_lps
                            : field == 2 ? &t[row].next_mps
                                         : &t[row].swap_mps;
      const std::uint8_t was = *entry;
      const unsigned values = field == 0 ? 256 : field == 3 ? 2 : 53;
      for (unsigned value = field == 0 ? 1 : 0; value < values; ++value) {
        if (value == was) continue;
        *entry = static_cast<std::uint8_t>(value);
        // Stops at the first check that fails, so putting the shortest case first spares decoding
        // the longer ones.
        if (std::all_of(checks.begin(), checks.end(),
                        [&](const table_check& c) { return gives<reference::faithful>(c, t); }))
          found.push_back({row, field, value, was});
      }
      *entry = was;
    }
  }
  return found;
}

// Decodes with the unchanged table and returns the index, from 0, of the first decision that
// consults the changed entry, or -1 if none does.
std::int64_t first_use(std::span<const std::uint8_t> stream, std::int32_t count,
                       const table_change& c) {
  struct finder {
    const table_change& c;
    std::int64_t at = 0, found = -1;
    void on_decision(const reference::decision& d) {
      // Being in the row is enough to use prob; next_mps matters only after an MPS that shifted,
      // next_lps and swap_mps only after an LPS.
      const bool uses =
          d.state == c.row && (c.field == 0 || (c.field == 2 ? !d.lps && d.shifts > 0 : d.lps));
      if (uses && found < 0) found = at;
      ++at;
    }
    void on_read(std::int64_t, bool) {}
  } f{c};
  reference::decompress(stream, count, f);
  return f.found;
}

// For example, row 5, field 1, value 7 and was 6 give "row 5: after an LPS row 7, not 6".
std::string describe(const table_change& c) {
  static const char* const names[] = {"prob", "after an LPS row",
                                      "after an MPS with a doubling row", "an LPS flips mps:"};
  std::string s = "row " + std::to_string(c.row) + ": " + names[c.field] + " ";
  if (c.field == 3) return s + (c.value ? "yes" : "no") + ", not " + (c.was ? "yes" : "no");
  if (c.field == 0) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%02X, not 0x%02X", c.value, c.was);
    return s + text;
  }
  return s + std::to_string(c.value) + ", not " + std::to_string(c.was);
}

}  // namespace quillmarsh::tester
