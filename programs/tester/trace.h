// The trace protocol: a decoder given a path for {trace} may write one line
// per decision there, its registers before the decision, and the harness
// compares them with the rules' own trace of the case, decision by
// decision, to find where the decoder's state first parts from the rules'
// even before any bit comes out wrong.
//
// A line holds at least five whitespace-separated numbers, in decimal or in
// hexadecimal with 0x: top, val, the context, its row and its mps, each as
// it is before the decision; a sixth, where there is one, is the bit the
// decision gave. Anything after that is ignored, and so are empty lines and
// lines that start with '#'.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmarsh::tester {

struct trace_comparison {
  bool agrees = false;                 // every decision, and no line more
  std::int64_t first_difference = -1;  // the decision (from 0) where it first differs
  std::vector<std::string> registers;  // which: "top", "val", "context", "row", "mps", "bit"
  std::vector<std::string> lines;      // the finding as text
};

// The trace `text` of decoding `count` bytes of `stream` against the rules'.
trace_comparison compare_trace(std::string_view text, std::span<const std::uint8_t> stream,
                               std::int32_t count);

}  // namespace quillmarsh::tester
