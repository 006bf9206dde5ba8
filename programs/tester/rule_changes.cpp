/*
 * Holds a table of decoder mistakes and searches it for those that explain a set of checks. Each
 * entry is a name, a sentence and a captureless lambda that sets fields of a `misreading`; the
 * search starts from a default `misreading`, applies one entry or two, and asks `reproduces` about
 * the checks. Single entries are tried first, and pairs only when no single one fits. Results are
 * pointers into the constant table, and their ids and descriptions are put together only when
 * asked for.
 */
#include "rule_changes.h"

#include <algorithm>

namespace quillmarsh::tester {
namespace {

using reference::flip_rule;
using reference::history_source;
using reference::misreading;

// Ids are part of the interface (JSON, the manual page): add, never rename.
// A misreading that only renames contexts (their history bits in the other
// order, the lower half-byte's from 16) is no fault: every context starts
// alike, so the outputs are the rules' own.
const rule_change catalogue[] = {
    {"start-swapped", "val primed from stream byte 1 and in_byte from byte 0, not the other way",
     [](misreading& m) { m.start_swapped = true; }},
    {"start-one-byte",
     "only stream byte 0 read at the start: in_byte starts empty, byte 1 comes after 8 doublings",
     [](misreading& m) { m.start_one_byte = true; }},
    {"start-reread-byte-1",
     "the first input byte loaded after the start is stream byte 1 again, not byte 2",
     [](misreading& m) { m.start_reread = true; }},
    {"context-lps-only", "contexts chosen by lps_history alone, not by mps_history XOR lps_history",
     [](misreading& m) { m.history = history_source::lps_only; }},
    {"context-mps-only", "contexts chosen by mps_history alone, not by mps_history XOR lps_history",
     [](misreading& m) { m.history = history_source::mps_only; }},
    {"context-decoded-bits",
     "contexts chosen by the bits decoded, not by whether each differed from the bit two bytes "
     "earlier",
     [](misreading& m) { m.history = history_source::decoded; }},
    {"context-no-offset", "the lower half-byte uses contexts 0 to 14 again: 15 is not added",
     [](misreading& m) { m.lower_offset = false; }},
    {"predict-one-byte-back",
     "predicted from the bit one byte earlier (bit 7 of out_bits), not two bytes earlier (bit 15)",
     [](misreading& m) { m.earlier_bit = 7; }},
    {"predict-bit-16", "predicted from bit 16 of out_bits, not bit 15",
     [](misreading& m) { m.earlier_bit = 16; }},
    {"predict-after-shift",
     "predicted from bit 15 of out_bits after the new bit is shifted in (bit 14 before it)",
     [](misreading& m) { m.earlier_bit = 14; }},
    {"predict-mps-only",
     "the predicted bit is the context's mps, not mps XOR the bit two bytes earlier",
     [](misreading& m) { m.predict_mps = true; }},
    {"split-strict", "the MPS taken where val < top - prob, not val <= top - prob",
     [](misreading& m) { m.split_strict = true; }},
    {"split-lps-low",
     "the LPS takes the lowest prob code values and the MPS the rest, not the other way",
     [](misreading& m) { m.split_lps_low = true; }},
    {"split-lps-no-plus-one", "an LPS subtracts top - prob from val, without the + 1",
     [](misreading& m) { m.lps_no_plus_one = true; }},
    {"split-lps-minus-one", "an LPS subtracts top - prob - 1 from val, not top - prob + 1",
     [](misreading& m) { m.lps_minus_one = true; }},
    {"split-lps-new-top",
     "the LPS subtraction val - (top - prob + 1) uses the new top, prob - 1, not the old",
     [](misreading& m) { m.lps_new_top = true; }},
    {"split-mps-top-less-one", "after an MPS top becomes top - prob - 1, not top - prob",
     [](misreading& m) { m.mps_top_less_one = true; }},
    {"split-lps-top-prob", "after an LPS top becomes prob, not prob - 1",
     [](misreading& m) { m.lps_top_prob = true; }},
    {"renorm-at-7f", "doublings go on while top <= 0x7F, not while top < 0x7F",
     [](misreading& m) { m.renorm_below_80 = true; }},
    {"renorm-once", "at most one doubling a decision: if top < 0x7F, not while",
     [](misreading& m) { m.renorm_once = true; }},
    {"renorm-top-no-plus-one", "a doubling makes top 2 x top, without the + 1",
     [](misreading& m) { m.double_no_plus_one = true; }},
    {"input-lsb-first", "input bits taken from in_byte least significant first, not bit 7 first",
     [](misreading& m) { m.input_lsb_first = true; }},
    {"input-unmasked",
     "in_byte shifted without being kept to 8 bits, so its bits above bit 7 reach val",
     [](misreading& m) { m.input_unmasked = true; }},
    {"input-seven-bits", "a loaded input byte gives 7 bits before the next is loaded, not 8",
     [](misreading& m) { m.byte_bits = 7; }},
    {"input-nine-bits",
     "a loaded input byte gives its 8 bits and then a 0 before the next is loaded",
     [](misreading& m) { m.byte_bits = 9; }},
    {"input-load-early",
     "the next input byte loaded before the 8th bit of one is used, so every byte gives 7 bits",
     [](misreading& m) { m.first_byte_bits = m.byte_bits = 7; }},
    {"history-predicted",
     "the predicted bit shifted into mps_history, not the context's mps before the decision",
     [](misreading& m) { m.mps_history_predicted = true; }},
    {"history-after-flip",
     "the context's mps shifted into mps_history after an LPS flipped it, not before",
     [](misreading& m) { m.mps_history_flipped = true; }},
    {"history-lps-decoded",
     "the decoded bit shifted into lps_history, not whether the decision was the LPS",
     [](misreading& m) { m.lps_history_decoded = true; }},
    {"flip-never", "an LPS never flips mps", [](misreading& m) { m.flip = flip_rule::never; }},
    {"flip-every-lps", "every LPS flips mps, whatever the row's swap_mps",
     [](misreading& m) { m.flip = flip_rule::every_lps; }},
    {"flip-new-row",
     "the flip read from the swap_mps of the row the context moves to, not of the row it was in",
     [](misreading& m) { m.flip = flip_rule::by_new_row; }},
    {"state-next-mps-always",
     "every MPS moves the context to next_mps, also one without a doubling",
     [](misreading& m) { m.next_mps_always = true; }},
    {"state-rows-swapped", "an LPS moves to next_mps and an MPS with a doubling to next_lps",
     [](misreading& m) { m.next_rows_swapped = true; }},
    {"state-lps-next-mps", "an LPS (which always doubles) moves to next_mps, not next_lps",
     [](misreading& m) { m.lps_next_mps = true; }},
    {"output-lsb-first", "a byte's first decoded bit written to its bit 0, not bit 7",
     [](misreading& m) { m.output_lsb_first = true; }},
    {"reset-contexts-each-byte",
     "every context set back to row 0 and mps 0 at each output byte, not only at the start",
     [](misreading& m) { m.contexts_each_byte = true; }},
    {"reset-out-bits-each-byte",
     "out_bits cleared at each output byte, so the bit two bytes earlier reads as 0",
     [](misreading& m) { m.out_bits_each_byte = true; }},
};

}  // namespace

// The span covers static storage, so it and pointers to its entries stay valid for the whole run.
std::span<const rule_change> rule_catalogue() {
  return catalogue;
}

// Needs `first` set; `second` is null for a single entry. For example, split-strict and
// renorm-once together give "split-strict+renorm-once", in catalogue order, as the pair search
// never puts the later entry first.
std::string rule_match::id() const {
  return second ? std::string(first->id) + "+" + second->id : std::string(first->id);
}

std::string rule_match::description() const {
  // The first operand is made a std::string because two char pointers cannot be added; with it, +
  // joins the text.
  return second ? std::string(first->description) + "; and " + second->description
                : std::string(first->description);
}

namespace {

// Whether the misreadings `a` and `b` (or `a` alone) reproduce every check,
// in either width of the registers: where a misreading takes val above top,
// a decoder with 8-bit registers and one with wider ones part ways, and
// either may be theirs.
bool fits(std::span<const table_check> checks, const rule_change& a, const rule_change* b) {
  // All checks have to hold in the same width: if one check fits only with 8-bit registers and
  // another only with wide ones, the answer is false.
  for (const bool wide : {false, true}) {
    // Made afresh for each width, so both runs start from the defaults.
    misreading m;
    a.set(m);
    // `b` goes second and wins where both set the same field. input-seven-bits with
    // input-nine-bits leaves `byte_bits` at 9, the same as input-nine-bits alone; such a pair
    // cannot match, since pairs are tried only after each single entry has failed.
    if (b) b->set(m);
    m.wide_registers = wide;
    // Stops at the first check that fails, which is why the order of the checks decides the cost.
    // With no checks at all it is true, so every entry would fit an empty span.
    if (std::all_of(checks.begin(), checks.end(), [&](const table_check& k) {
          return reproduces(k, detail::evolution_table, m);
        }))
      return true;
  }
  return false;
}

}  // namespace

// Calls `fits` for each entry, then, if that found nothing, for each pair. The result keeps every
// match, not just the first, since different mistakes can give the same bytes on the checks at
// hand.
std::vector<rule_match> matching_rule_changes(std::span<const table_check> checks) {
  std::vector<rule_match> found;
  for (const rule_change& c : catalogue)
    if (fits(checks, c, nullptr)) found.push_back({&c});
  // A decoder may hold two mistakes; two are tried only where one does not
  // explain it, so that a pair never hides a single entry.
  if (!found.empty()) return found;
  // `j` starts above `i`, so no entry is paired with itself and each pair is tried once. The 38
  // entries make 38 x 37 / 2 = 703 pairs, each run in up to two widths, so this loop can cost far
  // more than the single pass and grows with the square of the catalogue.
  for (std::size_t i = 0; i < std::size(catalogue); ++i)
    for (std::size_t j = i + 1; j < std::size(catalogue); ++j)
      if (fits(checks, catalogue[i], &catalogue[j]))
        found.push_back({&catalogue[i], &catalogue[j]});
  // Empty when neither one entry nor two explain the checks.
  return found;
}

}  // namespace quillmarsh::tester
