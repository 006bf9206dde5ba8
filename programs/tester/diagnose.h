// Saying which rule a failing case points at, from the plain reference
// decoder's own trace of the case: the decision our decoder takes where the
// output first goes wrong, and what that decision exercises that no earlier
// decision of the case did.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reference_decoder.h"
#include "subject.h"

namespace quillmarsh::tester {

// One decision as the plain decoder traces it, registers and all.
struct decision_view {
  std::int64_t index = 0;               // among the case's decisions, from 0
  reference::decision d{};              // what the rules did there
  std::vector<std::string> first_time;  // behaviours no earlier decision of the case exercised
};

struct diagnosis {
  std::int64_t byte = -1;  // output byte
  unsigned bit = 0;        // bit of the byte: 7 is the most significant, decoded first
  int their_bit = -1;      // what the subject gave there, where it gave anything
  std::vector<decision_view> decisions;  // the one at the wrong bit, or a byte's new ones
  std::vector<std::string> lines;        // the whole diagnosis as text
};

// For output that first differs from `expected` at byte `first_wrong`
// (`produced` may be shorter). With `registers` false (an encoder under
// test), the code value is not shown: it is our stream's, not theirs.
std::optional<diagnosis> diagnose_wrong_bit(std::span<const std::uint8_t> stream,
                                            std::span<const std::uint8_t> expected,
                                            std::span<const std::uint8_t> produced,
                                            std::int64_t first_wrong, bool registers);

// For a decoder that stopped (crashed, faulted or hung) while decoding byte
// `reached`: what that byte's decisions exercise for the first time.
diagnosis diagnose_stop(std::span<const std::uint8_t> stream,
                        std::span<const std::uint8_t> expected, std::int64_t reached);

// "1st", "2nd", "23rd", ...
std::string ordinal(std::int64_t n);

// A behaviour key of the coverage tally, named as quillmarsh-coverage names it.
std::string behaviour_name(unsigned key);

}  // namespace quillmarsh::tester
