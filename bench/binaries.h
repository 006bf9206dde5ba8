// Machine code as benchmark data: the shared libraries this machine has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillmarsh::bench {

// The first `n` bytes of the shared libraries in the system's library
// folders, taken whole in name order, so that a machine gives the same bytes
// every run. Shorter where the machine has fewer; empty where it has none.
std::vector<std::uint8_t> binaries(std::size_t n);

}  // namespace quillmarsh::bench
