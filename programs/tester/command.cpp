/*
 * Runs a decoder or encoder under test on one case and turns the way it ended into a verdict. For
 * a command started anew for each case, `run` fills in the placeholders, starts the child and
 * sorts its ending into a failure or an output; its callers go on to compare that output only if
 * no failure was set. A batch program is instead held by a persistent child and sent one request
 * after another. The case files have fixed names in the scratch folder, so one case must be over
 * before the next begins, and an old output or trace has to be removed before a run.
 */
#include "command.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

#include "child.h"
#include "files.h"
#include "quillmarsh/decoder.h"

namespace quillmarsh::tester {
namespace {

// Room for files a command writes besides its output: a limit, not a quota,
// so that one writing without end is stopped.
constexpr std::int64_t file_slack = std::int64_t{64} << 20;

// The trace a command left in the scratch folder, if it wrote a whole one.
std::optional<std::string> read_trace(const scratch& dir, std::int32_t count) {
  // A line a decision, of a few tens of bytes: more is not a trace of this.
  const std::size_t limit =
      std::size_t{128} * 8 * static_cast<std::size_t>(std::max(count, 0)) + 4096;
  // For a count of 10 the limit is 128 * 8 * 10 + 4096 = 14336 bytes; a count of zero or less
  // still leaves 4096.
  const scratch::read_result got = dir.read("case.trace", limit);
  if (got.how != scratch::read_result::status::ok) return std::nullopt;
  return std::string(got.data.begin(), got.data.end());
}

}  // namespace

bool uses(const std::vector<std::string>& argv, const std::string& placeholder) {
  for (const auto& a : argv)
    if (a.find(placeholder) != std::string::npos) return true;
  return false;
}

// One pass from left to right over each argument. At each position the names are tried in the
// order of `values`, and the first that matches wins. Since `at` moves through the argument and
// not through the result, a value that itself holds "{count}" is not expanded again. With {count}
// as 12, "-n{count}" becomes "-n12". Names must not be empty, because a match advances by the
// name's length.
std::vector<std::string> substitute(
    const std::vector<std::string>& argv,
    const std::vector<std::pair<std::string, std::string>>& values) {
  std::vector<std::string> out;
  for (const auto& a : argv) {
    std::string s;
    for (std::size_t at = 0; at < a.size();) {
      bool replaced = false;
      for (const auto& [name, value] : values) {
        if (a.compare(at, name.size(), name) == 0) {
          s += value;
          at += name.size();
          replaced = true;
          break;
        }
      }
      if (!replaced) s += a[at++];
    }
    out.push_back(s);
  }
  return out;
}

// The verdict in `failed` stays as constructed unless something goes wrong, and callers test it
// with passed(). Messages, time and memory are filled in before the ending is looked at, so early
// returns carry them too.
command_subject::ran command_subject::run(
    const std::vector<std::pair<std::string, std::string>>& values,
    const std::string& input_placeholder, const std::string& input_name,
    const std::string& output_name, std::size_t output_limit, bool empty_if_missing) {
  const bool output_file = uses(argv_, "{output}");
  // Otherwise a command that writes nothing would be judged by the file of an earlier case.
  dir_.remove(output_name);
  const std::vector<std::string> args = substitute(argv_, values);

  prog::unique_fd in;
  // `in` has to outlive run_child, since the setup holds only the bare descriptor number.
  if (!uses(argv_, input_placeholder)) {
    in = prog::unique_fd(::open(dir_.path(input_name).c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) throw cannot_run(dir_.path(input_name) + ": " + std::strerror(errno));
  }
  prog::child_setup setup;
  setup.messages_keep = messages_kept;
  setup.stdin_fd = in.get();
  setup.stdout_is_output = !output_file;
  setup.out_limit = output_limit;
  setup.file_size_limit = static_cast<std::int64_t>(output_limit) + file_slack;
  setup.timeout = timeout_;
  setup.data_limit = memory_limit;
  setup.end_descendants = true;

  const prog::child_result c = prog::run_child(prog::exec_body(args), setup);

  ran r;
  verdict& v = r.failed;
  v.messages = c.messages;
  v.seconds = c.seconds;
  v.max_rss_kib = c.max_rss_kib;
  using ending = prog::child_result::ending;
  switch (c.how) {
    // An exception and not a verdict: a command that cannot start says nothing about the case.
    case ending::not_started:
      throw cannot_run(argv_[0] + ": cannot run: " + c.start_error);
    case ending::timed_out:
      v.kind = failure::hang;
      v.what = "still running after " + seconds_text(timeout_) + " s (stopped)";
      if (output_limit >= slow_count) v.what += "; a slow program may need a longer --timeout";
      return r;
    case ending::too_much_output:
      v.kind = failure::wrong_size;
      v.what = "wrote more than " + quantity(output_limit) + " to standard output";
      return r;
    case ending::signalled:
      // SIGXFSZ is what the system sends a process that writes past its file size limit, so it
      // counts as too much output and not as a crash.
      if (c.code == SIGXFSZ) {
        v.kind = failure::wrong_size;
        v.what = "wrote more than " + quantity(static_cast<std::uint64_t>(setup.file_size_limit)) +
                 " to a file (stopped)";
      } else {
        v.kind = failure::crash;
        v.what = "crashed (" + prog::signal_name(c.code) + ")";
      }
      return r;
    case ending::exited:
      break;
  }
  if (c.code != 0) {
    // A shell around the program that ran into the limit exits with a status.
    const scratch::read_result got = dir_.read(output_name, 0);
    // The read above asks for no data, as only the size matters here: a file that has reached the
    // limit explains the exit status better than the status itself.
    if (output_file && got.how == scratch::read_result::status::ok &&
        got.size >= setup.file_size_limit) {
      v.kind = failure::wrong_size;
      v.what = "wrote more than " + quantity(static_cast<std::uint64_t>(setup.file_size_limit)) +
               " to {output} (stopped)";
      return r;
    }
    v.kind = failure::exit_status;
    v.what = "exited with status " + std::to_string(c.code);
    return r;
  }
  // Standard output longer than the limit has already returned above as too_much_output.
  if (!output_file) {
    r.output = c.out;
    r.output_size = static_cast<std::int64_t>(c.out.size());
    return r;
  }
  // The size reported can be larger than the data handed back, which is why it is kept separately
  // in `output_size`.
  const scratch::read_result got = dir_.read(output_name, output_limit);
  switch (got.how) {
    case scratch::read_result::status::ok:
      r.output = got.data;
      r.output_size = got.size;
      break;
    case scratch::read_result::status::missing:
      // With `empty_if_missing` a missing file passes as an empty output of size 0. run_case asks
      // for this when nothing is to be decoded.
      if (!empty_if_missing) {
        v.kind = failure::no_output;
        v.what = "did not write {output}";
      }
      break;
    case scratch::read_result::status::not_regular:
      v.kind = failure::no_output;
      v.what = "{output} is not a regular file";
      break;
    case scratch::read_result::status::failed:
      v.kind = failure::no_output;
      v.what = std::string("cannot read {output}: ") + std::strerror(got.error);
      break;
  }
  return r;
}

verdict command_decoder::check(std::span<const std::uint8_t> stream, std::int32_t count,
                               std::span<const std::uint8_t> expected) {
  return run_case(stream, count, expected, "/dev/null");
}

// The case is run again just for the trace file; the verdict of that run is dropped. Removing the
// file first keeps an older trace from being taken for this one.
std::optional<std::string> command_decoder::trace(std::span<const std::uint8_t> stream,
                                                  std::int32_t count) {
  if (!traces()) return std::nullopt;
  dir_.remove("case.trace");
  const bytes expected = decompress(stream, count);
  run_case(stream, count, expected, dir_.path("case.trace"));
  return read_trace(dir_, count);
}

verdict command_decoder::run_case(std::span<const std::uint8_t> stream, std::int32_t count,
                                  std::span<const std::uint8_t> expected,
                                  const std::string& trace_path) {
  dir_.write("case.compressed", stream);
  const auto n = static_cast<std::size_t>(count > 0 ? count : 0);
  ran r = run({{"{stream}", dir_.path("case.compressed")},
               {"{count}", std::to_string(count)},
               {"{output}", dir_.path("case.decoded")},
               {"{trace}", trace_path}},
              "{stream}", "case.compressed", "case.decoded", n, n == 0);
  if (!r.failed.passed()) return r.failed;
  verdict v = compare_output(r.output, expected);
  // The output held may be cut off just past the count, so the comparison cannot know the full
  // length. For a count of 100 and a file of 5000 bytes, this message gives 5000 instead of 100.
  if (r.output_size > count)
    v.what = "wrote " + quantity(static_cast<std::uint64_t>(r.output_size)) + " instead of " +
             std::to_string(count);
  if (!v.passed()) v.messages = r.failed.messages;
  v.seconds = r.failed.seconds;
  v.produced = std::move(r.output);
  return v;
}

// A count of 16 with a stream of 9 bytes and no trace gives "16 9 -"; the dash keeps the number of
// fields at three.
std::string batch_line(std::int32_t count, std::size_t size, const std::string& trace_path) {
  return std::to_string(count) + " " + std::to_string(size) + " " +
         (trace_path.empty() ? "-" : trace_path);
}

// The stream follows as raw bytes and may contain newlines, so its end is known from the size in
// the first line alone.
std::string batch_request(std::span<const std::uint8_t> stream, std::int32_t count,
                          const std::string& trace_path) {
  std::string r = batch_line(count, stream.size(), trace_path) + "\n";
  r.append(stream.begin(), stream.end());
  return r;
}

// `name_` is copied in the initialiser list, before the body moves `argv` into the child. at(0)
// throws std::out_of_range if there is no command.
batch_decoder::batch_decoder(std::vector<std::string> argv, const scratch& dir, double timeout)
    : name_(argv.at(0)), dir_(dir), timeout_(timeout) {
  prog::child_setup setup;
  setup.messages_keep = messages_kept;
  setup.end_descendants = true;
  // Traces included: a limit, not a quota.
  setup.file_size_limit = std::int64_t{1} << 30;
  child_ = std::make_unique<prog::persistent_child>(std::move(argv), setup);
}

verdict batch_decoder::check(std::span<const std::uint8_t> stream, std::int32_t count,
                             std::span<const std::uint8_t> expected) {
  return ask(stream, count, expected, "");
}

std::optional<std::string> batch_decoder::trace(std::span<const std::uint8_t> stream,
                                                std::int32_t count) {
  dir_.remove("case.trace");
  const bytes expected = decompress(stream, count);
  ask(stream, count, expected, dir_.path("case.trace"));
  return read_trace(dir_, count);
}

verdict batch_decoder::ask(std::span<const std::uint8_t> stream, std::int32_t count,
                           std::span<const std::uint8_t> expected, const std::string& trace_path) {
  // The setup made in the constructor has no data limit, so it is given here, ahead of the
  // request.
  child_->set_data_limit(memory_limit);
  const auto n = static_cast<std::size_t>(count > 0 ? count : 0);
  const prog::persistent_child::answer a =
      child_->ask(batch_request(stream, count, trace_path), n, timeout_);
  verdict v;
  using ending = prog::persistent_child::answer::ending;
  switch (a.how) {
    case ending::not_started:
      throw cannot_run(name_ + ": cannot run: " + a.problem);
    case ending::answered:
      v = compare_output(a.data, expected);
      v.produced = a.data;
      break;
    // Any exit before the answer is a failure, status 0 included.
    case ending::exited:
      v.kind = failure::exit_status;
      v.what = "exited with status " + std::to_string(a.code) + " before it answered";
      break;
    case ending::signalled:
      v.kind = failure::crash;
      v.what = "crashed (" + prog::signal_name(a.code) + ") before it answered";
      break;
    case ending::timed_out:
      v.kind = failure::hang;
      v.what = "no answer after " + seconds_text(timeout_) +
               " s (stopped; the next case starts it again)";
      if (n >= slow_count) v.what += "; a slow program may need a longer --timeout";
      break;
    case ending::too_much_output:
      v.kind = failure::wrong_size;
      v.what = "its answer is longer than the count, " + std::to_string(count);
      break;
    case ending::bad_answer:
      v.kind = failure::no_output;
      v.what = "its answer breaks the batch protocol: " + a.problem;
      break;
  }
  // These come after the switch because the answered case assigns the whole verdict from
  // compare_output, which would overwrite them.
  v.messages = a.messages;
  v.seconds = a.seconds;
  v.max_rss_kib = a.max_rss_kib;
  return v;
}

// Judges the encoder by a round trip: its stream is decoded here and compared with the input, so
// it need not match any particular stream byte for byte. A missing output file is a failure even
// for a count of 0, unlike with a decoder.
verdict command_encoder::check(std::span<const std::uint8_t>, std::int32_t count,
                               std::span<const std::uint8_t> expected) {
  dir_.write("case.uncompressed", expected);
  // No stream that decodes needs more than this; more is never read.
  const std::size_t limit =
      prog::memory_size(read_bound(count)).value_or(std::numeric_limits<std::size_t>::max() - 1);
  ran r =
      run({{"{input}", dir_.path("case.uncompressed")}, {"{output}", dir_.path("case.compressed")}},
          "{input}", "case.uncompressed", "case.compressed", limit, false);
  if (!r.failed.passed()) return r.failed;
  // Reached by an output file only, since standard output past the limit fails inside `run`. By
  // the formula in the message, an input of 100 bytes allows 702.
  if (r.output_size > static_cast<std::int64_t>(limit)) {
    r.failed.kind = failure::wrong_size;
    r.failed.what = "wrote a stream of " + quantity(static_cast<std::uint64_t>(r.output_size)) +
                    ", more than any input of " +
                    quantity(static_cast<std::uint64_t>(std::max(count, 0))) +
                    " needs (2 + 7 x count)";
    return r.failed;
  }
  verdict v = compare_output(decompress(r.output, count), expected);
  if (!v.passed()) {
    v.what = "its stream decodes wrongly: " + v.what;
    v.messages = r.failed.messages;
  }
  v.seconds = r.failed.seconds;
  // What is kept is the encoder's stream, not the bytes decoded from it.
  v.produced = std::move(r.output);
  return v;
}

}  // namespace quillmarsh::tester
