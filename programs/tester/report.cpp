/*
 * Turns the results of a session or of a pairs check into one string, as text or as JSON, which
 * the caller prints. For a session, text_report hands each failure to failure_text, which adds the
 * explanation, the shrunk bytes, the commands to run it again and the trace in turn; json_report
 * writes the same findings under keys. Nothing is run or saved here. An encoder and a decoder
 * share this code, so the meaning of some fields turns on the mode: the data of a shrunk case is
 * an input for the first and a stream for the second.
 */
#include "report.h"

#include <cstdio>
#include <vector>

#include "command.h"
#include "json.h"

namespace quillmarsh::tester {
namespace {

constexpr std::size_t shown_bytes = 64;
constexpr std::size_t max_suspects_shown = 4;
constexpr std::size_t shown_lines = 10;

// JSON passes an empty gap and gets one unbroken run of digits; the text report passes a blank.
std::string hex_bytes(std::span<const std::uint8_t> b, const char* gap) {
  std::string s;
  for (std::size_t i = 0; i < b.size(); ++i) s += (i && *gap ? gap : "") + hex_byte(b[i]);
  return s;
}

// Bytes as hex, the first shown_bytes of them where there are more, saying so.
std::string shown(std::span<const std::uint8_t> b, const char* none) {
  if (b.empty()) return none;
  // Exactly 64 bytes are still shown whole; from 65 on the list is cut and the full size stated.
  if (b.size() <= shown_bytes) return hex_bytes(b, " ");
  return hex_bytes(b.first(shown_bytes), " ") + " ... (the first " + std::to_string(shown_bytes) +
         " of " + std::to_string(b.size()) + " bytes)";
}

// A part may exceed the whole, so 150 of 100 gives 150.00%. A whole of 0 gives 100.00% in place of
// a division by zero.
std::string percent(std::uint64_t part, std::uint64_t whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f%%",
                whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 100.0);
  return text;
}

// The command line that runs the subject on a saved pair again.
std::string replay(const options& o, const std::string& saved) {
  std::string s = "quillmarsh-test ";
  s += o.what == mode::encoder ? "encoder" : "decoder";
  s += " --pairs " + shell_quote(saved);
  // An option is repeated only where it differs from its default, so this 10 and the "decompress"
  // below must stay equal to the defaults in options.
  if (o.timeout != 10) {
    char text[32];
    std::snprintf(text, sizeof text, " --timeout %g", o.timeout);
    s += text;
  }
  // A library and a command exclude each other, so this form ends without "--".
  if (!o.library.empty()) {
    s += " --library " + shell_quote(o.library);
    if (o.symbol != "decompress") s += " --symbol " + shell_quote(o.symbol);
    return s;
  }
  if (o.batch) s += " --batch";
  s += " --";
  for (const auto& a : o.command) s += " " + shell_quote(a);
  return s;
}

// The decoder command itself on a saved pair, to run by hand or in a debugger.
std::string direct(const options& o, const std::string& saved, std::int32_t count,
                   std::size_t stream_size) {
  // A batch command holds no placeholders, so its arguments are used as they are. The shell line
  // imitates one case on standard input: the line from batch_line, then the bytes of the stream.
  if (o.batch) {
    std::string s = "{ echo " + shell_quote(batch_line(count, stream_size, "")) + "; cat " +
                    shell_quote(saved + ".compressed") + "; } |";
    for (const auto& a : o.command) s += " " + shell_quote(a);
    return s;
  }
  // Placeholders are filled in before quoting, so a path with blanks in it still reaches the
  // command as one argument.
  const auto args = substitute(o.command, {{"{stream}", saved + ".compressed"},
                                           {"{count}", std::to_string(count)},
                                           {"{output}", saved + ".decoded"},
                                           {"{trace}", saved + ".trace"}});
  std::string s;
  for (const auto& a : args) s += (s.empty() ? "" : " ") + shell_quote(a);
  // A command that does not name the stream or the output gets it by redirection.
  if (!uses(o.command, "{stream}")) s += " < " + shell_quote(saved + ".compressed");
  if (!uses(o.command, "{output}")) s += " > " + shell_quote(saved + ".decoded");
  return s;
}

// What a program printed, its first and last lines where there are many.
void add_messages(std::string& out, const std::string& messages, const char* whose) {
  if (messages.empty()) return;
  std::vector<std::string> lines;
  // A newline at the end adds no empty line: "a\nb\n" gives two lines, as `at` then equals the
  // size.
  for (std::size_t at = 0; at < messages.size();) {
    std::size_t end = messages.find('\n', at);
    if (end == std::string::npos) end = messages.size();
    lines.push_back(messages.substr(at, end - at));
    at = end + 1;
  }
  out += std::string("  what ") + whose + " printed:\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Up to 20 lines are printed whole. Of 25, the first ten come out, then a note that 5 are left
    // out, and `i` jumps to 15 so that the last ten follow.
    if (lines.size() > 2 * shown_lines && i == shown_lines) {
      out +=
          "  | [... " + std::to_string(lines.size() - 2 * shown_lines) + " lines left out ...]\n";
      i = lines.size() - shown_lines;
    }
    out += "  | " + lines[i] + "\n";
  }
}

// Groups in which nothing ran are left out. The order of the four indices must agree with the keys
// json_report writes under "groups".
std::string groups_text(const session_result& r) {
  std::string s;
  auto add = [&](std::size_t n, const char* one, const char* many) {
    if (n) s += (s.empty() ? "" : ", ") + quantity(n, one, many);
  };
  add(r.run_by_group[0], "shipped pair", "shipped pairs");
  add(r.run_by_group[1], "reference row", "reference rows");
  add(r.run_by_group[2], "generated", "generated");
  add(r.run_by_group[3], "given pair", "given pairs");
  return s;
}

// An encoder's stream and ours, 16 bytes a row, the first byte that
// differs (or is missing from one) in brackets; the rows from that one on
// where it lies far in.
void side_by_side(std::string& out, std::span<const std::uint8_t> theirs,
                  std::span<const std::uint8_t> ours) {
  // `first` ends as the index of the first difference. Where one stream is the start of the other
  // it is the shorter length, and where both are equal it is `n`, so that no byte is marked.
  const std::size_t n = std::max(theirs.size(), ours.size());
  std::size_t first = 0;
  while (first < n && first < theirs.size() && first < ours.size() && theirs[first] == ours[first])
    ++first;
  if (n == 0) return;
  constexpr std::size_t row = 16, rows = 8;
  // Keeps four rows of context above the difference once it lies beyond the fifth row: byte 100 is
  // in row 6, so printing starts at row 2, offset 32. Byte 70 is in row 4 and printing starts at
  // 0.
  const std::size_t from = first / row > rows / 2 ? (first / row - rows / 2) * row : 0;
  out += "  its stream | ours, 16 bytes a row" +
         std::string(first < n ? ", the first that differs in [brackets]" : "") + ":\n";
  // Each place takes four characters, whether it holds a byte, a marked byte or nothing, so the
  // columns stay in line when one stream is shorter. A missing byte at the difference appears as
  // [--].
  auto half = [&](std::span<const std::uint8_t> b, std::size_t at) {
    std::string s;
    for (std::size_t i = at; i < at + row; ++i) {
      const bool mark = i == first;
      s += i < b.size() ? (mark ? "[" : " ") + hex_byte(b[i]) + (mark ? "]" : " ")
                        : (mark ? std::string("[--]") : std::string("    "));
    }
    return s;
  };
  char offset[24];
  for (std::size_t at = from; at < n && at < from + rows * row; at += row) {
    std::snprintf(offset, sizeof offset, "  %06zX ", at);
    std::string line = offset + half(theirs, at) + " |" + half(ours, at);
    // The line holds at least the bar between the halves, so there is a character other than a
    // blank to find.
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + "\n";
  }
  if (from + rows * row < n) out += "  ...\n";
}

// The shrunk case: its size, how it fails now, and its bytes where few.
void shrunk_text(std::string& out, const failed_case& f, bool encoder) {
  const shrunk& m = f.small;
  out += "shrunk in " + quantity(m.tries, "try", "tries") + " to " +
         (encoder ? "an input" : "a stream") + " of " + quantity(m.data.size()) +
         (encoder ? "" : " and a count of " + std::to_string(m.count)) +
         (m.budget_spent ? " (the time for shrinking ran out)" : "") + "\n";
  // Shrinking can change the way a case fails; the new verdict is printed only if its words differ
  // from those at the head of the failure.
  if (m.v.what != f.first.what) out += "  " + std::string(slug(m.v.kind)) + ": " + m.v.what + "\n";
  // The stream shown for an encoder is the one we made from the shrunk input, since its own may be
  // wrong or absent. Its own is set beside ours further down.
  const bytes& stream = encoder ? f.small_ours : m.data;
  out += std::string(encoder ? "  our stream: " : "  stream: ") + shown(stream, "(empty)") + "\n";
  out += std::string("  ") + (encoder ? "input: " : "output: ") +
         shown(f.small_expected, "(none)") + "\n";
  if (encoder) {
    out += "  its stream: " + quantity(m.v.produced.size()) + ", ours " +
           quantity(f.small_ours.size()) + "\n";
    side_by_side(out, m.v.produced, f.small_ours);
  }
}

// Where the shrunk case was saved, and the commands that show it passing
// with our decoder and failing with theirs.
void saved_text(std::string& out, const failed_case& f, bool encoder, const options& o) {
  // With neither a saved name nor an error there is nothing to tell, and the section is left out.
  if (f.saved.empty()) {
    if (!f.save_error.empty()) out += "not saved: " + f.save_error + "\n";
    return;
  }
  const char* whose = encoder ? "the encoder" : "the decoder";
  out += std::string(f.saved_before ? "saved before as " : "saved as ") + f.saved +
         ".compressed and .uncompressed" + (encoder ? ", its stream as .encoded" : "") +
         (f.saved_before ? " (the same pair, not saved again)" : "") + ":\n";
  out += "  Quillmarsh " + shell_quote(f.saved) + "\n";
  out += "    passes with our decoder; " + std::string(whose) + " under test fails it again with\n";
  out += "  " + replay(o, f.saved) + "\n";
  // A library has no command to run by hand, and direct fills in the placeholders of a decoder
  // only.
  if (!encoder && o.library.empty()) {
    out += "    or, run alone:\n";
    out += "  " + direct(o, f.saved, f.small.count, f.small.data.size()) + "\n";
  }
}

// What explains the wrong outputs exactly: misreadings of the rules from
// the catalogue, single changes of the evolution table (each with the
// decision that first uses it), or neither.
void explanation_text(std::string& out, const failed_case& f, bool encoder) {
  const auto& rules = f.misreadings;
  const std::vector<table_change> none;
  // An unset list is treated like an empty one here. failure_text does tell them apart when it
  // decides whether to say that nothing fits.
  const auto& fits = f.suspects ? *f.suspects : none;
  const std::string outputs =
      encoder ? "its streams decode to the inputs" : "its outputs are exactly what the rules give";
  if (!rules.empty()) {
    // The first match alone decides the wording for the whole list, so the list should hold either
    // single misreadings or pairs of them, not a mixture.
    const bool pairs = rules.front().second != nullptr;
    out += "explained: " + outputs + ", on the shrunk case and on the case as it failed, " +
           (rules.size() == 1 ? pairs ? "with these two misreadings of them together:\n"
                                      : "with this misreading of them:\n"
            : pairs           ? "with any one of these pairs of misreadings of them together:\n"
                              : "with any one of these misreadings of them:\n");
    for (const rule_match& c : rules) out += "  " + c.id() + ": " + c.description() + "\n";
  }
  // "or" joins this to the misreadings when both kinds of explanation fit.
  if (fits.empty()) return;
  out += std::string(rules.empty() ? "explained: " : "or ") + outputs +
         ", on the shrunk case and on the case as it failed, with " +
         (fits.size() == 1 ? "this one change of the evolution table:\n"
                           : "any one of these changes of the evolution table:\n");
  const bytes& stream = encoder ? f.small_ours : f.small.data;
  for (std::size_t i = 0; i < std::min(fits.size(), max_suspects_shown); ++i) {
    out += "  " + describe(fits[i]);
    // Decisions are counted from 0 here and eight make a byte, the highest bit first: k = 13 is
    // printed as the 14th decision, byte 1, bit 2. A negative result adds no place.
    const std::int64_t k = first_use(stream, f.small.count, fits[i]);
    if (k >= 0)
      out += " (first used by the case's " + ordinal(k + 1) + " decision: byte " +
             std::to_string(k / 8) + ", bit " + std::to_string(7 - k % 8) + ")";
    out += "\n";
  }
  if (fits.size() > max_suspects_shown)
    out += "  and " + std::to_string(fits.size() - max_suspects_shown) + " more\n";
}

void failure_text(std::string& out, const failed_case& f, const session_result& r,
                  const options& o) {
  out += "case " + std::to_string(f.number) + " failed: " + f.kind + " (" +
         (r.encoder ? "input " : "stream ") + quantity(f.stream_size) + ", count " +
         std::to_string(f.count) + ")\n";
  out += "  " + std::string(slug(f.first.kind)) + ": " + f.first.what + "\n";
  if (f.detailed) explanation_text(out, f, r.encoder);
  add_messages(out, f.first.messages, r.encoder ? "the encoder" : "the decoder");
  // The peak is rounded up to whole MiB below: 2048 KiB gives 2 and 2049 gives 3, so a small
  // process is not shown as using 0.
  const failure k = f.first.kind;
  // A program that runs into the memory limit fails to allocate, and most
  // then exit or crash: the limit is stated beside what it used.
  if (o.memory_limit_mib > 0 && (k == failure::crash || k == failure::exit_status))
    out += "  each of its processes may have " + std::to_string(o.memory_limit_mib) +
           " MiB of data memory (heap and private writable mappings: --memory-limit); the "
           "command's own process peaked at " +
           std::to_string((f.first.max_rss_kib + 1023) / 1024) + " MiB resident\n";
  if (!f.detailed) return;
  shrunk_text(out, f, r.encoder);
  saved_text(out, f, r.encoder, o);
  if (f.traced) {
    if (!f.wrote_trace) out += "it wrote no trace to {trace} when the shrunk case was run again\n";
    for (const auto& line : f.trace.lines) out += line + "\n";
  }
  if (f.why)
    for (const auto& line : f.why->lines) out += line + "\n";
  // Said only when the list of table changes is set and empty. If it is unset, the sentence would
  // claim a result that nobody has worked out.
  if (f.suspects && f.suspects->empty() && f.misreadings.empty())
    out += std::string(
               "neither a misreading of the rules from the catalogue nor a single change "
               "of the evolution table makes ") +
           (r.encoder ? "its streams decode to the inputs" : "the rules give its outputs") +
           " here\n";
}

void diagnosis_json(json_writer& j, const diagnosis& g) {
  j.begin_object("diagnosis");
  j.value("byte", g.byte);
  // A negative their_bit means that there is no bit to compare, so both keys are left out instead
  // of writing -1.
  if (g.their_bit >= 0) {
    j.value("bit", g.bit);
    j.value("their_bit", g.their_bit);
  }
  j.begin_array("decisions");
  for (const auto& v : g.decisions) {
    const reference::decision& d = v.d;
    j.begin_object();
    j.value("decision", v.index);
    j.value("byte", d.output_byte);
    // Turned round so that d.bit 0 becomes 7, the numbering that explanation_text prints.
    j.value("bit", 7 - d.bit);
    j.value("context", d.con);
    j.value("row", d.state);
    j.value("prob", d.prob);
    j.value("mps", d.mps);
    j.value("predicted", d.predicted);
    j.value("outcome", d.lps ? "LPS" : "MPS");
    j.value("value", d.decoded);
    j.value("doublings", d.shifts);
    // Derived from the values before and after the decision, so it is true only if this decision
    // changed the symbol.
    j.value("flips_mps", d.next_mps != d.mps);
    j.value("next_row", d.next_state);
    j.value("top", d.top);
    j.value("val", d.val);
    j.begin_array("first_time");
    for (const auto& name : v.first_time) j.value("", name);
    j.end_array();
    j.end_object();
  }
  j.end_array();
  j.begin_array("text");
  for (const auto& line : g.lines) j.value("", line);
  j.end_array();
  j.end_object();
}

}  // namespace

std::string shell_quote(const std::string& s) {
  // An empty string must be quoted too, or the argument would vanish from the command line.
  // Characters outside this list, such as blanks, braces and "*", bring quotes round the whole
  // word.
  if (!s.empty() &&
      s.find_first_not_of(
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./:=+-,@%") ==
          std::string::npos)
    return s;
  std::string q = "'";
  // Nothing can be escaped inside single quotes, so a quote closes them, adds an escaped one and
  // opens them again: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string text_report(const session_result& r, const options& o) {
  std::string out;
  // An error before any case ran, on standard error, is all there is to say.
  if (!r.error.empty() && r.failures.empty() && r.run == 0) return out;
  // The seed is given at the top with the option that repeats the run, and again at the end of the
  // summary. A run without a seed has neither.
  const std::string seed = r.seed ? "seed " + std::to_string(*r.seed) : "";
  if (r.seed) out += seed + " (--seed " + std::to_string(*r.seed) + " runs these cases again)\n";
  for (const auto& f : r.failures) failure_text(out, f, r, o);
  // The sizes are compared only where ours add up to more than 0, so the percentage has something
  // to divide by. A worst_case of 0 stands for no such case.
  if (r.encoder && r.our_bytes > 0) {
    out += "streams of the cases that passed: " + quantity(r.their_bytes) + ", ours " +
           std::to_string(r.our_bytes) + " (" + percent(r.their_bytes, r.our_bytes) + " of ours)\n";
    if (r.worst_case)
      out += "  furthest above ours: case " + std::to_string(r.worst_case) + ", " + r.worst_kind +
             ": " + quantity(r.worst_theirs) + " against " + std::to_string(r.worst_ours) + "\n";
  }
  const std::string tail = r.seed ? " (" + seed + ")" : "";
  // Failures take precedence over an error in this closing line. Without --keep-going the last
  // failure is the one that ended the run.
  if (!r.failures.empty()) {
    const std::size_t failed = r.failures.size();
    if (o.keep_going)
      out += quantity(failed, "case", "cases") + " of " + std::to_string(r.run) + " failed" + tail +
             "\n";
    else
      out += "case " + std::to_string(r.failures.back().number) + " failed after " +
             quantity(r.passed, "case", "cases") + " passed" + tail + "\n";
  } else if (r.error.empty()) {
    out += quantity(r.passed, "case", "cases") + " passed: " + groups_text(r) + tail + "\n";
  } else {
    // Reached only when an error came after at least one case had run, as a run of 0 with no
    // failures has returned at the top.
    out += "stopped by an error after " + quantity(r.run, "case", "cases") + " of " +
           std::to_string(r.planned) + ": " + std::to_string(r.passed) + " passed (" +
           groups_text(r) + ")" + tail + "\n";
  }
  return out;
}

// Unlike the text report, this gives a whole object even when an error came before the first case,
// so a reader always has something to parse.
std::string json_report(const session_result& r, const options& o) {
  json_writer j;
  j.begin_object();
  j.value("mode", r.encoder ? "encoder" : "decoder");
  // An error outranks failures here, though the failures are still listed below.
  j.value("result", !r.error.empty() ? "error" : r.failures.empty() ? "pass" : "fail");
  if (r.seed)
    j.value("seed", *r.seed);
  else
    j.null("seed");
  j.value("memory_limit_mib", o.memory_limit_mib);
  j.value("planned", r.planned);
  j.value("run", r.run);
  j.value("passed", r.passed);
  j.begin_object("groups");
  j.value("shipped", r.run_by_group[0]);
  j.value("reference", r.run_by_group[1]);
  j.value("generated", r.run_by_group[2]);
  j.value("given", r.run_by_group[3]);
  j.end_object();
  if (!r.error.empty()) j.value("error", r.error);
  j.begin_array("failures");
  for (const auto& f : r.failures) {
    j.begin_object();
    j.value("case", f.number);
    j.value("kind", f.kind);
    j.value("count", f.count);
    j.value(r.encoder ? "input_size" : "stream_size", f.stream_size);
    j.value("failure", slug(f.first.kind));
    j.value("message", f.first.what);
    j.value("printed", f.first.messages);
    // A negative position means that no wrong byte was recorded, and the key is left out.
    if (f.first.first_wrong >= 0) j.value("first_wrong_byte", f.first.first_wrong);
    j.value("peak_memory_kib", static_cast<std::int64_t>(f.first.max_rss_kib));
    if (f.detailed) {
      const shrunk& m = f.small;
      j.begin_object("shrunk");
      j.value("failure", slug(m.v.kind));
      j.value("message", m.v.what);
      j.value("count", m.count);
      // The bytes are written in full, not cut at 64 as in the text report. For an encoder
      // "stream" is ours, and its own comes under "their_stream".
      j.value("stream", hex_bytes(r.encoder ? f.small_ours : m.data, ""));
      if (r.encoder) {
        j.value("input", hex_bytes(m.data, ""));
        j.value("their_stream", hex_bytes(m.v.produced, ""));
      } else {
        j.value("output", hex_bytes(f.small_expected, ""));
      }
      j.value("tries", m.tries);
      j.value("budget_spent", m.budget_spent);
      j.end_object();
      // "saved" is there for each detailed failure, with null when no pair was kept; the reason is
      // added only if saving failed.
      if (!f.saved.empty()) {
        j.value("saved", f.saved);
        j.value("saved_before", f.saved_before);
        j.value("replay", replay(o, f.saved));
      } else {
        j.null("saved");
        if (!f.save_error.empty()) j.value("save_error", f.save_error);
      }
      if (f.why) diagnosis_json(j, *f.why);
      if (f.traced) {
        j.begin_object("trace");
        j.value("written", f.wrote_trace);
        j.value("agrees", f.trace.agrees);
        if (f.trace.first_difference >= 0) j.value("first_difference", f.trace.first_difference);
        j.begin_array("registers");
        for (const auto& name : f.trace.registers) j.value("", name);
        j.end_array();
        j.begin_array("text");
        for (const auto& line : f.trace.lines) j.value("", line);
        j.end_array();
        j.end_object();
      }
      j.begin_array("rule_changes");
      for (const rule_match& c : f.misreadings) {
        j.begin_object();
        j.value("id", c.id());
        j.value("description", c.description());
        j.end_object();
      }
      j.end_array();
      // A reader can tell an unset list from an empty one: the first leaves the key out, the
      // second gives an empty array.
      if (f.suspects) {
        // Indexed by c.field, so these names must stay in the order of the field numbers, which
        // have to lie from 0 to 3.
        static const char* const fields[] = {"prob", "next_lps", "next_mps", "swap_mps"};
        j.begin_array("table_changes");
        for (const auto& c : *f.suspects) {
          j.begin_object();
          j.value("row", c.row);
          j.value("field", fields[c.field]);
          j.value("value", c.value);
          j.value("table", c.was);
          j.end_object();
        }
        j.end_array();
      }
    } else {
      // Written empty so that "rule_changes" is present in each failure, detailed or not.
      j.begin_array("rule_changes").end_array();
    }
    j.end_object();
  }
  j.end_array();
  if (r.encoder) {
    j.begin_object("streams");
    j.value("theirs", r.their_bytes);
    j.value("ours", r.our_bytes);
    if (r.worst_case) {
      j.value("worst_case", r.worst_case);
      j.value("worst_theirs", r.worst_theirs);
      j.value("worst_ours", r.worst_ours);
    }
    j.end_object();
  }
  j.end_object();
  return j.str() + "\n";
}

// Lists only the mismatches. Unreadable pairs and bad paths are just counted or passed over here,
// because the caller sends their messages to standard error.
std::string text_report(const pairs_result& r) {
  std::string out;
  for (const auto& p : r.pairs)
    if (p.how == pair_outcome::status::mismatch)
      out += "FAIL " + p.base + ": byte " + std::to_string(p.position) + " is " +
             hex_byte(p.decoded) + ", expected " + hex_byte(p.expected) + "\n";
  out += quantity(r.pairs.size(), "pair", "pairs") + ": " + std::to_string(r.passed) + " passed, " +
         std::to_string(r.mismatched) + " failed";
  if (r.unreadable) out += ", " + std::to_string(r.unreadable) + " unreadable";
  if (r.halves) out += ", " + quantity(r.halves, "half pair", "half pairs");
  return out + "\n";
}

std::string json_report(const pairs_result& r) {
  json_writer j;
  j.begin_object();
  j.value("mode", "pairs");
  // ok() is false for an empty list as well, so finding no pair at all is reported as "fail".
  j.value("result", r.ok() ? "pass" : "fail");
  j.value("pairs", r.pairs.size());
  j.value("passed", r.passed);
  j.begin_array("failed");
  for (const auto& p : r.pairs) {
    if (p.how != pair_outcome::status::mismatch) continue;
    j.begin_object();
    j.value("pair", p.base);
    j.value("byte", p.position);
    j.value("decoded", p.decoded);
    j.value("expected", p.expected);
    j.end_object();
  }
  j.end_array();
  j.begin_array("unreadable");
  for (const auto& p : r.pairs)
    if (p.how == pair_outcome::status::unreadable) {
      j.begin_object();
      j.value("pair", p.base);
      j.value("error", p.error);
      j.end_object();
    }
  // Path errors and half pairs join the unreadable pairs in this array, so it can be longer than
  // r.unreadable. Path and reason are put together to match the form that p.error already has.
  for (const auto& [path, why] : r.errors) {
    j.begin_object();
    j.value("pair", path);
    j.value("error", path + ": " + why);
    j.end_object();
  }
  j.end_array();
  j.end_object();
  return j.str() + "\n";
}

}  // namespace quillmarsh::tester
