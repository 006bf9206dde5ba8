// The comparison of decoded bytes with the reference, and its report.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quillmarsh::driver {

// Compares `decoded` with `reference` (which must be of the same size; throws
// std::invalid_argument otherwise) and returns the report: the success line,
// or the mismatch line followed by the byte lines for the first mismatching
// position and up to three positions before it.
std::string compare_report(std::span<const std::uint8_t> decoded,
                           std::span<const std::uint8_t> reference);

}  // namespace quillmarsh::driver
