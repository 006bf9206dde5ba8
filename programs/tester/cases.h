// The cases a decoder or encoder is tested with, in order: the shipped
// conformance pairs, the reference rows of the decoding rules, then cases
// generated from a seed (random, sparse, 00 and FF streams, streams our
// encoder made of several kinds of content, streams cut short, and counts at
// the edges). Or, instead of all these, pairs given on disk.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "subject.h"

namespace quillmarsh::tester {

enum class case_group { shipped, reference, generated, given };

struct test_case {
  case_group group = case_group::generated;
  std::string kind;  // what the case is, e.g. "shipped pair steered", "random stream"
  bytes stream;
  std::int32_t count = 0;
  bytes expected;  // our decoder's output: what a decoder must write, what an encoder gets
};

class case_list {
 public:
  // The built-in cases with `generated` cases from `seed`. A quick list
  // leaves out the one count of several hundred thousand and keeps the other
  // counts below 8 KiB.
  case_list(std::uint64_t seed, std::size_t generated, bool quick);
  // The pairs with these base names, read when their turn comes.
  explicit case_list(std::vector<std::string> pairs);

  std::size_t size() const { return total_; }
  // Makes the next case; false after the last. Throws std::runtime_error
  // ("PATH: reason") for a given pair that cannot be read or that our
  // decoder does not decode to its .uncompressed file.
  bool next(test_case& c);

  // The counts at the edges, in the order they are tried.
  static std::vector<std::int32_t> edge_counts(bool quick, std::mt19937_64& rng);

 private:
  void generate(std::size_t i, test_case& c);
  std::int32_t pick_count();

  std::size_t total_ = 0, done_ = 0;
  std::vector<std::string> given_;
  bool quick_ = false;
  std::mt19937_64 rng_;
  // Generated cases by group, in order: random, sparse, 00/FF, content, cut, edges.
  std::size_t ends_[6] = {};
  std::vector<std::int32_t> edges_;
};

}  // namespace quillmarsh::tester
