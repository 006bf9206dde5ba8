/*
 * Explains a failed case by decoding a stream again with the reference decoder and describing the
 * decisions around the failure. Eight decisions make a byte, highest bit first, so a byte and a
 * bit together give a decision's index. `trace` gathers the decisions up to such an index and
 * notes which behaviours each is the first to exercise. For a wrong bit, the last decision is
 * spelled out and followed by a table of those before it; for a stop, where the bit is not known,
 * the new behaviours of the whole byte are listed. `registers` selects the wording for a decoder,
 * with val shown, or for an encoder's stream, without it.
 */
#include "diagnose.h"

#include <bitset>
#include <cstdio>

#include "tally.h"

namespace quillmarsh::tester {
namespace {

using detail::evolution_table;
using reference::tally;

std::string hex(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", v & 0xFF);
  return text;
}

// Every decision of the first `count` bytes, and for each whether its
// doublings read past the end of the stream.
struct recorder {
  // The two vectors grow together, one entry a decision, so one index serves both.
  std::vector<reference::decision> decisions;
  std::vector<bool> past_end;
  // Set by reads past the end since the last decision was reported, and charged to the next one
  // reported. A read that belongs to a decision must therefore arrive before that decision does.
  bool pending = false;
  void on_decision(const reference::decision& d) {
    decisions.push_back(d);
    past_end.push_back(pending);
    pending = false;
  }
  void on_read(std::int64_t, bool past) { pending = pending || past; }
};

// The decisions of the case up to and including `last`, as the plain
// decoder traces them, with what each exercises first.
std::vector<decision_view> trace(std::span<const std::uint8_t> stream, std::int64_t last) {
  // The decoder works in whole bytes, so the count is rounded up: for `last` = 20 it is 3, which
  // gives 24 decisions, and the loop below keeps the first 21.
  recorder r;
  const auto count = static_cast<std::int32_t>(last / 8 + 1);
  reference::decompress(stream, count, r);

  // One bit for each behaviour already met in this case; a decision is credited with a key only if
  // no earlier one set it. Reading past the end is followed by a flag of its own, as it comes from
  // the recorder and not from the decision's keys.
  std::bitset<tally::keys> seen;
  bool read_past_end = false;
  std::vector<decision_view> views;
  for (std::int64_t k = 0; k <= last && k < static_cast<std::int64_t>(r.decisions.size()); ++k) {
    decision_view v;
    v.index = k;
    v.d = r.decisions[static_cast<std::size_t>(k)];
    tally::for_each_key(v.d, [&](unsigned key) {
      if (!seen[key]) v.first_time.push_back(behaviour_name(key));
      seen[key] = true;
    });
    if (r.past_end[static_cast<std::size_t>(k)] && !read_past_end)
      v.first_time.push_back(behaviour_name(tally::past_end_key));
    read_past_end = read_past_end || r.past_end[static_cast<std::size_t>(k)];
    views.push_back(std::move(v));
  }
  return views;
}

// Where the context sits in its half-byte's tree, in words.
std::string context_text(unsigned con) {
  // Each half-byte has 15 contexts: 1 for its first bit, then 2, 4 and 8. Context 20 is in the
  // lower half with c = 5, so depth is 2 and this is the 3rd bit. Its difference bits are 5 - 3 =
  // 2, binary 10, which reads "differs, same" from the oldest on.
  const bool lower = con >= 15;
  const unsigned c = con % 15;
  const unsigned depth = c == 0 ? 0 : c < 3 ? 1 : c < 7 ? 2 : 3;
  std::string s = "context " + std::to_string(con) + ": " + (lower ? "lower" : "upper") +
                  " half-byte, its " + ordinal(depth + 1) + " bit";
  if (depth == 0) return s + ", so no earlier bit of the half-byte counts";
  // Bit j of the difference bits is whether the bit j + 1 steps back
  // differed from its counterpart two bytes before.
  const unsigned diffs = c - ((1u << depth) - 1);
  s += "; its earlier bits against those two bytes back, oldest first:";
  for (unsigned j = depth; j-- > 0;)
    s += std::string((diffs >> j) & 1 ? " differs" : " same") + (j ? "," : "");
  return s;
}

// Puts one decision into words in the order it happens: context, table row, prediction, split,
// doublings, and the context's move.
std::vector<std::string> describe(const reference::decision& d, bool registers) {
  // The row's entries as the table has them; what the decision did with
  // them is the trace's.
  const auto& row = evolution_table[d.state];
  // The prediction is the earlier bit XORed with mps, so a second XOR with mps gets the earlier
  // bit back: predicted 1 with mps 1 means it was 0.
  const unsigned earlier = d.predicted ^ d.mps;
  const char* outcome = d.lps ? "LPS" : "MPS";
  std::vector<std::string> out;
  out.push_back("  " + context_text(d.con));
  out.push_back("  row " + std::to_string(d.state) + ": prob " + hex(d.prob) +
                "; after an LPS row " + std::to_string(row.next_lps) +
                ", after an MPS with a doubling row " + std::to_string(row.next_mps) +
                (row.swap_mps ? "; an LPS here flips mps" : "; an LPS here leaves mps alone"));
  out.push_back("  mps " + std::to_string(d.mps) + " and the bit two bytes earlier " +
                std::to_string(earlier) + (d.output_byte < 2 ? " (no such byte: 0)" : "") +
                ": the context predicts " + std::to_string(d.predicted));
  if (registers) {
    out.push_back("  top " + hex(d.top) + ", val " + hex(d.val) + ": val " +
                  (d.lps ? "> top - prob = " : "<= top - prob = ") + hex(d.mps_top) + ", so the " +
                  outcome + ": the bit is " + std::to_string(d.decoded));
  } else {
    out.push_back("  top " + hex(d.top) +
                  ": the MPS takes code values up to top - prob = " + hex(d.mps_top) +
                  "; this bit is the " + outcome + ", " + std::to_string(d.decoded));
  }
  std::string after = "  the split leaves top " + hex(d.top_split);
  if (registers) after += ", val " + hex(d.val_split);
  after += "; " + quantity(d.shifts, "doubling", "doublings");
  // Without a doubling, the values after the split are the final ones and are not repeated.
  if (d.shifts > 0) {
    after += ": top " + hex(d.top_after);
    if (registers) after += ", val " + hex(d.val_after);
  }
  // A negative `loaded` means that no input byte was loaded during this decision.
  if (d.loaded >= 0)
    after += std::string("; ") + (d.load_on_last_doubling ? "the last doubling" : "a doubling") +
             " used up the pending input byte and loaded stream position " +
             std::to_string(d.loaded);
  out.push_back(after);
  std::string moves = d.next_state == d.state
                          ? "  the context stays in row " + std::to_string(d.next_state)
                          : "  the context moves to row " + std::to_string(d.next_state);
  // Tested apart from the row, as the row and mps are separate parts of the context's state.
  if (d.next_mps != d.mps) moves += " and its mps flips to " + std::to_string(d.next_mps);
  out.push_back(moves);
  return out;
}

// The decisions up to the wrong one, the last `shown` of them, one line
// each, the wrong one marked; then what the context used there went
// through before it.
void decision_table(const std::vector<decision_view>& views, bool registers, int their_bit,
                    std::vector<std::string>& lines) {
  // With 100 views, `from` is 36 and the rows printed are decisions 37 to 100. `views` must not be
  // empty, since its last entry is taken as the wrong decision.
  constexpr std::size_t shown = 64;
  const std::size_t from = views.size() > shown ? views.size() - shown : 0;
  const reference::decision& last = views.back().d;
  lines.push_back(
      "the decisions of the case up to it" +
      (from > 0
           ? " (the last " + std::to_string(shown) + " of " + std::to_string(views.size()) + ")"
           : std::string()) +
      ", as the rules take them; * marks those of context " + std::to_string(last.con) + ":");
  lines.push_back(
      "   decision  byte bit  con row prob mps pred  top  val outcome decoded doublings");
  for (std::size_t i = from; i < views.size(); ++i) {
    const reference::decision& d = views[i].d;
    const bool wrong = i + 1 == views.size();
    char text[160];
    // The placeholder is as wide as a value such as 0x3F, so the columns stay in line without
    // registers.
    char val[8] = "  --";
    if (registers) std::snprintf(val, sizeof val, "0x%02X", d.val & 0xFF);
    // Indexes count from 0 but are printed from 1. `d.bit` counts from the top of the byte, so 7 -
    // d.bit gives the usual bit number, with 7 the highest.
    std::snprintf(text, sizeof text,
                  " %c%c%8lld %5lld %3u %4u %3u 0x%02X %3u %4u 0x%02X %s     %s %7u %9u",
                  wrong ? '>' : ' ', d.con == last.con ? '*' : ' ',
                  static_cast<long long>(views[i].index + 1), static_cast<long long>(d.output_byte),
                  7 - d.bit, d.con, d.state, d.prob, d.mps, d.predicted, d.top & 0xFF, val,
                  d.lps ? "LPS" : "MPS", d.decoded, d.shifts);
    std::string line = text;
    // A negative `their_bit` leaves the note out.
    if (wrong && their_bit >= 0)
      line +=
          "   <- wrong: " +
          std::string(registers ? "the decoder under test gives " : "the encoder's stream gives ") +
          std::to_string(their_bit);
    lines.push_back(line);
  }
  // The context's own history, over the whole case.
  std::vector<const reference::decision*> before;
  // Searches all the views, not just the rows printed, and leaves out the wrong decision itself.
  for (std::size_t i = 0; i + 1 < views.size(); ++i)
    if (views[i].d.con == last.con) before.push_back(&views[i].d);
  if (before.empty()) {
    lines.push_back("context " + std::to_string(last.con) +
                    " is used here for the first time: row 0, mps 0");
    return;
  }
  std::string h = "context " + std::to_string(last.con) + " before it: row 0, mps 0 at the start";
  // Only the last 8 uses are written out. After 11 earlier uses, `skip` is 3 and the line says "3
  // decisions, then" before going on.
  const std::size_t skip = before.size() > 8 ? before.size() - 8 : 0;
  if (skip) h += ", " + std::to_string(skip) + " decisions, then";
  for (std::size_t i = skip; i < before.size(); ++i) {
    const reference::decision& d = *before[i];
    h += "; byte " + std::to_string(d.output_byte) + " bit " + std::to_string(7 - d.bit) + " " +
         (d.lps ? "LPS" : "MPS") + " -> row " + std::to_string(d.next_state) + ", mps " +
         std::to_string(d.next_mps);
  }
  lines.push_back(h);
}

}  // namespace

// Numbers ending in 11, 12 and 13 take "th" despite their last digit: 1st, 11th, 21st, 112th.
std::string ordinal(std::int64_t n) {
  const char* suffix = n % 10 == 1 && n % 100 != 11   ? "st"
                       : n % 10 == 2 && n % 100 != 12 ? "nd"
                       : n % 10 == 3 && n % 100 != 13 ? "rd"
                                                      : "th";
  return std::to_string(n) + suffix;
}

std::string behaviour_name(unsigned key) {
  // The coverage tool's own names: a tally with only this key counted names
  // exactly one item.
  static const std::vector<std::string> names = [] {
    // Built on the first call and kept, as it makes a tally for each behaviour. Keys that are not
    // behaviours keep an empty name, and a key out of range gets one too.
    std::vector<std::string> n(tally::keys);
    for (unsigned k = 0; k < tally::keys; ++k) {
      if (!tally::is_behaviour(k)) continue;
      tally t;
      t.add(k);
      for (const auto& i : t.items())
        if (i.count) n[k] = i.group + (i.name.empty() ? "" : " " + i.name);
    }
    return n;
  }();
  return key < names.size() ? names[key] : std::string();
}

// `stream` must be one that decodes to `expected`, because the bit traced from it is reported as
// the right one. Gives nothing when the byte lies outside either buffer or the two bytes agree
// there.
std::optional<diagnosis> diagnose_wrong_bit(std::span<const std::uint8_t> stream,
                                            std::span<const std::uint8_t> expected,
                                            std::span<const std::uint8_t> produced,
                                            std::int64_t first_wrong, bool registers) {
  const auto at = static_cast<std::size_t>(first_wrong);
  if (first_wrong < 0 || at >= expected.size() || at >= produced.size()) return std::nullopt;
  const unsigned diff = expected[at] ^ produced[at];
  if (diff == 0) return std::nullopt;
  diagnosis g;
  g.byte = first_wrong;
  // The highest differing bit is the one decoded first; those below it may be wrong merely as a
  // result. Expected 0x5A against 0x52 differs by 0x08, so the bit is 3, and in byte 2 the
  // decision is 8 * 2 + 4 = 20. The check for zero above is what lets this loop end.
  g.bit = 7;
  while (!((diff >> g.bit) & 1)) --g.bit;
  g.their_bit = (produced[at] >> g.bit) & 1;
  const std::int64_t k = 8 * first_wrong + (7 - g.bit);
  // The trace ends at the wrong decision, so its last view is the one to explain.
  const auto views = trace(stream, k);
  if (views.empty()) return std::nullopt;
  const decision_view& v = views.back();
  g.decisions.push_back(v);

  g.lines.push_back("first wrong bit: byte " + std::to_string(g.byte) + ", bit " +
                    std::to_string(g.bit) + " (" + hex(1u << g.bit) + "), the byte's " +
                    ordinal(8 - g.bit) + " decision, the case's " + ordinal(k + 1));
  g.lines.push_back(registers ? "  the decoder under test gives " + std::to_string(g.their_bit) +
                                    ", the rules give " + std::to_string(v.d.decoded)
                              : "  the encoder's stream decodes to " + std::to_string(g.their_bit) +
                                    " there, the input has " + std::to_string(v.d.decoded));
  g.lines.push_back("the decision there, as the rules take it:");
  for (auto& line : describe(v.d, registers)) g.lines.push_back(std::move(line));
  if (v.first_time.empty()) {
    g.lines.push_back("it exercises nothing that an earlier decision of the case did not");
  } else {
    g.lines.push_back("first exercised by this decision (no earlier one of the case did):");
    for (const auto& name : v.first_time) g.lines.push_back("  " + name);
  }
  decision_table(views, registers, g.their_bit, g.lines);
  if (registers)
    g.lines.push_back(
        "where a decoder takes this decision as above, compare its top, val and the context's "
        "row and mps before it: an earlier decision can leave them wrong without a wrong bit");
  return g;
}

// `reached` is the number of leading bytes that were right, and so also the index of the byte
// being decoded. A negative value gives a diagnosis without lines.
diagnosis diagnose_stop(std::span<const std::uint8_t> stream,
                        std::span<const std::uint8_t> expected, std::int64_t reached) {
  diagnosis g;
  g.byte = reached;
  const auto n = static_cast<std::int64_t>(expected.size());
  if (reached < 0) return g;
  if (reached >= n) {
    g.lines.push_back("every byte of dst was right when it stopped");
    return g;
  }
  g.lines.push_back(
      "it stopped while decoding byte " + std::to_string(reached) +
      (reached > 0 ? " (bytes 0 to " + std::to_string(reached - 1) + " were right)" : ""));
  // Traces to the end of the byte, as any of its eight decisions may be where it stopped. For
  // `reached` = 2 that is up to decision 23, and the loop keeps those from 16 on that exercise
  // something new. The earlier ones must still be traced, or old behaviours would look new.
  const auto views = trace(stream, 8 * reached + 7);
  for (const auto& v : views) {
    if (v.index < 8 * reached || v.first_time.empty()) continue;
    g.decisions.push_back(v);
  }
  if (g.decisions.empty()) {
    g.lines.push_back("that byte's decisions exercise nothing that earlier ones did not");
    return g;
  }
  g.lines.push_back(
      "what that byte's decisions exercise first (no earlier decision of the case did):");
  for (const auto& v : g.decisions) {
    std::string line = "  bit " + std::to_string(7 - v.d.bit) + " (context " +
                       std::to_string(v.d.con) + ", row " + std::to_string(v.d.state) + ", " +
                       (v.d.lps ? "LPS" : "MPS") + ", " +
                       quantity(v.d.shifts, "doubling", "doublings") + "):";
    for (std::size_t i = 0; i < v.first_time.size(); ++i)
      line += (i ? "; " : " ") + v.first_time[i];
    g.lines.push_back(line);
  }
  return g;
}

}  // namespace quillmarsh::tester
