#include "report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace quillmarsh::driver {
namespace {

// Position of the first difference, or the common size if there is none.
// memcmp over blocks skips equal data far faster than a byte loop on large files.
std::size_t first_mismatch(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  constexpr std::size_t block = 4096;
  std::size_t pos = 0;
  while (pos < a.size()) {
    const std::size_t n = std::min(block, a.size() - pos);
    if (std::memcmp(a.data() + pos, b.data() + pos, n) != 0) break;
    pos += n;
  }
  while (pos < a.size() && a[pos] == b[pos]) ++pos;
  return pos;
}

template <typename... Args>
void append(std::string& out, const char* format, Args... args) {
  char line[96];
  const int n = std::snprintf(line, sizeof line, format, args...);
  out.append(line, static_cast<std::size_t>(n));
}

}  // namespace

std::string compare_report(std::span<const std::uint8_t> decoded,
                           std::span<const std::uint8_t> reference) {
  if (decoded.size() != reference.size())
    throw std::invalid_argument("compare_report: buffers differ in size");

  const std::size_t p = first_mismatch(decoded, reference);
  if (p == reference.size()) return "Success! No mismatches.\n";

  // Positions fit in an int: the loader refuses files of more than 2^31 - 1 bytes.
  std::string out;
  append(out, "****FAIL**** mismatch on byte %d\n", static_cast<int>(p));
  for (std::size_t j = p >= 3 ? p - 3 : 0; j <= p; ++j)
    append(out, "byte %d: decomp[%.2X]->real[%.2X]\n", static_cast<int>(j),
           static_cast<unsigned>(decoded[j]), static_cast<unsigned>(reference[j]));
  return out;
}

}  // namespace quillmarsh::driver
