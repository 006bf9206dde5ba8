/*
 * Takes cases from the list one at a time, has the subject check each, and gathers the outcome in
 * the result. A pass adds to the timing and, for an encoder, to the size totals. The first failure
 * of each kind is shrunk, saved unless saving is off, and then explained; the later steps read the
 * shrunk case and our own output for it, so the order matters. A std::runtime_error from the list
 * or a cannot_run from the subject ends the run with its text in the result, which keeps what was
 * gathered before.
 */
#include "session.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "progress.h"
#include "quillmarsh/decoder.h"
#include "quillmarsh/encoder.h"
#include "save.h"

namespace quillmarsh::tester {
namespace {

// Needs f.first, f.small, f.small_expected and, for an encoder, f.small_ours filled in; the two
// spans are the case before shrinking. Findings that do not apply to this kind of failure keep
// their defaults.
void explain(subject& s, failed_case& f, bool encoder,
             std::span<const std::uint8_t> original_stream,
             std::span<const std::uint8_t> original_input) {
  const shrunk& m = f.small;
  const failure k = m.v.kind;
  if (s.traces()) {
    // A subject that must write a trace counts as traced even if it writes none, and wrote_trace
    // then stays false to show it; where the trace is optional, silence leaves both false.
    f.traced = !s.trace_optional();
    if (const auto text = s.trace(m.data, m.count)) {
      f.traced = f.wrote_trace = true;
      f.trace = compare_trace(*text, m.data, m.count);
    }
  }
  if (m.v.first_wrong >= 0 && (k == failure::wrong_output || k == failure::wrong_size)) {
    // An encoder produces a stream, so our decoder has to turn it back into bytes before they can
    // be compared with the input.
    const bytes decoded = encoder ? decompress(m.v.produced, m.count) : m.v.produced;
    const bytes& stream = encoder ? f.small_ours : m.data;
    f.why = diagnose_wrong_bit(stream, f.small_expected, decoded, m.v.first_wrong, !encoder);
  } else if (m.v.reached >= 0 &&
             (k == failure::crash || k == failure::hang || k == failure::exit_status)) {
    f.why = diagnose_stop(m.data, f.small_expected, m.v.reached);
  }
  // A table change must give their output from our stream (or our input
  // from their stream) for the shrunk case and for the case as it failed:
  // on a few bytes alone, many changes would.
  if (k == failure::wrong_output && f.first.kind == failure::wrong_output) {
    const table_check checks[] = {
        encoder ? table_check{m.v.produced, m.data} : table_check{m.data, m.v.produced},
        encoder ? table_check{f.first.produced, original_input}
                : table_check{original_stream, f.first.produced}};
    f.misreadings = matching_rule_changes(checks);
    f.suspects = matching_table_changes(checks);
  }
}

}  // namespace

session_result run_session(subject& s, case_list& cases, const options& o, std::uint64_t seed,
                           prog::progress& bar) {
  session_result r;
  r.encoder = s.is_encoder();
  if (o.paths.empty()) r.seed = seed;
  r.planned = cases.size();
  std::set<failure> detailed;
  double slowest = 0;
  double worst_excess = 1;

  test_case c;
  for (;;) {
    try {
      if (!cases.next(c)) break;
    } catch (const std::runtime_error& e) {
      r.error = e.what();
      break;
    }
    ++r.run;
    ++r.run_by_group[static_cast<int>(c.group)];
    bar.show("case " + std::to_string(r.run) + " of " + std::to_string(r.planned) + ": " + c.kind);
    verdict v;
    try {
      v = s.check(c.stream, c.count, c.expected);
    } catch (const cannot_run& e) {
      r.error = e.what();
      --r.run;
      break;
    }
    if (v.passed()) {
      ++r.passed;
      slowest = std::max(slowest, v.seconds);
      if (r.encoder) {
        const std::size_t ours = compress(c.expected).size(), theirs = v.produced.size();
        r.their_bytes += theirs;
        r.our_bytes += ours;
        // The worst case goes by ratio, not difference: 12 bytes against our 10 (1.2) displaces
        // 110 against 100 (1.1). The max avoids a division by zero.
        const double excess =
            static_cast<double>(theirs) / static_cast<double>(std::max<std::size_t>(ours, 1));
        if (theirs > ours && excess > worst_excess) {
          worst_excess = excess;
          r.worst_case = r.run;
          r.worst_kind = c.kind;
          r.worst_theirs = theirs;
          r.worst_ours = ours;
        }
      }
      continue;
    }

    failed_case f;
    f.number = r.run;
    f.kind = c.kind;
    f.count = c.count;
    f.stream_size = r.encoder ? c.expected.size() : c.stream.size();
    f.first = v;
    // The insertion succeeds only for a kind not seen before in this run, so later failures of
    // that kind are listed without being shrunk.
    f.detailed = detailed.insert(v.kind).second;
    if (f.detailed) {
      shrink_budget budget;
      // Twenty times the slowest pass, but at least 0.25 s and at most the real limit: a slowest
      // pass of 0.1 s under a limit of 10 s gives 2 s, and with no pass yet it is 0.25 s.
      budget.hang_timeout = std::min(s.timeout(), std::max(0.25, 20 * slowest));
      const std::string what = slug(v.kind);
      try {
        f.small = shrink(
            s, r.encoder ? c.expected : c.stream, c.count, v, budget, [&](const shrunk& now) {
              bar.show("shrinking case " + std::to_string(f.number) + ": " +
                       std::to_string(now.tries) + " tries, " + (r.encoder ? "input " : "stream ") +
                       quantity(now.data.size()) + ", count " + std::to_string(now.count));
            });
      } catch (const cannot_run& e) {
        r.error = e.what();
        r.failures.push_back(std::move(f));
        break;
      }
      const shrunk& m = f.small;
      f.small_expected = r.encoder ? m.data : decompress(m.data, m.count);
      if (r.encoder) f.small_ours = compress(m.data);
      if (!o.no_save) {
        const bytes& stream = r.encoder ? f.small_ours : m.data;
        std::string error;
        auto saved =
            save_pair(o.save, (r.encoder ? "encoder-" : "") + what, stream, f.small_expected,
                      r.encoder ? &m.v.produced : nullptr, error, &f.saved_before);
        if (saved)
          f.saved = *saved;
        else
          f.save_error = error;
      }
      // Saving comes first, so a saved pair remains even if the subject can no longer be run for
      // its trace.
      try {
        explain(s, f, r.encoder, c.stream, c.expected);
      } catch (const cannot_run& e) {
        r.error = e.what();
        r.failures.push_back(std::move(f));
        break;
      }
    }
    r.failures.push_back(std::move(f));
    if (!o.keep_going) break;
  }
  bar.clear();
  return r;
}

}  // namespace quillmarsh::tester
