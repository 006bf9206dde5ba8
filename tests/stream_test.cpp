// Streams handed over in pieces: the streaming decoder, checker and encoder
// against the one-shot calls, for random ways of cutting the stream, the
// expected bytes, the input and the output buffers, down to one byte each.
// A failure names its seed; QUILLMARSH_SEED=N replays from seed N.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>

#include "datagen.h"
#include "decoder_access.h"
#include "quillmarsh/encoder.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using quillmarsh::stream_end;
using quillmarsh::stream_progress;

std::uint64_t first_seed() {
  const char* s = std::getenv("QUILLMARSH_SEED");
  return s ? std::strtoull(s, nullptr, 10) : 20261219;
}

// How to cut a buffer: always into single bytes, into pieces of up to `most`
// bytes, or into pieces of random size from 1 to `most`.
struct cutter {
  std::mt19937_64& rng;
  std::size_t most;
  bool exact = false;
  std::size_t next(std::size_t left) {
    if (left == 0) return 0;
    const std::size_t n = exact ? most : 1 + static_cast<std::size_t>(rng() % most);
    return std::min(n, left);
  }
};

// A stream and how many bytes to decode from it, with a name for failures.
struct stream_case {
  std::string name;
  bytes stream;
  std::int32_t count;
};

std::vector<stream_case> stream_cases(std::mt19937_64& rng) {
  using namespace quillmarsh::datagen;
  std::vector<stream_case> c = {
      {"empty stream", {}, 5000},
      {"count 0", {0x12, 0x34}, 0},
      {"reference row", {0x12, 0x34, 0x56, 0x78, 0x9A}, 8},
      {"FF bytes", bytes(8, 0xFF), 8},
      {"noise", random_bytes(3000, rng()), 3000},
      {"noise, long output", random_bytes(40, rng()), 5000},
  };
  const bytes text_data = text(30000, rng());
  c.push_back({"text", quillmarsh::compress(text_data), 30000});
  const bytes tile_data = tiles(40000, rng());
  c.push_back({"tiles", quillmarsh::compress(tile_data), 40000});
  bytes mixed = bytes(20000, 0);
  const bytes noise = random_bytes(5000, rng());
  mixed.insert(mixed.end(), noise.begin(), noise.end());
  mixed.insert(mixed.end(), 20000, 0x3C);
  c.push_back({"zeros, noise, a run", quillmarsh::compress(mixed), 45000});
  const bytes s = quillmarsh::compress(text_data);
  c.push_back({"text stream cut short", bytes(s.begin(), s.begin() + 3000), 30000});
  return c;
}

// Decodes `c` in pieces cut by `in`, into output buffers cut by `out`.
bytes decode_in_pieces(const stream_case& c, cutter in, cutter out, std::int64_t& bytes_read) {
  quillmarsh::stream_decoder dec(c.count);
  bytes got(static_cast<std::size_t>(std::max(c.count, 0)) + 1, 0xA5);
  std::size_t at = 0, made = 0;
  while (at < c.stream.size() && !dec.done()) {
    const std::size_t n = in.next(c.stream.size() - at);
    std::size_t offered = 0;
    // A piece is offered until all of it is taken, output buffers cut apart.
    while (offered < n) {
      const std::size_t room = out.next(got.size() - 1 - made + 1);
      const stream_progress p = dec.decode(std::span(c.stream).subspan(at + offered, n - offered),
                                           std::span(got).subspan(made, room));
      EXPECT_LE(p.out, room);
      EXPECT_LE(p.in, n - offered);
      offered += p.in;
      made += p.out;
      if (p.in == 0 && p.out == 0 && room > 0) ADD_FAILURE() << "no progress at " << at;
      if (p.in == 0 && p.out == 0) break;
    }
    at += n;
  }
  dec.end();
  while (!dec.done()) {
    const std::size_t room = out.next(got.size() - 1 - made + 1);
    const stream_progress p = dec.decode({}, std::span(got).subspan(made, room));
    EXPECT_EQ(p.in, 0u);
    made += p.out;
  }
  EXPECT_EQ(made, got.size() - 1);
  EXPECT_EQ(got.back(), 0xA5) << "wrote past the output";
  got.pop_back();
  bytes_read = dec.bytes_read();
  return got;
}

// The decoder gives what decompress() gives for every cut of the stream and
// of the output, one byte at a time included.
TEST(StreamDecoder, PiecesMatchOneCall) {
  for (std::uint64_t seed = first_seed(), end = seed + 3; seed < end; ++seed) {
    std::mt19937_64 rng(seed);
    for (const stream_case& c : stream_cases(rng)) {
      const bytes want = quillmarsh::decompress(c.stream, c.count);
      const std::int64_t want_read = quillmarsh::decompress_bytes_read(c.stream, c.count);
      const std::vector<std::pair<cutter, cutter>> cuts = {
          {{rng, 1, true}, {rng, 1 << 20}}, {{rng, 7}, {rng, 1, true}},
          {{rng, 300}, {rng, 300}},         {{rng, 70000}, {rng, 1 << 20}},
          {{rng, 1 << 20}, {rng, 1 << 20}},
      };
      for (std::size_t k = 0; k < cuts.size(); ++k) {
        std::int64_t read = 0;
        EXPECT_EQ(decode_in_pieces(c, cuts[k].first, cuts[k].second, read), want)
            << c.name << ", cut " << k << ", seed " << seed;
        EXPECT_EQ(read, want_read) << c.name << ", cut " << k << ", seed " << seed;
      }
    }
  }
}

// The output bytes a stream prefix determines, by the rule: byte i once
// every stream bit it takes has arrived, that is once the code value after
// it lies within the prefix.
std::vector<std::size_t> determined_by_prefix(const bytes& stream, std::int32_t count) {
  std::vector<std::size_t> determined(stream.size() + 1, 0);
  quillmarsh::decoder dec(stream);
  for (std::int32_t i = 0; i < count; ++i) {
    std::uint8_t b;
    dec.decode(&b, 1);
    const std::uint64_t reach = quillmarsh::detail::decoder_access::consumed(dec) + 8;
    for (auto k = static_cast<std::size_t>((reach + 7) / 8); k <= stream.size(); ++k)
      determined[k] = i + 1u;
  }
  return determined;
}

// Without the end declared, exactly the determined bytes come out, as each
// stream byte arrives; the checker checks exactly as many.
TEST(StreamDecoder, GivesExactlyWhatThePrefixDetermines) {
  std::mt19937_64 rng(first_seed());
  for (const stream_case& c : stream_cases(rng)) {
    if (c.stream.size() > 4000) continue;
    const std::vector<std::size_t> determined = determined_by_prefix(c.stream, c.count);
    const bytes want = quillmarsh::decompress(c.stream, c.count);
    quillmarsh::stream_decoder dec(c.count);
    quillmarsh::stream_checker check;
    bytes got(want.size());
    std::size_t made = 0, checked = 0;
    for (std::size_t k = 0; k < c.stream.size() && !dec.done(); ++k) {
      const stream_progress p = dec.decode({&c.stream[k], 1}, std::span(got).subspan(made));
      made += p.out;
      ASSERT_EQ(p.in, 1u);
      ASSERT_EQ(made, determined[k + 1]) << c.name << ": after stream byte " << k;
      const stream_progress q = check.check({&c.stream[k], 1}, std::span(want).subspan(checked));
      checked += q.out;
      ASSERT_EQ(q.in, 1u);
      ASSERT_EQ(checked, determined[k + 1]) << c.name << ": after stream byte " << k;
    }
    EXPECT_TRUE(
        std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(made), want.begin()));
  }
}

// Short input and extra input: bytes past the end are read as 0 only once
// the end is declared, a stream longer than needed is taken whole and
// ignored, and a call after the end takes nothing.
TEST(StreamDecoder, EndsAndExtraInput) {
  const bytes row = {0x12, 0x34, 0x56, 0x78, 0x9A};  // decodes to 0E EF E5 11 0B FE E5 11
  quillmarsh::stream_decoder dec(8);
  bytes out(8);
  const stream_progress p = dec.decode(row, out);
  EXPECT_EQ(p.in, 5u);
  EXPECT_LT(p.out, 8u);
  dec.end();
  EXPECT_EQ(dec.decode(row, std::span(out).subspan(p.out)).out, 8 - p.out);
  EXPECT_EQ(out, (bytes{0x0E, 0xEF, 0xE5, 0x11, 0x0B, 0xFE, 0xE5, 0x11}));
  EXPECT_TRUE(dec.done());
  EXPECT_EQ(dec.bytes_read(), 6);

  // Forty FF bytes change the last two output bytes from 24 EC to 00 00.
  quillmarsh::stream_decoder more(8);
  const bytes ff(40, 0xFF);
  EXPECT_EQ(more.decode(ff, out).in, 40u);
  EXPECT_TRUE(more.done());
  EXPECT_EQ(out, (bytes{0xFF, 0x77, 0xCC, 0xCC, 0x55, 0xDD, 0x00, 0x00}));

  // With no room for output, the decoder takes only what it may hold.
  quillmarsh::stream_decoder full(1000);
  EXPECT_EQ(full.decode(bytes(100, 0xFF), {}).in, quillmarsh::detail::stream_window::hold);
}

// The checker gives what check() gives, for every cut of the stream and of
// the expected bytes, with and without a difference.
TEST(StreamChecker, PiecesMatchOneCall) {
  for (std::uint64_t seed = first_seed(), end = seed + 3; seed < end; ++seed) {
    std::mt19937_64 rng(seed);
    for (const stream_case& c : stream_cases(rng)) {
      bytes expected = quillmarsh::decompress(c.stream, c.count);
      for (int variant = 0; variant < 3; ++variant) {
        if (variant > 0 && !expected.empty())
          expected[static_cast<std::size_t>(rng() % expected.size())] ^=
              static_cast<std::uint8_t>(1 + rng() % 255);
        const quillmarsh::check_result want = quillmarsh::check(c.stream, expected);
        for (std::size_t most : {1, 5, 300, 100000}) {
          cutter in{rng, most}, exp{rng, most};
          quillmarsh::stream_checker check;
          std::size_t at = 0, done = 0;
          while (done < expected.size()) {
            const std::size_t n = in.next(c.stream.size() - at);
            const std::size_t e = exp.next(expected.size() - done);
            if (n == 0) check.end();
            const stream_progress p = check.check(std::span(c.stream).subspan(at, n),
                                                  std::span(expected).subspan(done, e));
            at += p.in;
            done += p.out;
          }
          const quillmarsh::check_result got = check.result();
          EXPECT_EQ(got.agrees, want.agrees)
              << c.name << ", pieces of " << most << ", seed " << seed;
          EXPECT_EQ(got.position, want.position) << c.name << ", pieces of " << most;
          EXPECT_EQ(got.decoded, want.decoded) << c.name << ", pieces of " << most;
        }
      }
    }
  }
}

// Encodes `x` in pieces cut by `in`, taking the stream after each into
// buffers cut by `out`; sometimes leaves some of it for later.
bytes encode_in_pieces(const bytes& x, stream_end end, cutter in, cutter out) {
  quillmarsh::encoder enc;
  bytes stream;
  const auto take_some = [&](bool all) {
    while (enc.available() > 0) {
      bytes buf(out.next(static_cast<std::size_t>(enc.available())));
      const std::size_t n = enc.take(buf);
      EXPECT_EQ(n, buf.size());
      stream.insert(stream.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
      if (!all && (in.rng() & 1)) break;
    }
  };
  for (std::size_t at = 0; at < x.size();) {
    const std::size_t n = in.next(x.size() - at);
    enc.encode(std::span(x).subspan(at, n));
    at += n;
    take_some(false);
  }
  enc.end(end);
  take_some(true);
  EXPECT_FALSE(enc.ended()) << "not started over";
  EXPECT_EQ(enc.bytes_in(), 0);
  return stream;
}

// The bytes taken are the stream of compress() in both forms, for every cut
// of the input and of the buffers they are taken into.
TEST(StreamEncoder, PiecesMatchOneCall) {
  using namespace quillmarsh::datagen;
  std::mt19937_64 rng(first_seed());
  // Streams whose code value sits at a byte boundary make the encoder hold
  // thousands of 0xFF bytes that a carry turns to 0x00, or not.
  bytes carry{0x80}, pending{0x7F};
  carry.insert(carry.end(), 6000, 0x00);
  pending.insert(pending.end(), 6000, 0xFF);
  const bytes tail = random_bytes(4000, 9);
  carry.insert(carry.end(), tail.begin(), tail.end());
  pending.insert(pending.end(), tail.begin(), tail.end());
  bytes zeros_then_one(100000, 0);
  zeros_then_one.push_back(1);
  const std::vector<std::pair<std::string, bytes>> cases = {
      {"empty", {}},
      {"one byte", {0x01}},
      {"zeros", bytes(70000, 0)},
      {"zeros then one byte", zeros_then_one},
      {"text", text(30000, rng())},
      {"tiles", tiles(30000, rng())},
      {"random", random_bytes(30000, rng())},
      {"carry through held bytes", quillmarsh::decompress(carry, 60000)},
      {"long held run", quillmarsh::decompress(pending, 60000)},
  };
  for (const auto& [name, x] : cases) {
    for (const stream_end end : {stream_end::trimmed, stream_end::padded}) {
      const bytes want = quillmarsh::compress(x, end);
      const std::vector<std::pair<cutter, cutter>> cuts = {
          {{rng, 1, true}, {rng, 1 << 20}},
          {{rng, 5000}, {rng, 1, true}},
          {{rng, 300}, {rng, 7}},
          {{rng, 1 << 20}, {rng, 1 << 20}},
      };
      for (std::size_t k = 0; k < cuts.size(); ++k)
        EXPECT_EQ(encode_in_pieces(x, end, cuts[k].first, cuts[k].second), want)
            << name << (end == stream_end::padded ? ", padded" : "") << ", cut " << k;
    }
  }
}

// What the encoder holds back is small: after each piece of random bytes
// all but a few stream bytes so far can be taken.
TEST(StreamEncoder, HoldsBackOnlyWhatACarryCanReach) {
  const bytes x = quillmarsh::datagen::random_bytes(1 << 20, 3);
  quillmarsh::encoder enc;
  bytes buf(1 << 16);
  for (std::size_t at = 0; at < x.size(); at += 4096) {
    enc.encode(std::span(x).subspan(at, 4096));
    const std::uint64_t made = enc.bytes_taken() + enc.available();
    EXPECT_LE(static_cast<std::uint64_t>(enc.decoder_bytes_read()) - made, 16u) << "at " << at;
    while (enc.available() > 0) enc.take(buf);
  }
}

// finish() after take() gives the rest; nothing is encoded between end()
// and the last byte taken; end() twice is once.
TEST(StreamEncoder, FinishEndAndEncodeAfterEnd) {
  const bytes x = quillmarsh::datagen::text(5000, 1);
  const bytes whole = quillmarsh::compress(x, stream_end::padded);
  quillmarsh::encoder enc;
  enc.encode(x);
  bytes first(100);
  ASSERT_EQ(enc.take(first), 100u);
  enc.end(stream_end::padded);
  enc.end(stream_end::trimmed);
  EXPECT_THROW(enc.encode(x), std::logic_error);
  bytes rest = enc.finish();
  first.insert(first.end(), rest.begin(), rest.end());
  EXPECT_EQ(first, whole);
  enc.encode(x);  // started over
  EXPECT_EQ(enc.finish(stream_end::padded), whole);
}

}  // namespace
