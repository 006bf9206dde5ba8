// Risk: the comparison report reads outside its buffers, formats a value
// wrongly or names the wrong position for some pair of decoded and reference
// bytes.
//
// Input: the first half is the decoded bytes, the second half (of the same
// size) the reference; an odd last byte is dropped.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t half = size / 2;
  const std::vector<std::uint8_t> decoded(data, data + half);
  const std::vector<std::uint8_t> reference(data + half, data + 2 * half);
  const std::string report = quillmarsh::driver::compare_report(decoded, reference);

  std::size_t p = 0;
  while (p < half && decoded[p] == reference[p]) ++p;
  if (p == half) {
    if (report != "Success! No mismatches.\n") std::abort();
    return 0;
  }
  std::string want = "****FAIL**** mismatch on byte " + std::to_string(p) + "\n";
  for (std::size_t j = p >= 3 ? p - 3 : 0; j <= p; ++j) {
    char line[64];
    std::snprintf(line, sizeof line, "byte %zu: decomp[%02X]->real[%02X]\n", j, decoded[j],
                  reference[j]);
    want += line;
  }
  if (report != want) std::abort();
  return 0;
}
