#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "quillmarsh/decoder.h"
#include "reference_rows.h"

namespace {

using bytes = std::vector<std::uint8_t>;

using quillmarsh::reference::reference_rows;

TEST(Decompress, ReferenceStreams) {
  for (const auto& row : reference_rows) {
    SCOPED_TRACE(testing::Message() << "stream of " << row.stream.size() << " bytes");
    EXPECT_EQ(quillmarsh::decompress(row.stream, row.count), row.output);
    EXPECT_EQ(quillmarsh::decompress_bytes_read(row.stream, row.count), row.bytes_read);
    EXPECT_LE(static_cast<std::uint64_t>(row.bytes_read), quillmarsh::read_bound(row.count));
  }
}

// The bound every caller sizes its stream buffers by: 2 + 7 * count, exact
// at both ends of the counts and never wrapping past them.
TEST(Decompress, ReadBound) {
  static_assert(quillmarsh::read_bound(1) == 9);
  EXPECT_EQ(quillmarsh::read_bound(-7), 2u);
  EXPECT_EQ(quillmarsh::read_bound(0), 2u);
  EXPECT_EQ(quillmarsh::read_bound(quillmarsh::max_count), 15032385531u);
  EXPECT_EQ(quillmarsh::read_bound(INT64_MAX), UINT64_MAX);
}

// Bytes beyond the supplied span must read as 0, not as whatever lies there.
TEST(Decompress, ReadsNothingPastTheSuppliedStream) {
  const bytes forty(40, 0xFF);
  const std::span<const std::uint8_t> first_eight(forty.data(), 8);
  EXPECT_EQ(quillmarsh::decompress(first_eight, 8), reference_rows[1].output);
}

TEST(Decompress, ZeroStreamsDecodeToZeros) {
  for (const bytes& src : {bytes{}, bytes{0}, bytes(600, 0)}) {
    EXPECT_EQ(quillmarsh::decompress(src, 65536), bytes(65536, 0));
    EXPECT_EQ(quillmarsh::decompress_bytes_read(src, 65536), 522);
  }
}

// Exactly `count` bytes are written, none before or after.
TEST(Decompress, WritesExactlyCountBytes) {
  const bytes src(64, 0xC3);
  for (std::int32_t count : {-7, -1, 0, 1, 5}) {
    bytes dst(16, 0xAA);
    quillmarsh::decompress(src, dst.data() + 4, count);
    const std::size_t written = count > 0 ? static_cast<std::size_t>(count) : 0;
    const bytes whole = quillmarsh::decompress(src, 5);
    for (std::size_t i = 0; i < dst.size(); ++i) {
      const bool inside = i >= 4 && i < 4 + written;
      EXPECT_EQ(dst[i], inside ? whole[i - 4] : 0xAA) << "count " << count << ", position " << i;
    }
    if (count <= 0) {
      EXPECT_EQ(quillmarsh::decompress_bytes_read(src, count), 2);
    }
  }
}

// Decoding in pieces must carry every register and context across the calls.
TEST(Decoder, PiecesMatchOneCall) {
  bytes src(3000);
  std::uint32_t x = 12345;
  for (auto& b : src) b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 24);
  const bytes whole = quillmarsh::decompress(src, 4000);

  for (std::size_t piece : {1, 2, 3, 7, 1000}) {
    quillmarsh::decoder dec(src);
    bytes out(whole.size());
    for (std::size_t at = 0; at < out.size(); at += piece)
      dec.decode(out.data() + at, std::min(piece, out.size() - at));
    EXPECT_EQ(out, whole) << "pieces of " << piece;
    EXPECT_EQ(dec.bytes_read(), quillmarsh::decompress_bytes_read(src, 4000));
  }
}

}  // namespace
