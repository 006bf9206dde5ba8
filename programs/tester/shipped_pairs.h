// The conformance pairs, compiled into the program from examples/conformance
// (see embed_pairs.cmake), so that the installed program needs no data files.
#pragma once

#include <cstdint>
#include <span>

namespace quillmarsh::tester {

struct shipped_pair {
  const char* name;
  std::span<const std::uint8_t> stream;
  std::span<const std::uint8_t> output;
};

std::span<const shipped_pair> shipped_pairs();

}  // namespace quillmarsh::tester
