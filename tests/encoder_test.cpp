#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include <sys/mman.h>

#include "datagen.h"
#include "quillmarsh/encoder.h"
#include "scratch_dir.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using quillmarsh::stream_end;

bytes repeat(std::size_t n, std::uint8_t v) {
  return bytes(n, v);
}

// Streams whose code value sits on or just below a byte boundary make the
// encoder hold long runs of 0xFF bytes and resolve them by a carry or without.
bytes boundary_stream(std::uint8_t first, std::size_t run, std::uint8_t fill) {
  bytes s{first};
  s.insert(s.end(), run, fill);
  const bytes tail = quillmarsh::datagen::random_bytes(4000, 9);
  s.insert(s.end(), tail.begin(), tail.end());
  return s;
}

struct data_case {
  std::string name;
  bytes data;
  bytes stream_prefix;  // what the stream must start with, if anything
};

std::vector<data_case> data_cases() {
  using namespace quillmarsh::datagen;
  std::vector<data_case> c = {
      {"empty", {}, {}},
      {"one zero byte", {0x00}, {}},
      {"one byte", {0x01}, {}},
      {"one FF byte", {0xFF}, {}},
      {"zeros", repeat(70000, 0x00), {}},
      {"FF bytes", repeat(100000, 0xFF), {}},
      {"alternating",
       [] {
         bytes b(5000);
         for (std::size_t i = 0; i < b.size(); ++i) b[i] = i % 4 < 2 ? 0xAA : 0x55;
         return b;
       }(),
       {}},
      {"text", text(50000, 3), {}},
      {"tiles", tiles(65536 + 3, 4), {}},
  };
  for (std::size_t n : {2, 3, 17, 4096, 65535, 65536, 65537, 300000})
    c.push_back({"random " + std::to_string(n), random_bytes(n, n), {}});

  // Decoding these streams and encoding the result must give them back: the
  // encoder passes a carry through pending 0xFF bytes (turning them to 0x00)
  // or holds thousands of them and then writes them as they are.
  const bytes carry = boundary_stream(0x80, 300, 0x00);
  c.push_back({"carry through pending bytes", quillmarsh::decompress(carry, 50000),
               bytes(carry.begin(), carry.begin() + 301)});
  c.push_back({"carry when the stream ends", quillmarsh::decompress(carry, 20000), {0x80}});
  const bytes pending = boundary_stream(0x7F, 5000, 0xFF);
  c.push_back({"long run of pending bytes", quillmarsh::decompress(pending, 20000),
               bytes(pending.begin(), pending.begin() + 5001)});
  return c;
}

class RoundTrip : public testing::TestWithParam<data_case> {};

void PrintTo(const data_case& c, std::ostream* os) {
  *os << c.name;
}

TEST_P(RoundTrip, TrimmedAndPadded) {
  const bytes& x = GetParam().data;
  const auto n = static_cast<std::int32_t>(x.size());

  const bytes s = quillmarsh::compress(x);
  EXPECT_EQ(quillmarsh::decompress(s, n), x);
  const bytes& prefix = GetParam().stream_prefix;
  EXPECT_TRUE(s.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), s.begin()));
  if (!s.empty()) {
    // Shortest: no trailing zero, and the stream without its last byte decodes
    // to something else, so no code value with fewer bytes was missed.
    EXPECT_NE(s.back(), 0);
    EXPECT_NE(quillmarsh::decompress(std::span(s).first(s.size() - 1), n), x);
  }

  // Padded: every position the decoder reads, so bytes after it do not matter.
  const bytes p = quillmarsh::compress(x, stream_end::padded);
  ASSERT_EQ(static_cast<std::int64_t>(p.size()), quillmarsh::decompress_bytes_read(s, n));
  EXPECT_TRUE(std::equal(s.begin(), s.end(), p.begin()));
  EXPECT_TRUE(std::all_of(p.begin() + static_cast<std::ptrdiff_t>(s.size()), p.end(),
                          [](std::uint8_t b) { return b == 0; }));
  bytes followed = p;
  followed.insert(followed.end(), 64, 0xA7);
  EXPECT_EQ(quillmarsh::decompress(followed, n), x);
}

INSTANTIATE_TEST_SUITE_P(Data, RoundTrip, testing::ValuesIn(data_cases()),
                         [](const testing::TestParamInfo<data_case>& row) {
                           return quillmarsh::test::test_name(row.param.name);
                         });

// Pieces of any size must give the stream of one call, and finish() must
// leave the encoder ready for an unrelated input.
TEST(Encoder, PiecesMatchOneCall) {
  const bytes x = quillmarsh::datagen::text(20000, 5);
  const bytes whole = quillmarsh::compress(x);
  quillmarsh::encoder enc;
  for (std::size_t piece : {1, 3, 4096, 20000}) {
    for (std::size_t at = 0; at < x.size(); at += piece)
      enc.encode(std::span(x).subspan(at, std::min(piece, x.size() - at)));
    EXPECT_EQ(enc.bytes_in(), 20000);
    EXPECT_EQ(enc.decoder_bytes_read(), quillmarsh::decompress_bytes_read(whole, 20000));
    EXPECT_EQ(enc.finish(), whole) << "pieces of " << piece;
  }
}

// Inputs beyond the 32-bit count are refused before anything is encoded. The
// mapping reserves address space only; its pages read as zero.
TEST(Encoder, RefusesInputsBeyondTheCount) {
  const std::size_t size = std::size_t{1} << 31;
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  const std::span<const std::uint8_t> huge(static_cast<const std::uint8_t*>(map), size);

  EXPECT_THROW(quillmarsh::compress(huge), std::length_error);
  quillmarsh::encoder enc;
  enc.encode(huge.first(1));
  EXPECT_THROW(enc.encode(huge.first(size - 1)), std::length_error);
  EXPECT_EQ(enc.finish(), quillmarsh::compress(huge.first(1)));
  munmap(map, size);
}

}  // namespace
