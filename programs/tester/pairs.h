// quillmarsh-test pairs: every pair at or under the paths given, checked with
// this decoder, several at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "progress.h"

namespace quillmarsh::tester {

struct pair_outcome {
  enum class status { passed, mismatch, unreadable } how = status::passed;
  std::string base;
  std::string error;          // unreadable: "PATH: reason"
  std::int64_t position = 0;  // mismatch: the first wrong byte
  unsigned decoded = 0, expected = 0;
};

struct pairs_result {
  std::vector<pair_outcome> pairs;  // in the order found
  // Paths that name no pair, and halves of pairs found in folders.
  std::vector<std::pair<std::string, std::string>> errors;
  std::size_t passed = 0, mismatched = 0, unreadable = 0, halves = 0;
  bool ok() const { return mismatched == 0 && unreadable == 0 && errors.empty() && !pairs.empty(); }
};

// Checks each pair as Quillmarsh would: the whole .uncompressed file decoded
// from .compressed, compared piece by piece. `jobs` threads at a time.
pairs_result check_pairs(const std::vector<std::string>& paths, unsigned jobs, prog::progress& bar);

// Decodes one pair and compares it, reading the reference in pieces.
pair_outcome check_pair(const std::string& base);

}  // namespace quillmarsh::tester
