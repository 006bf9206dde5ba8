/*
 * Checks a decoder's text trace against the decisions the reference decoder makes on the same
 * stream. The reference runs to the end first and its decisions are kept in a list; the text is
 * then read line by line, and each line that holds numbers is matched with the next decision in
 * that list. Reading stops at the first malformed line, surplus line or differing value, so the
 * result describes one finding, not a list of all differences.
 */
#include "trace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "diagnose.h"
#include "reference_decoder.h"

namespace quillmarsh::tester {
namespace {

// Passed to the reference decoder, which calls it back as it works; only decisions matter here, so
// reads are dropped.
struct recorder {
  std::vector<reference::decision> decisions;
  void on_decision(const reference::decision& d) { decisions.push_back(d); }
  void on_read(std::int64_t, bool) {}
};

// What separates the numbers of a line (a line may end in "\r\n").
constexpr std::string_view blanks = " \t\r";

// On a line of blanks alone the search gives npos, which min turns into the line's length, so the
// line becomes empty.
void skip_blanks(std::string_view& line) {
  line.remove_prefix(std::min(line.find_first_not_of(blanks), line.size()));
}

// Reads one number of a line, decimal or 0x hexadecimal.
bool number(std::string_view& line, std::uint64_t& v) {
  skip_blanks(line);
  const std::size_t end = std::min(line.find_first_of(blanks), line.size());
  const std::string word(line.substr(0, end));
  line.remove_prefix(end);
  // Eighteen characters hold at most 18 decimal digits, or 0x and 16 hexadecimal ones, so the
  // value always fits 64 bits.
  if (word.empty() || word.size() > 18) return false;
  const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
  char* stop = nullptr;
  v = std::strtoull(word.c_str() + (hex ? 2 : 0), &stop, hex ? 16 : 10);
  // strtoull would accept a sign and wrap a negative number, so signs are refused here; *stop must
  // be the terminator, or a word such as "12z" would pass as 12.
  return word[hex ? 2 : 0] != '-' && word[hex ? 2 : 0] != '+' && *stop == '\0';
}

std::string hex(unsigned v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", v);
  return text;
}

// Eight decisions make a byte, highest bit first: k = 10 is byte 1, bit 5.
std::string where(std::int64_t k) {
  return "the case's " + ordinal(k + 1) + " decision (byte " + std::to_string(k / 8) + ", bit " +
         std::to_string(7 - k % 8) + ")";
}

}  // namespace

trace_comparison compare_trace(std::string_view text, std::span<const std::uint8_t> stream,
                               std::int32_t count) {
  recorder rules;
  reference::decompress(stream, count, rules);
  trace_comparison c;
  std::int64_t k = 0, line_number = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    // For a last line without a newline this steps past the end of the text, which ends the loop.
    at = end + 1;
    ++line_number;
    std::string_view rest = line;
    skip_blanks(rest);
    if (rest.empty() || rest[0] == '#') continue;
    std::uint64_t v[6];
    bool ok = true;
    for (int i = 0; i < 5; ++i) ok = ok && number(rest, v[i]);
    // A sixth number, where there is one, is the bit the decision gave.
    const bool has_bit = ok && number(rest, v[5]);
    // first_difference stays -1 here, as a line that can't be read says nothing about where the
    // states part.
    if (!ok) {
      c.lines.push_back("line " + std::to_string(line_number) +
                        " of its trace is not five numbers (top val context row mps): '" +
                        std::string(line.substr(0, 80)) + "'; the trace is read no further");
      return c;
    }
    // k counts the lines matched so far, and must be checked before it indexes the decisions.
    if (k >= static_cast<std::int64_t>(rules.decisions.size())) {
      c.first_difference = k;
      c.lines.push_back("its trace has more lines than the case has decisions (" +
                        std::to_string(rules.decisions.size()) + ")");
      return c;
    }
    const reference::decision& d = rules.decisions[static_cast<std::size_t>(k)];
    const std::pair<const char*, std::pair<std::uint64_t, unsigned>> regs[] = {
        {"top", {v[0], d.top}},   {"val", {v[1], d.val}}, {"context", {v[2], d.con}},
        {"row", {v[3], d.state}}, {"mps", {v[4], d.mps}}, {"bit", {v[5], d.decoded}}};
    std::string differs, agrees;
    for (const auto& [name, pair] : regs) {
      if (name[0] == 'b' && !has_bit) continue;
      const bool hexed = name[0] == 't' || name[0] == 'v';
      // A value of 2^32 or more would be cut by the cast to unsigned, so it is shown in decimal.
      const std::string theirs = hexed && pair.first < 0x100000000
                                     ? hex(static_cast<unsigned>(pair.first))
                                     : std::to_string(pair.first);
      const std::string ours = hexed ? hex(pair.second) : std::to_string(pair.second);
      if (pair.first != pair.second) {
        c.registers.push_back(name);
        differs += std::string(differs.empty() ? "" : ", ") + name + " is " + theirs +
                   ", the rules have " + ours;
      } else {
        agrees += std::string(agrees.empty() ? "" : ", ") + name + " " + ours;
      }
    }
    if (!c.registers.empty()) {
      c.first_difference = k;
      // If the bit alone differs, the state before the decision was right and the decision itself
      // went wrong, hence "at" and not "before".
      const bool only_bit = c.registers.size() == 1 && c.registers[0] == "bit";
      c.lines.push_back("its trace first parts from the rules' " +
                        std::string(only_bit ? "at " : "before ") + where(k) + ": " + differs +
                        (agrees.empty() ? "" : " (" + agrees + " agree)"));
      // Wrong registers before decision k were left by an earlier step, so the preceding decision
      // is shown too; decision 0 has none.
      if (k > 0) {
        const reference::decision& p = rules.decisions[static_cast<std::size_t>(k - 1)];
        c.lines.push_back("  the decision before it, as the rules take it: context " +
                          std::to_string(p.con) + ", row " + std::to_string(p.state) + ", mps " +
                          std::to_string(p.mps) + ", top " + hex(p.top) + ", val " + hex(p.val) +
                          ", " + (p.lps ? "LPS" : "MPS") + ", " +
                          quantity(p.shifts, "doubling", "doublings") + "; after it top " +
                          hex(p.top_after) + ", val " + hex(p.val_after) + ", its context in row " +
                          std::to_string(p.next_state) + " with mps " + std::to_string(p.next_mps));
      }
      return c;
    }
    ++k;
  }
  if (k == 0 && !rules.decisions.empty()) {
    c.first_difference = 0;
    c.lines.push_back("its trace holds no decision (the case has " +
                      std::to_string(rules.decisions.size()) + ")");
    return c;
  }
  // The trace ended early: k is the first decision it lacks.
  if (k < static_cast<std::int64_t>(rules.decisions.size())) {
    c.first_difference = k;
    c.lines.push_back("its trace agrees with the rules' for " + std::to_string(k) + " of the " +
                      std::to_string(rules.decisions.size()) + " decisions and ends there");
    return c;
  }
  c.agrees = true;
  c.lines.push_back("its trace agrees with the rules' for all " + std::to_string(k) + " decisions");
  return c;
}

}  // namespace quillmarsh::tester
