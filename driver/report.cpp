/*
 * Formats the first mismatch as text, one snprintf line at a time, from the reference bytes and
 * the single decoded byte that differs.
 */
#include "report.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace quillmarsh::driver {
namespace {

template <typename... Args>
void append(std::string& out, const char* format, Args... args) {
  // snprintf returns the untruncated length, so every line must stay under 96 characters; the
  // longest here, with a ten-digit position, takes 41.
  char line[96];
  const int n = std::snprintf(line, sizeof line, format, args...);
  out.append(line, static_cast<std::size_t>(n));
}

}  // namespace

std::string mismatch_report(std::size_t pos, std::span<const std::uint8_t> around,
                            std::uint8_t decoded) {
  if (around.size() != std::min(pos, std::size_t{3}) + 1)
    throw std::invalid_argument("mismatch_report: bytes around the mismatch do not fit it");
  // Positions fit in an int: the loader refuses files of more than 2^31 - 1 bytes.
  std::string out;
  append(out, "****FAIL**** mismatch on byte %d\n", static_cast<int>(pos));
  // At pos 10 four bytes give first = 7; at pos 1 two bytes give 0.
  const std::size_t first = pos + 1 - around.size();
  for (std::size_t k = 0; k < around.size(); ++k) {
    const std::size_t j = first + k;
    // Earlier positions matched, so around[k] fills both columns there.
    append(out, "byte %d: decomp[%.2X]->real[%.2X]\n", static_cast<int>(j),
           static_cast<unsigned>(j == pos ? decoded : around[k]), static_cast<unsigned>(around[k]));
  }
  return out;
}

}  // namespace quillmarsh::driver
