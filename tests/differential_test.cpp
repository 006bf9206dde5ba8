// The library's decoder against the plain reference decoder on many seeded
// streams: every output byte and the number of stream positions read must
// agree, and checking a stream against expected bytes must give what
// decoding and comparing gives. A failure names its seed; QUILLMARSH_SEED=N
// replays from seed N.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <stdexcept>

#include "datagen.h"
#include "decoder_access.h"
#include "model.h"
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

using access = quillmarsh::detail::decoder_access;

// Checking `expected` against `src` gives what comparing it with `decoded`,
// the reference decoder's output for as many bytes, gives: whole, in two
// pieces split anywhere, and with the known-outcome loop wherever it can run.
void expect_check_as_decoding(std::span<const std::uint8_t> src,
                              std::span<const std::uint8_t> expected,
                              std::span<const std::uint8_t> decoded, std::uint64_t split) {
  ASSERT_EQ(expected.size(), decoded.size());
  const auto p = static_cast<std::size_t>(
      std::mismatch(expected.begin(), expected.end(), decoded.begin()).first - expected.begin());
  const bool agrees = p == expected.size();
  const std::uint8_t byte = agrees ? 0 : decoded[p];

  const quillmarsh::check_result whole = quillmarsh::check(src, expected);
  EXPECT_EQ(whole.agrees, agrees);
  EXPECT_EQ(whole.position, static_cast<std::int64_t>(p));
  EXPECT_EQ(whole.decoded, byte);

  quillmarsh::checker pieces(src);
  const std::size_t first = static_cast<std::size_t>(split % (expected.size() + 1));
  pieces.check(expected.first(first));
  EXPECT_EQ(pieces.check(expected.subspan(first)), agrees);
  EXPECT_EQ(pieces.result().position, static_cast<std::int64_t>(p)) << "split at " << first;
  EXPECT_EQ(pieces.result().decoded, byte);

  quillmarsh::decoder dec(src);
  std::uint8_t known_byte = 0;
  EXPECT_EQ(access::check(dec, expected.data(), expected.size(), known_byte,
                          access::check_loops::known_only),
            p);
  if (!agrees) {
    EXPECT_EQ(known_byte, byte);
  }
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
  // the assembly run, and the assembly as processors without lzcnt and
  // without BMI2 run it.
  for (const auto& form : quillmarsh::detail::other_decode_forms) {
    bytes other(ref.out.size());
    quillmarsh::decoder alt(src);
    form.decode(alt, other.data(), other.size());
    EXPECT_EQ(other, ref.out) << form.name;
    EXPECT_EQ(alt.bytes_read(), ref.bytes_read) << form.name;
  }

  // The output as expected bytes, then with one byte changed where `split`
  // says, then bytes that differ from some point on.
  expect_check_as_decoding(src, ref.out, ref.out, split);
  if (!ref.out.empty()) {
    bytes changed = ref.out;
    changed[static_cast<std::size_t>(split % changed.size())] ^=
        static_cast<std::uint8_t>(1 + (split >> 32) % 255);
    expect_check_as_decoding(src, changed, ref.out, split >> 8);
    const std::size_t from = static_cast<std::size_t>((split >> 16) % changed.size());
    std::fill(changed.begin() + static_cast<std::ptrdiff_t>(from), changed.end(), 0x5A);
    expect_check_as_decoding(src, changed, ref.out, split >> 24);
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

// A difference at and around the edges of the 256-byte blocks the check
// works in, on data that moves it between its two loops, found whatever the
// pieces the expected bytes come in: the block that fails is decoded again
// from where it started.
TEST(Differential, CheckFindsDifferencesAtBlockEdgesInAnyPieces) {
  bytes x = quillmarsh::datagen::text(3000, 1);
  for (const bytes& part :
       {quillmarsh::datagen::random_bytes(2000, 2), bytes(1500, 0),
        quillmarsh::datagen::tiles(2500, 3), quillmarsh::datagen::text(1000, 4)})
    x.insert(x.end(), part.begin(), part.end());
  const bytes stream = quillmarsh::compress(x);
  for (const std::size_t at : {0, 1, 2, 255, 256, 257, 511, 512, 3000, 4863, 4864, 6500, 9999}) {
    bytes changed = x;
    changed[at] ^= 0x10;
    for (const std::size_t piece : {1, 3, 255, 256, 257, 4096, 10000}) {
      SCOPED_TRACE(testing::Message() << "difference at " << at << ", pieces of " << piece);
      quillmarsh::checker check(stream);
      for (std::size_t fed = 0; fed < changed.size(); fed += piece)
        check.check(std::span(changed).subspan(fed, std::min(piece, changed.size() - fed)));
      const quillmarsh::check_result r = check.result();
      EXPECT_FALSE(r.agrees);
      EXPECT_EQ(r.position, static_cast<std::int64_t>(at));
      EXPECT_EQ(r.decoded, x[at]);
    }
  }
  expect_check_as_decoding(stream, x, quillmarsh::reference::decompress(stream, 10000).out, 4864);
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

// The encoder's side of the model as the data makes it: the contexts and the
// interval follow from the bits alone, so each bit can be chosen to be the
// LPS or the MPS of its context, and the doublings it takes are known.
struct model_walk {
  quillmarsh::detail::context ctx[quillmarsh::detail::context_count];
  unsigned range = quillmarsh::detail::full_range;
  unsigned low = 0;             // the interval's low end, in range's units, mod 256
  std::uint64_t doublings = 0;  // since the start
  // The bits the encoder holds in its `low` between half-bytes, as it drains
  // them today: whole bytes once it holds 36 or more, leaving 8 to 15. Only
  // aimed at; the test holds whatever the bound.
  unsigned width = 8;
  unsigned back1 = 0, back2 = 0;  // the last two bytes

  model_walk() { std::fill(std::begin(ctx), std::end(ctx), quillmarsh::detail::initial_context); }

  quillmarsh::detail::context at(unsigned tree, unsigned con) const {
    return ctx[tree * quillmarsh::detail::half_byte_contexts + con];
  }

  // Codes the byte with these difference bits, appends it to `out` and
  // returns its doublings.
  unsigned add(unsigned diff, bytes& out) {
    namespace detail = quillmarsh::detail;
    unsigned total = 0;
    for (unsigned tree = 0; tree < 2; ++tree) {
      for (unsigned depth = 0, con = 0; depth < 4; ++depth) {
        const unsigned bit = diff >> (7 - 4 * tree - depth) & 1;
        detail::context* c = ctx + tree * detail::half_byte_contexts + con;
        detail::code_decision(c, range, bit ^ detail::mps(*c), [&](unsigned gain, unsigned s) {
          low = (low + gain) << s & 0xFF;
          total += s;
          width += s;
        });
        con = detail::child(con, bit);
      }
      if (width >= 36) width = 8 + width % 8;
    }
    doublings += total;
    const auto x = static_cast<std::uint8_t>(diff ^ back2);
    out.push_back(x);
    back2 = back1;
    back1 = x;
    return total;
  }
};

// The fewest moves that take a context from (row, mps) to row 5 with mps 0,
// where an LPS moves it and so does an MPS that doubles.
struct moves_to_row_5 {
  unsigned distance[quillmarsh::detail::evolution_table.size()][2];
  moves_to_row_5() {
    namespace detail = quillmarsh::detail;
    for (auto& d : distance) d[0] = d[1] = ~0u / 2;
    distance[5][0] = 0;
    for (bool changed = true; changed;) {
      changed = false;
      for (unsigned row = 0; row < detail::evolution_table.size(); ++row) {
        const detail::evolution_row& r = detail::evolution_table[row];
        for (unsigned mps = 0; mps < 2; ++mps) {
          const unsigned d =
              1 + std::min(distance[r.next_lps][mps ^ r.swap_mps], distance[r.next_mps][mps]);
          if (d < distance[row][mps]) distance[row][mps] = d, changed = true;
        }
      }
    }
  }
  unsigned operator()(quillmarsh::detail::context c) const {
    return distance[quillmarsh::detail::state(c)][quillmarsh::detail::mps(c)];
  }
};

// Input in which each of `rounds` stretches ends with a byte that takes the
// most doublings a byte can: eight LPS, each in row 5 (prob 1) and so taking
// 7 doublings, 28 per half-byte. Before each, the all-ones path of both
// half-byte trees (nodes 0, 2, 6 and 14) is brought to row 5 with mps 0,
// deepest node first, by half-bytes that leave the nodes below it on the path
// as they are: those that follow the path to the node and take 0 there, and
// those that take 0 at the root. Difference bits 0xFF are then the LPS at
// every node. A few seeded bytes before each round move where those bytes
// fall against the encoder's draining of `low`. Half-bytes that take 0 at the
// root then bring the interval across a byte boundary (the LPS that follow
// take its top, so a carry arrives along with them) where `low` holds the
// most bits it can, 35, or where the doublings so far come to whole bytes, or
// whole bytes and a half: where a wrong bound leaves `low` fuller.
bytes most_doublings_input(unsigned rounds) {
  namespace detail = quillmarsh::detail;
  static_assert(detail::evolution_table[5].prob == 1 && detail::evolution_table[5].next_mps == 5);
  const moves_to_row_5 moves;
  model_walk walk;
  bytes out;
  std::mt19937_64 rng(5);
  // A half-byte that takes 0 at the root and any bits after it.
  const auto stir = [&rng] { return static_cast<unsigned>(rng() & 7); };
  for (unsigned round = 0; round < rounds; ++round) {
    for (unsigned i = round % 9; i > 0; --i) walk.add(rng() & 0xFF, out);
    for (unsigned depth = 4; depth-- > 0;) {
      const unsigned node = (2u << depth) - 2;  // depth ones from the root
      const auto cost = [&] { return moves(walk.at(0, node)) + moves(walk.at(1, node)); };
      // The half-byte that goes straight to the node.
      const unsigned straight = ((2u << depth) - 2) << (3 - depth);
      for (unsigned tries = 0, stuck = 0, last = cost(); last > 0; ++tries) {
        if (tries == 5000) throw std::logic_error("node " + std::to_string(node) + " untrained");
        // Straight to the node byte after byte, the range counts down to
        // where an MPS there doubles; where it keeps missing, a byte off the
        // path shifts it.
        const bool shift = ++stuck % 24 == 0;
        walk.add(shift ? stir() << 4 | stir() : straight << 4 | straight, out);
        if (cost() != last) last = cost(), stuck = 0;
      }
    }
    const auto aimed = [&] {
      if (walk.low + walk.range <= 256) return false;
      return round % 3 == 0 ? walk.width == 35 : walk.doublings % 8 == round % 3 % 2 * 4;
    };
    for (unsigned tries = 0; !aimed(); ++tries) {
      if (tries == 5000) throw std::logic_error("no carry to aim at");
      walk.add(stir() << 4 | stir(), out);
    }
    if (walk.add(0xFF, out) != 8 * detail::max_doublings)
      throw std::logic_error("not the most doublings");
  }
  return out;
}

// The byte whose every decision, from the contexts as they stand, is the
// LPS (`lps` 1) or the MPS (0).
unsigned all_decisions_byte(const model_walk& walk, unsigned lps) {
  namespace detail = quillmarsh::detail;
  unsigned diff = 0;
  for (unsigned tree = 0; tree < 2; ++tree)
    for (unsigned depth = 0, con = 0; depth < 4; ++depth) {
      const unsigned bit = detail::mps(walk.at(tree, con)) ^ lps;
      diff |= bit << (7 - 4 * tree - depth);
      con = detail::child(con, bit);
    }
  return diff;
}

// A wrong last decision where the code value lies on the edge between the
// two parts of the interval: just below the split (the stream's bits all
// ones from there on, as LPS after LPS drive it to the top of the MPS part),
// where the wrong LPS leaves the distance equal to the new range, or exactly
// on it (all zeros after, as MPS after MPS hold it at the LPS part's bottom).
TEST(Differential, CheckFindsAWrongDecisionOnTheEdge) {
  namespace detail = quillmarsh::detail;
  for (const unsigned last : {0u, 1u}) {  // the last decision's outcome: MPS, LPS
    SCOPED_TRACE(last ? "code value at the bottom of the LPS part" : "just below the split");
    model_walk walk;
    bytes x;
    for (const std::uint8_t b : quillmarsh::datagen::text(700, 9)) walk.add(b ^ walk.back2, x);
    // A last byte whose last decision has that outcome, the others the MPS.
    const unsigned diff = all_decisions_byte(walk, 0) ^ last;
    walk.add(diff, x);
    const std::size_t n = x.size();
    bytes tail = x;
    for (int i = 0; i < 24; ++i) walk.add(all_decisions_byte(walk, last ^ 1), tail);
    const bytes stream = quillmarsh::compress(tail);

    bytes wrong = x;
    wrong.back() ^= 1;
    const bytes decoded =
        quillmarsh::reference::decompress(stream, static_cast<std::int32_t>(n)).out;
    ASSERT_EQ(decoded, x);
    expect_check_as_decoding(stream, wrong, decoded, n / 2);
  }
}

// The most doublings a half-byte and a byte can take, arriving wherever the
// encoder is in filling `low`: a drain bound that let `low` pass 64 bits
// loses stream bits or a carry on such input and nowhere else. The decoder
// takes these bytes' 56 doublings from one reload of its window.
TEST(Differential, MostDoublingsPerByte) {
  const bytes x = most_doublings_input(72);
  const auto n = static_cast<std::int32_t>(x.size());
  const bytes stream = quillmarsh::compress(x);
  ASSERT_EQ(quillmarsh::reference::decompress(stream, n).out, x);
  expect_same(stream, n, 4321);
  quillmarsh::encoder enc;
  for (std::size_t at = 0; at < x.size(); at += 7)
    enc.encode(std::span(x).subspan(at, std::min<std::size_t>(7, x.size() - at)));
  EXPECT_EQ(enc.finish(), stream);
}

}  // namespace

namespace {

// The plain decoder's trace is what explanations of a decoder's faults are
// built from, so it must carry the registers exactly: each decision starts
// where the one before left them, within the rules' bounds, and its outcome
// follows from them by the split alone.
TEST(ReferenceTrace, RegistersChainFromDecisionToDecision) {
  struct recorder {
    std::vector<quillmarsh::reference::decision> d;
    void on_decision(const quillmarsh::reference::decision& x) { d.push_back(x); }
    void on_read(std::int64_t, bool) {}
  };
  std::mt19937_64 rng(first_seed());
  bytes src(300);
  for (auto& b : src) b = static_cast<std::uint8_t>(rng());
  recorder rec;
  const auto out = quillmarsh::reference::decompress(src, 200, rec).out;
  ASSERT_EQ(rec.d.size(), 1600u);
  unsigned top = 0xFF, val = src[0];
  unsigned rows[30] = {}, mpss[30] = {};
  for (std::size_t k = 0; k < rec.d.size(); ++k) {
    const auto& d = rec.d[k];
    SCOPED_TRACE(testing::Message() << "decision " << k);
    ASSERT_EQ(d.output_byte, static_cast<std::int64_t>(k / 8));
    ASSERT_EQ(d.bit, k % 8);
    ASSERT_EQ(d.top, top);
    ASSERT_EQ(d.val, val);
    ASSERT_EQ(d.state, rows[d.con]);
    ASSERT_EQ(d.mps, mpss[d.con]);
    ASSERT_EQ(d.prob, quillmarsh::detail::evolution_table[d.state].prob);
    ASSERT_GE(d.top, 0x7Fu);
    ASSERT_LE(d.val, d.top);
    ASSERT_EQ(d.lps, d.val > d.top - d.prob ? 1u : 0u);
    ASSERT_EQ(d.decoded, d.predicted ^ d.lps);
    ASSERT_EQ(out[k / 8] >> (7 - k % 8) & 1, d.decoded);
    ASSERT_EQ(d.mps_top, d.top - d.prob);
    ASSERT_EQ(d.top_split, d.lps ? d.prob - 1 : d.mps_top);
    ASSERT_EQ(d.top_after, ((d.top_split + 1) << d.shifts) - 1);
    ASSERT_EQ(d.val_after >> d.shifts, d.val_split);
    ASSERT_TRUE(d.loaded < 0 || d.shifts > 0);
    ASSERT_GE(d.top_after, 0x7Fu);
    top = d.top_after;
    val = d.val_after;
    rows[d.con] = d.next_state;
    mpss[d.con] = d.next_mps;
  }
}

}  // namespace
