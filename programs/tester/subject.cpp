/*
 * Decides whether output matches what was expected and puts results into words. The comparison
 * finds the first differing byte and builds its message from the small formatting helpers, while
 * each kind of failure has a fixed name. Results depend on the arguments alone; no state is kept
 * between calls.
 */
#include "subject.h"

#include <algorithm>
#include <cstdio>

namespace quillmarsh::tester {

// The switch has no default, so compilers that warn about unhandled enumerators can point out a
// kind added without a name; a value outside the list ends up as "failure".
const char* slug(failure f) {
  switch (f) {
    case failure::none:
      return "passed";
    case failure::wrong_output:
      return "wrong-output";
    case failure::wrong_size:
      return "wrong-size";
    case failure::no_output:
      return "no-output";
    case failure::exit_status:
      return "exit-status";
    case failure::crash:
      return "crash";
    case failure::hang:
      return "hang";
    case failure::read_past_end:
      return "read-past-end";
    case failure::read_before_src:
      return "read-before-src";
    case failure::write_into_src:
      return "write-into-src";
    case failure::read_before_dst:
      return "read-before-dst";
    case failure::read_after_dst:
      return "read-after-dst";
    case failure::write_before_dst:
      return "write-before-dst";
    case failure::write_after_dst:
      return "write-after-dst";
    case failure::unwritten:
      return "unwritten";
    case failure::depends_on_dst:
      return "depends-on-dst";
    case failure::differs_between_calls:
      return "differs-between-calls";
  }
  return "failure";
}

std::string quantity(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string seconds_text(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", s);
  return text;
}

// The mask keeps the text at two digits whatever the upper bits hold: 0x1FF gives "FF".
std::string hex_byte(unsigned b) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", b & 0xFF);
  return text;
}

// Compares only the common length, so neither span is read past its end, and lets a difference in
// size outrank a differing byte. With no differing byte, first_wrong is the shorter size: 3 right
// bytes where 5 were expected give 3, the first missing one, and 7 whose first 5 are right give 5,
// the first surplus one.
verdict compare_output(std::span<const std::uint8_t> got, std::span<const std::uint8_t> expected) {
  verdict v;
  const std::size_t common = std::min(got.size(), expected.size());
  const auto at = static_cast<std::size_t>(
      std::mismatch(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(common),
                    expected.begin())
          .first -
      got.begin());
  if (got.size() != expected.size()) {
    v.kind = failure::wrong_size;
    v.what = "wrote " + quantity(got.size()) + " instead of " + std::to_string(expected.size());
    if (at < common) {
      v.what += "; byte " + std::to_string(at) + " is " + hex_byte(got[at]) + ", expected " +
                hex_byte(expected[at]);
    } else if (common > 0 && got.size() < expected.size()) {
      v.what += " (those are right)";
    }
    v.first_wrong = static_cast<std::int64_t>(at);
  } else if (at < common) {
    v.kind = failure::wrong_output;
    v.what = "byte " + std::to_string(at) + " is " + hex_byte(got[at]) + ", expected " +
             hex_byte(expected[at]);
    v.first_wrong = static_cast<std::int64_t>(at);
  }
  return v;
}

}  // namespace quillmarsh::tester
