// The decoder or encoder under test, as the cases see it, and what it made of
// one case.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillmarsh::tester {

using bytes = std::vector<std::uint8_t>;

// Of what a program under test prints, its first and its last this many
// bytes are kept: a runaway one may print gigabytes, and the end of what it
// printed often says most.
inline constexpr std::size_t messages_kept = 2048;

// How a case failed. Each is reported as what it is, never folded into
// "wrong output".
enum class failure {
  none,
  wrong_output,           // the bytes differ from ours
  wrong_size,             // a different number of bytes than asked for
  no_output,              // no output file, or one that is not a regular file
  exit_status,            // exited with a status other than 0
  crash,                  // ended by a signal
  hang,                   // still running at the time limit
  read_past_end,          // library: read src past position 2 + 7 * count - 1
  read_before_src,        // library: read before src[0]
  write_into_src,         // library: wrote into the stream it was given
  read_before_dst,        // library: read before dst[0]
  write_before_dst,       // library: wrote before dst[0]
  read_after_dst,         // library: read after dst[count - 1]
  write_after_dst,        // library: wrote after dst[count - 1]
  unwritten,              // library: left bytes of dst as they were
  depends_on_dst,         // library: the output depends on what dst held before
  differs_between_calls,  // library: called again the same way, other output
};

// A short name for files and JSON, e.g. "wrong-output".
const char* slug(failure f);

struct verdict {
  failure kind = failure::none;
  std::string what;      // one line saying what went wrong
  std::string messages;  // what the program printed, when it failed
  // The first output byte that is wrong or missing, where one is known.
  std::int64_t first_wrong = -1;
  // Library, after a crash, fault or hang: how many leading bytes of dst
  // were right when it stopped, so the byte being decoded then.
  std::int64_t reached = -1;
  bytes produced;  // the decoder's output, or the encoder's stream
  double seconds = 0;
  long max_rss_kib = 0;  // the peak resident memory of its process

  bool passed() const { return kind == failure::none; }
};

// The decoder or encoder under test.
class subject {
 public:
  virtual ~subject() = default;

  // Runs one case. A decoder gets `stream` and `count` and must produce
  // `expected` (our decoder's output); an encoder gets `expected` as its
  // input, and its stream must decode back to it.
  virtual verdict check(std::span<const std::uint8_t> stream, std::int32_t count,
                        std::span<const std::uint8_t> expected) = 0;

  virtual void set_timeout(double seconds) = 0;
  virtual double timeout() const = 0;
  virtual bool is_encoder() const { return false; }

  // Whether it can write a trace of its decisions (the trace protocol), and
  // whether it may as well not (where every case offers it a path).
  virtual bool traces() const { return false; }
  virtual bool trace_optional() const { return false; }
  // Runs a case once more for its trace, and returns what it wrote there,
  // or nothing if it wrote no trace.
  virtual std::optional<std::string> trace(std::span<const std::uint8_t> /*stream*/,
                                           std::int32_t /*count*/) {
    return std::nullopt;
  }

  // The data memory each of its processes may have, in bytes; 0: no limit.
  std::int64_t memory_limit = 0;
};

// The subject cannot be run at all (a missing program or library, a symbol
// not found): no case can say anything about it.
class cannot_run : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The verdict for output `got` against `expected`: passed, a wrong size or
// wrong bytes, with `what` saying which.
verdict compare_output(std::span<const std::uint8_t> got, std::span<const std::uint8_t> expected);

// "1 byte", "2 bytes": a count with its noun.
std::string quantity(std::uint64_t n, const char* one = "byte", const char* many = "bytes");

// "10", "0.5": a time limit as the messages give it.
std::string seconds_text(double s);

// From about this many bytes a correct but slow subject (an interpreted
// program, say) may take the whole time limit.
inline constexpr std::size_t slow_count = 65536;

// "0B", as the driver prints bytes.
std::string hex_byte(unsigned b);

}  // namespace quillmarsh::tester
