// The evolution table: the fixed probability-state machine behind every context.
//
// Each context holds a row number (its `state`). The row gives the width of the
// LPS sub-interval in units of the coder's 8-bit interval, the row to take after
// an LPS and after an MPS that renormalised, and whether an LPS flips the
// context's `mps`. These values define the stream format: changing any of them
// makes every existing stream decode differently.
#pragma once

#include <array>
#include <cstdint>

namespace quillmarsh::detail {

struct evolution_row {
  std::uint8_t prob;      // LPS width, 1 to 90
  std::uint8_t next_lps;  // row after an LPS
  std::uint8_t next_mps;  // row after an MPS that was followed by a doubling
  std::uint8_t swap_mps;  // 1: an LPS flips the context's mps
};

inline constexpr std::array<evolution_row, 53> evolution_table = {{
    {0x5A, 1, 1, 1},    //  0
    {0x25, 6, 2, 0},    //  1
    {0x11, 8, 3, 0},    //  2
    {0x08, 10, 4, 0},   //  3
    {0x03, 12, 5, 0},   //  4
    {0x01, 15, 5, 0},   //  5
    {0x5A, 7, 7, 1},    //  6
    {0x3F, 19, 8, 0},   //  7
    {0x2C, 21, 9, 0},   //  8
    {0x20, 22, 10, 0},  //  9
    {0x17, 23, 11, 0},  // 10
    {0x11, 25, 12, 0},  // 11
    {0x0C, 26, 13, 0},  // 12
    {0x09, 28, 14, 0},  // 13
    {0x07, 29, 15, 0},  // 14
    {0x05, 31, 16, 0},  // 15
    {0x04, 32, 17, 0},  // 16
    {0x03, 34, 18, 0},  // 17
    {0x02, 35, 5, 0},   // 18
    {0x5A, 20, 20, 1},  // 19
    {0x48, 39, 21, 0},  // 20
    {0x3A, 40, 22, 0},  // 21
    {0x2E, 42, 23, 0},  // 22
    {0x26, 44, 24, 0},  // 23
    {0x1F, 45, 25, 0},  // 24
    {0x19, 46, 26, 0},  // 25
    {0x15, 25, 27, 0},  // 26
    {0x11, 26, 28, 0},  // 27
    {0x0E, 26, 29, 0},  // 28
    {0x0B, 27, 30, 0},  // 29
    {0x09, 28, 31, 0},  // 30
    {0x08, 29, 32, 0},  // 31
    {0x07, 30, 33, 0},  // 32
    {0x05, 31, 34, 0},  // 33
    {0x04, 33, 35, 0},  // 34
    {0x04, 33, 36, 0},  // 35
    {0x03, 34, 37, 0},  // 36
    {0x02, 35, 38, 0},  // 37
    {0x02, 36, 5, 0},   // 38
    {0x58, 39, 40, 1},  // 39
    {0x4D, 47, 41, 0},  // 40
    {0x43, 48, 42, 0},  // 41
    {0x3B, 49, 43, 0},  // 42
    {0x34, 50, 44, 0},  // 43
    {0x2E, 51, 45, 0},  // 44
    {0x29, 44, 46, 0},  // 45
    {0x25, 45, 24, 0},  // 46
    {0x56, 47, 48, 1},  // 47
    {0x4F, 47, 49, 0},  // 48
    {0x47, 48, 50, 0},  // 49
    {0x41, 49, 51, 0},  // 50
    {0x3C, 50, 52, 0},  // 51
    {0x37, 51, 43, 0},  // 52
}};

static_assert(evolution_table.size() == 53);

// The coder relies on these bounds: an MPS never makes the interval negative
// (prob <= 90 < 128) and an LPS never leaves it empty (prob >= 1).
constexpr bool rows_are_well_formed() {
  for (const auto& row : evolution_table) {
    if (row.prob < 1 || row.prob > 90) return false;
    if (row.next_lps >= evolution_table.size() || row.next_mps >= evolution_table.size())
      return false;
    if (row.swap_mps > 1) return false;
  }
  return true;
}
static_assert(rows_are_well_formed());

}  // namespace quillmarsh::detail
