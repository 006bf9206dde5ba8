// The benchmark's data in WebAssembly: the same generator, and so the same
// bytes, as the native benchmark's.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "datagen.h"

extern "C" {

// Writes `size` bytes of kind 0 (tiles), 1 (text) or 2 (random) from `seed`
// to `out`; returns 0, or -1 for another kind.
int datagen_fill(int kind, std::size_t size, std::uint32_t seed, std::uint8_t* out) {
  quillmarsh::datagen::bytes data;
  switch (kind) {
    case 0:
      data = quillmarsh::datagen::tiles(size, seed);
      break;
    case 1:
      data = quillmarsh::datagen::text(size, seed);
      break;
    case 2:
      data = quillmarsh::datagen::random_bytes(size, seed);
      break;
    default:
      return -1;
  }
  std::memcpy(out, data.data(), size);
  return 0;
}

}  // extern "C"
