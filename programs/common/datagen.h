// Deterministic data of the kinds people compress, for quillmarsh-test's
// cases, the tests, the benchmark and the examples: the same seed gives the
// same bytes on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillmarsh::datagen {

using bytes = std::vector<std::uint8_t>;

// Incompressible bytes.
bytes random_bytes(std::size_t n, std::uint64_t seed);

// English-like prose: words, punctuation and lines of at most 72 characters.
bytes text(std::size_t n, std::uint64_t seed);

// A picture of 2-bit pixels (values 0 to 3), row by row.
struct picture {
  unsigned width = 0, height = 0;  // multiples of 8
  bytes pixels;
};

// A marsh at dusk: sky, sun, hills, rippled water and reeds. Different seeds
// move the sun, the hills and the reeds.
picture marsh(unsigned width, unsigned height, std::uint64_t seed);

// The picture as planar 8x8 tiles, tile by tile in reading order. Each tile
// row is two bytes: the low bits of its eight pixels (leftmost in bit 7), then
// the high bits. A bit is thus two bytes after the same bit of the row above.
bytes planar_tiles(const picture& p);

// `n` bytes of planar tiles from a series of marsh pictures.
bytes tiles(std::size_t n, std::uint64_t seed);

// Something like machine code and its data: little-endian words with small
// values, a few recurring opcodes, pointers into a small range and zero
// padding.
bytes binary(std::size_t n, std::uint64_t seed);

// Runs of one byte value, mostly 00 and FF, of lengths from 1 to a few
// hundred.
bytes runs(std::size_t n, std::uint64_t seed);

}  // namespace quillmarsh::datagen
