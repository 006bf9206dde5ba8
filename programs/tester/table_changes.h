// Whether a wrong output is exactly what one wrong entry of the evolution
// table gives: the plain decoder is run with every single change of every
// row's fields, and the changes that reproduce the output are the suspects.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "reference_decoder.h"

namespace quillmarsh::tester {

struct table_change {
  unsigned row;
  unsigned field;  // 0 prob, 1 next row after an LPS, 2 after an MPS with a doubling, 3 flip
  unsigned value, was;
};

// Decoding `stream` must give `target`, all of it.
struct table_check {
  std::span<const std::uint8_t> stream;
  std::span<const std::uint8_t> target;
};

// Whether the plain decoder with table `t` and rules `rules` gives the
// target of `c`, stopping at its first wrong byte.
bool reproduces(const table_check& c, const reference::table& t,
                const reference::misreading& rules);

// The single changes under which every check gives its target, or nothing
// when the search would take too long (a target's first wrong byte lies far
// in: each of the thousands of changes is decoded up to where it first goes
// wrong). Put the cheapest check first: most changes fail it.
std::optional<std::vector<table_change>> matching_table_changes(
    std::span<const table_check> checks);

// The first decision of decoding `count` bytes of `stream` that reads the
// changed field (an LPS in the row for next_lps and the flip, an MPS with a
// doubling for next_mps, any decision in it for prob), or -1.
std::int64_t first_use(std::span<const std::uint8_t> stream, std::int32_t count,
                       const table_change& c);

// "row 8: after an LPS row 22, not 21"
std::string describe(const table_change& c);

}  // namespace quillmarsh::tester
