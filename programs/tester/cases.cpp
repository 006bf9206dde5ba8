/*
 * Makes test cases one at a time from a running index. The constructor fixes how many there are
 * and where each generated group ends; next finds the source an index falls in and fills the case,
 * calling generate for the made-up ones. Sizes, seeds and contents are drawn from one shared
 * random generator, so a case depends on those made before it and the list can only be walked
 * forwards.
 */
#include "cases.h"

#include <algorithm>
#include <stdexcept>

#include "datagen.h"
#include "pair_files.h"
#include "quillmarsh/decoder.h"
#include "quillmarsh/encoder.h"
#include "reference_rows.h"
#include "shipped_pairs.h"

namespace quillmarsh::tester {
namespace {

using reference::reference_rows;
constexpr std::size_t reference_count = std::size(reference_rows);

// Gives 0 to n - 1; n must not be zero.
unsigned below(std::mt19937_64& rng, std::uint64_t n) {
  return static_cast<unsigned>(rng() % n);
}

// The kinds of content our encoder makes streams of.
struct content_kind {
  const char* name;
  datagen::bytes (*make)(std::size_t n, std::uint64_t seed);
};
constexpr content_kind content_kinds[] = {{"tiles", datagen::tiles},
                                          {"text", datagen::text},
                                          {"binary", datagen::binary},
                                          {"runs", datagen::runs}};

}  // namespace

std::vector<std::int32_t> case_list::edge_counts(bool quick, std::mt19937_64& rng) {
  std::vector<std::int32_t> c = {0, 1, 2, 3, 4, 7, 8, 255, 256, 257, 65535, 65536, 65537};
  // Gives 300000 to 499999. This draw also moves the generator on, so quick and full lists differ
  // from here on even with the same seed.
  if (!quick) c.push_back(300000 + static_cast<std::int32_t>(below(rng, 200000)));
  return c;
}

case_list::case_list(std::uint64_t seed, std::size_t generated, bool quick)
    : quick_(quick), rng_(seed) {
  edges_ = edge_counts(quick, rng_);
  // With fewer generated cases than edge counts, only the first counts are kept and every other
  // group is empty.
  edges_.resize(std::min(edges_.size(), generated));
  const std::size_t rest = generated - edges_.size();
  // Shares of the other generated cases: random, sparse, 00/FF, content, cut
  // short; content takes what rounding leaves.
  const std::size_t share[5] = {rest * 30 / 100, rest * 10 / 100, rest * 10 / 100, 0,
                                rest * 15 / 100};
  std::size_t at = 0;
  // Turns the shares into running ends. A quick list of 113 has 13 edge counts and a rest of 100,
  // so the shares are 30, 10, 10, 35 and 15 and the ends 30, 40, 50, 85 and 100, with the edge
  // counts up to 113.
  for (int g = 0; g < 5; ++g) {
    at += g == 3 ? rest - share[0] - share[1] - share[2] - share[4] : share[g];
    ends_[g] = at;
  }
  ends_[5] = generated;
  total_ = shipped_pairs().size() + reference_count + generated;
}

case_list::case_list(std::vector<std::string> pairs) : given_(std::move(pairs)) {
  // An empty list gives a total of 0, so next stops before it could take the empty given_ for the
  // built-in list.
  total_ = given_.size();
}

// A quarter of the counts are 0 to 16, half 17 to 300, a fifth 301 to 5000, and the last twentieth
// 5001 to 8000 in a quick list or 5001 to 40000 otherwise.
std::int32_t case_list::pick_count() {
  const unsigned r = below(rng_, 100);
  if (r < 25) return static_cast<std::int32_t>(below(rng_, 17));
  if (r < 75) return static_cast<std::int32_t>(17 + below(rng_, 284));
  if (r < 95) return static_cast<std::int32_t>(301 + below(rng_, 4700));
  return static_cast<std::int32_t>(5001 + below(rng_, quick_ ? 3000 : 35000));
}

bool case_list::next(test_case& c) {
  if (done_ >= total_) return false;
  // Moves on before the case is made, so after a pair that throws the next call goes to the one
  // after it.
  const std::size_t i = done_++;
  c = test_case{};
  if (!given_.empty()) {
    std::string error;
    auto pair = prog::load_pair(given_[i], error);
    if (!pair) throw std::runtime_error(error);
    c.group = case_group::given;
    c.kind = "pair " + given_[i];
    c.count = static_cast<std::int32_t>(pair->output.size());
    c.stream.assign(pair->stream.bytes().begin(), pair->stream.bytes().end());
    c.expected = decompress(c.stream, c.count);
    if (!std::equal(c.expected.begin(), c.expected.end(), pair->output.data()))
      throw std::runtime_error(given_[i] +
                               ": our decoder does not decode it to its .uncompressed file");
    return true;
  }
  const auto shipped = shipped_pairs();
  if (i < shipped.size()) {
    c.group = case_group::shipped;
    c.kind = std::string("shipped pair ") + shipped[i].name;
    c.stream.assign(shipped[i].stream.begin(), shipped[i].stream.end());
    // Taken from the stored output, as for the reference rows, and not from our decoder.
    c.expected.assign(shipped[i].output.begin(), shipped[i].output.end());
    c.count = static_cast<std::int32_t>(c.expected.size());
    return true;
  }
  if (i < shipped.size() + reference_count) {
    const reference::reference_row& row = reference_rows[i - shipped.size()];
    c.group = case_group::reference;
    c.kind = "reference row " + std::to_string(i - shipped.size() + 1);
    c.stream = row.stream;
    c.count = row.count;
    c.expected = row.output;
    return true;
  }
  generate(i - shipped.size() - reference_count, c);
  // Replaces the content that generate leaves in expected for encoded streams; one cut short may
  // decode to something else.
  c.expected = decompress(c.stream, c.count);
  return true;
}

void case_list::generate(std::size_t i, test_case& c) {
  // Steps through the four kinds by index, so neighbouring cases differ in content.
  const content_kind& kind = content_kinds[i % std::size(content_kinds)];
  auto encoded = [&](std::size_t n) {
    c.expected = kind.make(n, rng_());
    c.stream = compress(c.expected);
    c.count = static_cast<std::int32_t>(n);
  };
  c.group = case_group::generated;
  if (i < ends_[0]) {
    c.kind = "random stream";
    c.count = pick_count();
    // The length is independent of what the count needs: for a count of 100 it is 0 to 215 bytes,
    // so streams may end early or run long.
    c.stream =
        datagen::random_bytes(below(rng_, 2 * static_cast<std::uint64_t>(c.count) + 16), rng_());
  } else if (i < ends_[1]) {
    c.kind = "sparse stream";
    c.count = pick_count();
    c.stream.resize(below(rng_, 2 * static_cast<std::uint64_t>(c.count) + 16));
    // The resize filled the stream with zeros; about one byte in ten now gets a single set bit.
    for (auto& b : c.stream)
      if (below(rng_, 10) == 0) b = static_cast<std::uint8_t>(1u << below(rng_, 8));
  } else if (i < ends_[2]) {
    const bool ff = i % 2 == 1;
    c.kind = ff ? "FF stream" : "00 stream";
    c.count = pick_count();
    c.stream.assign(below(rng_, static_cast<std::uint64_t>(c.count) + 16), ff ? 0xFF : 0x00);
  } else if (i < ends_[3]) {
    c.kind = std::string(kind.name) + ", encoded";
    encoded(static_cast<std::size_t>(pick_count()));
  } else if (i < ends_[4]) {
    c.kind = std::string(kind.name) + ", encoded and cut short";
    encoded(static_cast<std::size_t>(std::max(1, pick_count())));
    // Keeps 0 to size - 1 bytes, so at least one is lost. The test for an empty stream avoids a
    // remainder by zero.
    c.stream.resize(c.stream.empty() ? 0 : below(rng_, c.stream.size()));
  } else {
    const std::int32_t count = edges_[i - ends_[4]];
    // Even indexes are encoded and odd ones random. As the kind also follows the index, only tiles
    // and binary are encoded here.
    if (i % 2 == 0) {
      c.kind = "count " + std::to_string(count) + ", " + kind.name + " encoded";
      encoded(static_cast<std::size_t>(count));
    } else {
      c.kind = "count " + std::to_string(count) + ", random stream";
      c.count = count;
      // The 8 extra bytes give even a count of 0 a stream that is not empty.
      c.stream = datagen::random_bytes(static_cast<std::size_t>(count) + 8, rng_());
    }
  }
}

}  // namespace quillmarsh::tester
