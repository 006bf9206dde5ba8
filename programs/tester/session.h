// One run of quillmarsh-test decoder or encoder: the cases in order, and for
// a failing one the shrinking, the saved pair and the diagnosis.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cases.h"
#include "diagnose.h"
#include "options.h"
#include "progress.h"
#include "rule_changes.h"
#include "shrink.h"
#include "subject.h"
#include "table_changes.h"
#include "trace.h"

namespace quillmarsh::tester {

struct failed_case {
  std::size_t number = 0;  // from 1, in the order run
  std::string kind;
  std::int32_t count = 0;
  std::size_t stream_size = 0;  // the stream (decoder) or input (encoder) as it failed
  verdict first;                // how it failed
  // The first failure of each kind is shrunk, saved and diagnosed.
  bool detailed = false;
  shrunk small;
  bytes small_expected;       // our decoder's output for the shrunk case
  bytes small_ours;           // encoder: our stream for the shrunk input
  std::string saved;          // base path of the saved pair, if saved
  bool saved_before = false;  // that pair was there already
  std::string save_error;
  std::optional<diagnosis> why;
  // Single changes of the evolution table that reproduce the wrong output
  // of the case as it failed and as shrunk; none if not searched.
  std::optional<std::vector<table_change>> suspects;
  // Misreadings of the rules that do the same; empty if none or not searched.
  std::vector<rule_match> misreadings;
  // The decoder's trace of the shrunk case against the rules', where it
  // writes one; `wrote_trace` false where it was asked and wrote none.
  bool traced = false, wrote_trace = false;
  trace_comparison trace;
};

struct session_result {
  bool encoder = false;
  std::optional<std::uint64_t> seed;  // none with given pairs
  std::size_t planned = 0, run = 0, passed = 0;
  std::size_t run_by_group[4] = {};  // shipped, reference, generated, given
  std::vector<failed_case> failures;
  std::string error;  // why the run stopped early, if it did
  // Encoder: the streams of the cases that passed, against ours.
  std::uint64_t their_bytes = 0, our_bytes = 0;
  std::size_t worst_case = 0;  // the case whose stream exceeded ours most, if any did
  std::string worst_kind;
  std::size_t worst_theirs = 0, worst_ours = 0;
};

session_result run_session(subject& s, case_list& cases, const options& o, std::uint64_t seed,
                           prog::progress& bar);

}  // namespace quillmarsh::tester
