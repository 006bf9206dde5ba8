// The C interface: the same streams and bytes as the C++ interface, every
// argument error reported and nothing written on it, buffers that are too
// small reported with the size they need, and encoders that survive it.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "datagen.h"
#include "quillmarsh.h"
#include "quillmarsh/decoder.h"
#include "quillmarsh/encoder.h"
#include "reference_rows.h"

namespace {

using bytes = std::vector<std::uint8_t>;

bytes decode_c(const bytes& src, std::int32_t count) {
  bytes out(static_cast<std::size_t>(count), 0xAA);
  quillmarsh_decompress(src.data(), src.size(), out.data(), count);
  return out;
}

bytes compress_c(const bytes& src, unsigned flags) {
  bytes out(quillmarsh_compress_bound(src.size()));
  std::size_t size = 0;
  EXPECT_EQ(quillmarsh_compress(src.data(), src.size(), out.data(), out.size(), &size, flags),
            QUILLMARSH_OK);
  out.resize(size);
  return out;
}

TEST(CInterface, ReferenceStreams) {
  for (const auto& r : quillmarsh::reference::reference_rows) {
    SCOPED_TRACE(testing::Message() << "stream of " << r.stream.size() << " bytes");
    EXPECT_EQ(decode_c(r.stream, r.count), r.output);
    EXPECT_EQ(quillmarsh_decompress_bytes_read(r.stream.data(), r.stream.size(), r.count),
              r.bytes_read);

    // Byte by byte through a handle.
    quillmarsh_decoder* dec = quillmarsh_decoder_new(r.stream.data(), r.stream.size());
    ASSERT_NE(dec, nullptr);
    bytes out(r.output.size());
    for (auto& b : out) ASSERT_EQ(quillmarsh_decoder_decode(dec, &b, 1), QUILLMARSH_OK);
    EXPECT_EQ(out, r.output);
    EXPECT_EQ(quillmarsh_decoder_bytes_read(dec), r.bytes_read);
    quillmarsh_decoder_free(dec);
  }
}

// The C functions wrap the C++ ones: streams and output must be theirs.
TEST(CInterface, SameStreamsAsTheCxxInterface) {
  const bytes inputs[] = {{},
                          bytes(1000, 0),
                          quillmarsh::datagen::tiles(30000, 1),
                          quillmarsh::datagen::text(20000, 2),
                          quillmarsh::datagen::random_bytes(10000, 3)};
  for (const auto& data : inputs) {
    SCOPED_TRACE(testing::Message() << data.size() << " bytes");
    const auto count = static_cast<std::int32_t>(data.size());
    const bytes shortest = compress_c(data, 0);
    EXPECT_EQ(shortest, quillmarsh::compress(data));
    EXPECT_EQ(compress_c(data, QUILLMARSH_PADDED),
              quillmarsh::compress(data, quillmarsh::stream_end::padded));
    EXPECT_EQ(decode_c(shortest, count), data);

    // In uneven pieces, with a finish into exactly the size it asks for.
    quillmarsh_encoder* enc = quillmarsh_encoder_new();
    ASSERT_NE(enc, nullptr);
    for (std::size_t at = 0; at < data.size(); at += 4099)
      ASSERT_EQ(quillmarsh_encoder_encode(enc, data.data() + at,
                                          std::min<std::size_t>(4099, data.size() - at)),
                QUILLMARSH_OK);
    EXPECT_EQ(quillmarsh_encoder_bytes_in(enc), count);
    bytes stream(quillmarsh_encoder_padded_size(enc));
    std::size_t size = 0;
    ASSERT_EQ(quillmarsh_encoder_finish(enc, stream.data(), stream.size(), &size, 0),
              QUILLMARSH_OK);
    stream.resize(size);
    EXPECT_EQ(stream, shortest);
    EXPECT_EQ(quillmarsh_encoder_bytes_in(enc), 0);
    quillmarsh_encoder_free(enc);
  }
}

TEST(CInterface, BufferTooSmallTellsTheSizeAndWritesNothing) {
  const bytes data = quillmarsh::datagen::text(5000, 7);
  const bytes shortest = quillmarsh::compress(data);
  const std::size_t padded = quillmarsh::compress(data, quillmarsh::stream_end::padded).size();
  ASSERT_LT(shortest.size(), padded);
  bytes dst(padded + 16, 0xAA);
  std::size_t size = 0;

  EXPECT_EQ(
      quillmarsh_compress(data.data(), data.size(), dst.data(), shortest.size() - 1, &size, 0),
      QUILLMARSH_ERROR_DST_TOO_SMALL);
  EXPECT_EQ(size, shortest.size());
  EXPECT_EQ(dst, bytes(padded + 16, 0xAA));
  EXPECT_EQ(quillmarsh_compress(data.data(), data.size(), dst.data(), size, &size, 0),
            QUILLMARSH_OK);
  EXPECT_TRUE(std::equal(shortest.begin(), shortest.end(), dst.begin()));

  // An encoder needs room for the padded form, and survives being refused.
  quillmarsh_encoder* enc = quillmarsh_encoder_new();
  ASSERT_EQ(quillmarsh_encoder_encode(enc, data.data(), data.size()), QUILLMARSH_OK);
  std::fill(dst.begin(), dst.end(), 0xAA);
  EXPECT_EQ(quillmarsh_encoder_finish(enc, dst.data(), padded - 1, &size, 0),
            QUILLMARSH_ERROR_DST_TOO_SMALL);
  EXPECT_EQ(size, padded);
  EXPECT_EQ(dst, bytes(padded + 16, 0xAA));
  EXPECT_EQ(quillmarsh_encoder_finish(enc, nullptr, 0, &size, 0), QUILLMARSH_ERROR_DST_TOO_SMALL);
  ASSERT_EQ(quillmarsh_encoder_finish(enc, dst.data(), padded, &size, 0), QUILLMARSH_OK);
  EXPECT_EQ(bytes(dst.begin(), dst.begin() + static_cast<std::ptrdiff_t>(size)), shortest);
  quillmarsh_encoder_free(enc);
}

TEST(CInterface, ArgumentErrors) {
  const unsigned char src[4] = {1, 2, 3, 4};
  unsigned char dst[8];
  std::size_t size = 99;
  quillmarsh_encoder* enc = quillmarsh_encoder_new();
  ASSERT_NE(enc, nullptr);

  struct row {
    const char* what;
    int result;
  };
  const row rows[] = {
      {"compress from NULL", quillmarsh_compress(nullptr, 1, dst, 8, &size, 0)},
      {"compress to NULL", quillmarsh_compress(src, 4, nullptr, 8, &size, 0)},
      {"compress, unknown flag", quillmarsh_compress(src, 4, dst, 8, &size, 2)},
      {"compress, no size", quillmarsh_compress(src, 4, dst, 8, nullptr, 0)},
      {"decode with no decoder", quillmarsh_decoder_decode(nullptr, dst, 1)},
      {"encode with no encoder", quillmarsh_encoder_encode(nullptr, src, 4)},
      {"encode from NULL", quillmarsh_encoder_encode(enc, nullptr, 4)},
      {"finish with no encoder", quillmarsh_encoder_finish(nullptr, dst, 8, &size, 0)},
      {"finish, unknown flag", quillmarsh_encoder_finish(enc, dst, 8, &size, 4)},
      {"finish, no size", quillmarsh_encoder_finish(enc, dst, 8, nullptr, 0)},
      {"bytes read of NULL", static_cast<int>(quillmarsh_decompress_bytes_read(nullptr, 1, 1))},
      {"bytes read of no decoder", static_cast<int>(quillmarsh_decoder_bytes_read(nullptr))},
      {"bytes in of no encoder", static_cast<int>(quillmarsh_encoder_bytes_in(nullptr))},
      {"check of NULL", static_cast<int>(quillmarsh_check(nullptr, 1, src, 4, dst))},
      {"check against NULL", static_cast<int>(quillmarsh_check(src, 4, nullptr, 1, dst))},
  };
  for (const auto& r : rows) EXPECT_EQ(r.result, QUILLMARSH_ERROR_ARGUMENT) << r.what;
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(quillmarsh_decoder_new(nullptr, 1), nullptr);
  EXPECT_EQ(quillmarsh_encoder_padded_size(nullptr), 0u);

  // Sizes with NULL are fine where the size is 0, and the encoder still works.
  EXPECT_EQ(quillmarsh_encoder_encode(enc, nullptr, 0), QUILLMARSH_OK);
  EXPECT_EQ(quillmarsh_compress(nullptr, 0, dst, 8, &size, 0), QUILLMARSH_OK);
  EXPECT_EQ(size, 0u);
  quillmarsh_decompress(nullptr, 0, dst, 0);
  quillmarsh_decompress(src, 4, nullptr, 5);  // writes nothing, and must not crash
  quillmarsh_decoder_free(nullptr);
  quillmarsh_encoder_free(nullptr);
  quillmarsh_encoder_free(enc);
}

// The check gives the first differing position and the decoded byte there,
// or the length where all agree, as the C++ check does.
TEST(CInterface, Check) {
  const bytes data = quillmarsh::datagen::text(3000, 5);
  const bytes stream = quillmarsh::compress(data);
  unsigned char decoded = 0xAA;
  EXPECT_EQ(quillmarsh_check(stream.data(), stream.size(), data.data(), data.size(), &decoded),
            3000);
  EXPECT_EQ(decoded, 0xAA);
  bytes wrong = data;
  wrong[2100] ^= 0x40;
  EXPECT_EQ(quillmarsh_check(stream.data(), stream.size(), wrong.data(), wrong.size(), &decoded),
            2100);
  EXPECT_EQ(decoded, data[2100]);
  EXPECT_EQ(quillmarsh_check(stream.data(), stream.size(), wrong.data(), wrong.size(), nullptr),
            2100);
  EXPECT_EQ(quillmarsh_check(nullptr, 0, nullptr, 0, nullptr), 0);
}

// The input limit is checked before any byte of it is read, so a short
// buffer stands in for one past the limit.
TEST(CInterface, InputPastTheLimit) {
  const unsigned char src[4] = {0x5A, 0x5A, 0x5A, 0x5A};
  const std::size_t too_many = std::size_t{QUILLMARSH_MAX_COUNT} + 1;
  unsigned char dst[16];
  std::size_t size = 99;
  EXPECT_EQ(quillmarsh_compress(src, too_many, dst, sizeof dst, &size, 0),
            QUILLMARSH_ERROR_TOO_LARGE);
  EXPECT_EQ(size, 0u);

  quillmarsh_encoder* enc = quillmarsh_encoder_new();
  ASSERT_EQ(quillmarsh_encoder_encode(enc, src, 4), QUILLMARSH_OK);
  EXPECT_EQ(quillmarsh_encoder_encode(enc, src, QUILLMARSH_MAX_COUNT - 3),
            QUILLMARSH_ERROR_TOO_LARGE);
  EXPECT_EQ(quillmarsh_encoder_bytes_in(enc), 4);
  ASSERT_EQ(quillmarsh_encoder_finish(enc, dst, sizeof dst, &size, 0), QUILLMARSH_OK);
  EXPECT_EQ(bytes(dst, dst + size), quillmarsh::compress(bytes(src, src + 4)));
  quillmarsh_encoder_free(enc);

  for (const std::int64_t count : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{5},
                                   std::int64_t{QUILLMARSH_MAX_COUNT}, INT64_MAX})
    EXPECT_EQ(quillmarsh_read_bound(count), quillmarsh::read_bound(count)) << count;
  EXPECT_EQ(quillmarsh_compress_bound(0), 2u);
  // On a 32-bit host the largest input's bound does not fit a size_t.
  constexpr std::uint64_t largest = quillmarsh::read_bound(QUILLMARSH_MAX_COUNT);
  EXPECT_EQ(quillmarsh_compress_bound(QUILLMARSH_MAX_COUNT),
            largest <= SIZE_MAX ? static_cast<std::size_t>(largest) : 0u);
  EXPECT_EQ(quillmarsh_compress_bound(too_many), 0u);
}

TEST(CInterface, VersionAndMessages) {
  EXPECT_STREQ(quillmarsh_version_string(), QUILLMARSH_VERSION_STRING);
  std::set<std::string> seen;
  for (int code : {QUILLMARSH_OK, QUILLMARSH_ERROR_ARGUMENT, QUILLMARSH_ERROR_TOO_LARGE,
                   QUILLMARSH_ERROR_DST_TOO_SMALL, QUILLMARSH_ERROR_NO_MEMORY, 12345})
    EXPECT_TRUE(seen.insert(quillmarsh_error_string(code)).second) << code;
}

}  // namespace
