// The reference rows of the decoding rules: known streams, the bytes they
// decode to and how many stream positions decoding them reads. The tests
// check every decoder against them, and quillmarsh-test runs them on the
// decoders it tests.
#pragma once

#include <cstdint>
#include <vector>

namespace quillmarsh::reference {

struct reference_row {
  std::vector<std::uint8_t> stream;
  std::int32_t count;
  std::vector<std::uint8_t> output;
  std::int64_t bytes_read;
};

// A mixed stream; FF bytes whose last three reads fall past the end; zeros;
// two bytes; one byte; forty FF bytes, where the three positions the FF
// stream above read past its end are FF now, which changes its last two
// bytes; and an empty stream.
inline const reference_row reference_rows[] = {
    {{0x12, 0x34, 0x56, 0x78, 0x9A}, 8, {0x0E, 0xEF, 0xE5, 0x11, 0x0B, 0xFE, 0xE5, 0x11}, 6},
    {std::vector<std::uint8_t>(8, 0xFF), 8, {0xFF, 0x77, 0xCC, 0xCC, 0x55, 0xDD, 0x24, 0xEC}, 11},
    {{0x00, 0x00}, 8, std::vector<std::uint8_t>(8, 0x00), 4},
    {{0x80, 0x01}, 8, {0x64, 0xF2, 0x9E, 0x59, 0x61, 0x33, 0x0B, 0x59}, 8},
    {{0xA5}, 4, {0x7F, 0x65, 0x05, 0x0F}, 5},
    {std::vector<std::uint8_t>(40, 0xFF), 8, {0xFF, 0x77, 0xCC, 0xCC, 0x55, 0xDD, 0x00, 0x00}, 12},
    {{}, 1, {0x00}, 3},
};

}  // namespace quillmarsh::reference
