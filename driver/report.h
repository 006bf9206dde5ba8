// The report of a comparison of decoded bytes with the reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace quillmarsh::driver {

inline constexpr const char* success_report = "Success! No mismatches.\n";

// The report for a first mismatch at `pos`, where the decoded byte was
// `decoded`: the mismatch line followed by the byte lines for `pos` and up to
// three positions before it. `around` holds the reference bytes of those
// positions, `pos` last (throws std::invalid_argument if it holds another
// number); the decoded bytes before `pos` equal them.
std::string mismatch_report(std::size_t pos, std::span<const std::uint8_t> around,
                            std::uint8_t decoded);

}  // namespace quillmarsh::driver
