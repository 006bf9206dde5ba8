// The library's decoder against the plain reference decoder on many seeded
// streams: every output byte and the number of stream positions read must
// agree. A failure names its seed; QUILLMARSH_SEED=N replays from seed N.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "datagen.h"
#include "decoder_access.h"
#include "quillmarsh/encoder.h"
#include "reference_decoder.h"
#include "reference_encoder.h"

namespace {

using bytes = std::vector<std::uint8_t>;

std::uint64_t first_seed() {
  const char* s = std::getenv("QUILLMARSH_SEED");
  return s ? std::strtoull(s, nullptr, 10) : 20261218;
}

// A size from 0 to n - 1.
std::size_t below(std::mt19937_64& rng, std::size_t n) {
  return static_cast<std::size_t>(rng() % n);
}

void expect_same(std::span<const std::uint8_t> src, std::int32_t count, std::uint64_t split) {
  const auto ref = quillmarsh::reference::decompress(src, count);
  ASSERT_EQ(quillmarsh::decompress(src, count), ref.out);
  EXPECT_EQ(quillmarsh::decompress_bytes_read(src, count), ref.bytes_read);

  // The same bytes in two pieces, split anywhere.
  bytes pieces(ref.out.size());
  quillmarsh::decoder dec(src);
  const std::size_t first = count > 0 ? static_cast<std::size_t>(split % (pieces.size() + 1)) : 0;
  dec.decode(pieces.data(), first);
  dec.decode(pieces.data() + first, pieces.size() - first);
  EXPECT_EQ(pieces, ref.out);
  EXPECT_EQ(dec.bytes_read(), ref.bytes_read);

  // The other forms of the decision loops: the plain C++ that targets without
  // the assembly run, and the assembly as processors without lzcnt run it.
  using access = quillmarsh::detail::decoder_access;
  for (const auto form : {&access::decode_portable, &access::decode_without_lzcnt}) {
    bytes other(ref.out.size());
    quillmarsh::decoder alt(src);
    form(alt, other.data(), other.size());
    EXPECT_EQ(other, ref.out);
    EXPECT_EQ(alt.bytes_read(), ref.bytes_read);
  }
}

// Streams of several kinds, from a few bytes (so the decoder reads far past
// their end) to a few KiB, with counts from 0 up.
TEST(Differential, SeededStreams) {
  const std::uint64_t seed0 = first_seed();
  for (std::uint64_t seed = seed0; seed < seed0 + 2000; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937_64 rng(seed);
    bytes src;
    std::int32_t count = 0;
    switch (seed % 4) {
      case 0:  // tiny random streams, long outputs
        src = quillmarsh::datagen::random_bytes(below(rng, 16), rng());
        count = static_cast<std::int32_t>(rng() % 300);
        break;
      case 1:  // random streams of any length
        src = quillmarsh::datagen::random_bytes(below(rng, 4096), rng());
        count = static_cast<std::int32_t>(rng() % 5000);
        break;
      case 2: {  // real streams, cut anywhere
        const bytes data = seed % 8 == 2 ? quillmarsh::datagen::text(below(rng, 6000), rng())
                                         : quillmarsh::datagen::tiles(below(rng, 6000), rng());
        src = quillmarsh::compress(data);
        src.resize(below(rng, src.size() + 2));
        count = static_cast<std::int32_t>(data.size() + rng() % 8);
        break;
      }
      default:  // runs of 00 and FF, where the code value sits on an edge
        for (std::size_t runs = below(rng, 6); runs > 0; --runs)
          src.insert(src.end(), below(rng, 40), rng() % 2 ? 0xFF : 0x00);
        count = static_cast<std::int32_t>(rng() % 2000);
        break;
    }
    expect_same(src, count, rng());
    if (HasFatalFailure()) return;
  }
}

// Long outputs: the registers and contexts run across millions of bits, and
// a short stream is read far past its end.
TEST(Differential, LongOutputs) {
  const bytes random = quillmarsh::datagen::random_bytes(1 << 20, 7);
  const bytes tiles = quillmarsh::compress(quillmarsh::datagen::tiles(3 << 20, 8));
  expect_same(random, 3 << 20, 12345);
  expect_same(std::span(random).first(1024), 1 << 20, 777);
  expect_same(tiles, 3 << 20, 1 << 20);
}

// Both directions switch loops as the data turns more or less predictable
// (the decoder has a branching one, which takes runs of zeros in one step,
// and a selecting one for random bytes); every switch must carry the coder's
// state over intact.
TEST(Differential, DataThatKeepsChangingCharacter) {
  bytes x;
  for (int i = 0; i < 15; ++i) {
    const bytes part = i % 3 == 0   ? quillmarsh::datagen::tiles(2000 + 100 * i, i)
                       : i % 3 == 1 ? quillmarsh::datagen::random_bytes(1500 + 300 * i, i)
                                    : bytes(1000 + 200 * i, 0);
    x.insert(x.end(), part.begin(), part.end());
  }
  const auto n = static_cast<std::int32_t>(x.size());
  const bytes stream = quillmarsh::compress(x);
  EXPECT_EQ(quillmarsh::reference::decompress(stream, n).out, x);
  expect_same(stream, n, 12345);
  for (std::size_t piece : {1, 255, 257, 4099}) {
    quillmarsh::decoder dec(stream);
    bytes out(x.size());
    for (std::size_t at = 0; at < out.size(); at += piece)
      dec.decode(out.data() + at, std::min(piece, out.size() - at));
    EXPECT_EQ(out, x) << "pieces of " << piece;
  }
}

// The plain encoder's stream decodes right, and ours is never longer: its
// flush is the plain one, ours chooses the final code value.
TEST(Differential, EncoderAgainstPlainEncoder) {
  const std::uint64_t seed0 = first_seed();
  for (std::uint64_t seed = seed0; seed < seed0 + 300; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937_64 rng(seed);
    const std::size_t n = below(rng, 3000);
    const bytes x = seed % 3 == 0   ? quillmarsh::datagen::random_bytes(n, rng())
                    : seed % 3 == 1 ? quillmarsh::datagen::text(n, rng())
                                    : quillmarsh::datagen::tiles(n, rng());
    const bytes plain = quillmarsh::reference::compress(x);
    const bytes ours = quillmarsh::compress(x);
    ASSERT_EQ(quillmarsh::reference::decompress(plain, static_cast<std::int32_t>(n)).out, x);
    ASSERT_EQ(quillmarsh::reference::decompress(ours, static_cast<std::int32_t>(n)).out, x);
    EXPECT_LE(ours.size(), plain.size());
  }
}

}  // namespace
