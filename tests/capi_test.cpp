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

// The 0xAA fill makes a byte the decoder leaves unwritten show up as a mismatch in the caller's
// comparison, unless 0xAA is the byte expected there. The count must not be negative, since it
// becomes the buffer size.
bytes decode_c(const bytes& src, std::int32_t count) {
  bytes out(static_cast<std::size_t>(count), 0xAA);
  quillmarsh_decompress(src.data(), src.size(), out.data(), count);
  return out;
}

// Compresses into a buffer of the worst-case size, then cuts it to the size the call reports. The
// check is an EXPECT because ASSERT macros return without a value, which a function returning
// bytes can't do.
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
    // Asking for one byte per call means the decoder must keep its place in the stream from one
    // call to the next. The output and the bytes read must still match the one-shot call.
    for (auto& b : out) ASSERT_EQ(quillmarsh_decoder_decode(dec, &b, 1), QUILLMARSH_OK);
    EXPECT_EQ(out, r.output);
    EXPECT_EQ(quillmarsh_decoder_bytes_read(dec), r.bytes_read);
    quillmarsh_decoder_free(dec);
  }
}

// The C functions wrap the C++ ones: streams and output must be theirs.
TEST(CInterface, SameStreamsAsTheCxxInterface) {
  // The first entry is an empty input: its piece loop below runs zero times, so finish must give
  // the right stream from an encoder that was never fed.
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
    // The min keeps the last piece inside the input: 30000 bytes go in as seven pieces of 4099 and
    // one of 1307.
    for (std::size_t at = 0; at < data.size(); at += 4099)
      ASSERT_EQ(quillmarsh_encoder_encode(enc, data.data() + at,
                                          std::min<std::size_t>(4099, data.size() - at)),
                QUILLMARSH_OK);
    EXPECT_EQ(quillmarsh_encoder_bytes_in(enc), count);
    // The size must be asked for before finish, which sets the encoder back to zero bytes. It is
    // the size of the padded form even though flags 0 asks for the shortest one, so the buffer is
    // cut to the reported size afterwards.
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

// The two calls ask for different room: quillmarsh_compress needs only the bytes it will write,
// while an encoder's finish wants the padded size whatever form is asked for.
TEST(CInterface, BufferTooSmallTellsTheSizeAndWritesNothing) {
  const bytes data = quillmarsh::datagen::text(5000, 7);
  const bytes shortest = quillmarsh::compress(data);
  const std::size_t padded = quillmarsh::compress(data, quillmarsh::stream_end::padded).size();
  // The two forms must differ in length here. Then padded - 1 still holds the shortest stream, and
  // a refusal at that size shows that finish goes by the padded size.
  ASSERT_LT(shortest.size(), padded);
  // The 16 spare bytes lie past every capacity passed below, so comparing the whole buffer also
  // catches a write beyond the stated room.
  bytes dst(padded + 16, 0xAA);
  std::size_t size = 0;

  EXPECT_EQ(
      quillmarsh_compress(data.data(), data.size(), dst.data(), shortest.size() - 1, &size, 0),
      QUILLMARSH_ERROR_DST_TOO_SMALL);
  EXPECT_EQ(size, shortest.size());
  EXPECT_EQ(dst, bytes(padded + 16, 0xAA));
  // The size reported by the refusal is used as the capacity, so a retry with exactly that much
  // room must succeed. It is passed by value, so storing the new size through the pointer can't
  // change it.
  EXPECT_EQ(quillmarsh_compress(data.data(), data.size(), dst.data(), size, &size, 0),
            QUILLMARSH_OK);
  EXPECT_TRUE(std::equal(shortest.begin(), shortest.end(), dst.begin()));

  // An encoder needs room for the padded form, and survives being refused.
  quillmarsh_encoder* enc = quillmarsh_encoder_new();
  ASSERT_EQ(quillmarsh_encoder_encode(enc, data.data(), data.size()), QUILLMARSH_OK);
  // The successful call above wrote into the buffer, so it is filled again before the next check
  // that nothing was written.
  std::fill(dst.begin(), dst.end(), 0xAA);
  EXPECT_EQ(quillmarsh_encoder_finish(enc, dst.data(), padded - 1, &size, 0),
            QUILLMARSH_ERROR_DST_TOO_SMALL);
  EXPECT_EQ(size, padded);
  EXPECT_EQ(dst, bytes(padded + 16, 0xAA));
  // NULL with a capacity of 0 counts as too little room, not as an argument error, so a caller can
  // ask for the size without having a buffer.
  EXPECT_EQ(quillmarsh_encoder_finish(enc, nullptr, 0, &size, 0), QUILLMARSH_ERROR_DST_TOO_SMALL);
  // After two refusals the encoder must still hold all its input: the same finish with enough room
  // gives the complete stream.
  ASSERT_EQ(quillmarsh_encoder_finish(enc, dst.data(), padded, &size, 0), QUILLMARSH_OK);
  EXPECT_EQ(bytes(dst.begin(), dst.begin() + static_cast<std::ptrdiff_t>(size)), shortest);
  quillmarsh_encoder_free(enc);
}

TEST(CInterface, ArgumentErrors) {
  const unsigned char src[4] = {1, 2, 3, 4};
  unsigned char dst[8];
  // Starts at a value no call should leave behind, so the 0 expected after the table must have
  // been stored by a refused call.
  std::size_t size = 99;
  quillmarsh_encoder* enc = quillmarsh_encoder_new();
  ASSERT_NE(enc, nullptr);

  struct row {
    const char* what;
    int result;
  };
  // The calls run while the table is being built, in the order listed, and the loop below only
  // compares their results. The 64-bit results are narrowed to int, which keeps a small error code
  // intact.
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
      {"end with no encoder", quillmarsh_encoder_end(nullptr, 0)},
      {"end, unknown flag", quillmarsh_encoder_end(enc, 2)},
  };
  for (const auto& r : rows) EXPECT_EQ(r.result, QUILLMARSH_ERROR_ARGUMENT) << r.what;
  EXPECT_EQ(size, 0u);
  // These functions return sizes or pointers and have no room for an error code, so a bad argument
  // gives 0 or NULL instead.
  EXPECT_EQ(quillmarsh_encoder_available(nullptr), 0u);
  EXPECT_EQ(quillmarsh_encoder_take(nullptr, dst, 8), 0u);
  EXPECT_EQ(quillmarsh_encoder_take(enc, nullptr, 8), 0u);
  EXPECT_EQ(quillmarsh_decoder_new(nullptr, 1), nullptr);
  EXPECT_EQ(quillmarsh_encoder_padded_size(nullptr), 0u);

  // Sizes with NULL are fine where the size is 0, and the encoder still works.
  EXPECT_EQ(quillmarsh_encoder_encode(enc, nullptr, 0), QUILLMARSH_OK);
  // An empty input is valid and makes an empty stream: success with a size of 0.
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
  // Where all bytes agree there is no differing byte to report, so this value must come through
  // the first check unchanged.
  unsigned char decoded = 0xAA;
  EXPECT_EQ(quillmarsh_check(stream.data(), stream.size(), data.data(), data.size(), &decoded),
            3000);
  EXPECT_EQ(decoded, 0xAA);
  bytes wrong = data;
  // XOR with a nonzero mask is sure to change the byte, so 2100 is the first and only position
  // that differs.
  wrong[2100] ^= 0x40;
  EXPECT_EQ(quillmarsh_check(stream.data(), stream.size(), wrong.data(), wrong.size(), &decoded),
            2100);
  // The byte reported is the one the stream decodes to, not the altered one it was compared with.
  EXPECT_EQ(decoded, data[2100]);
  EXPECT_EQ(quillmarsh_check(stream.data(), stream.size(), wrong.data(), wrong.size(), nullptr),
            2100);
  // The result for two empty inputs is 0, their length. A caller must therefore compare the result
  // with the expected length to tell agreement from a difference at position 0.
  EXPECT_EQ(quillmarsh_check(nullptr, 0, nullptr, 0, nullptr), 0);
}

// The input limit is checked before any byte of it is read, so a short
// buffer stands in for one past the limit.
TEST(CInterface, InputPastTheLimit) {
  const unsigned char src[4] = {0x5A, 0x5A, 0x5A, 0x5A};
  // The limit is widened before 1 is added, so the sum is made in size_t and not in the macro's
  // own type.
  const std::size_t too_many = std::size_t{QUILLMARSH_MAX_COUNT} + 1;
  unsigned char dst[16];
  std::size_t size = 99;
  EXPECT_EQ(quillmarsh_compress(src, too_many, dst, sizeof dst, &size, 0),
            QUILLMARSH_ERROR_TOO_LARGE);
  // Past the limit the size is set to 0, unlike a buffer that is too small, where it tells the
  // room needed.
  EXPECT_EQ(size, 0u);

  quillmarsh_encoder* enc = quillmarsh_encoder_new();
  ASSERT_EQ(quillmarsh_encoder_encode(enc, src, 4), QUILLMARSH_OK);
  // The limit holds for the total over all calls: this piece alone is within it, but 4 + (limit -
  // 3) is limit + 1.
  EXPECT_EQ(quillmarsh_encoder_encode(enc, src, QUILLMARSH_MAX_COUNT - 3),
            QUILLMARSH_ERROR_TOO_LARGE);
  // A refused piece must add nothing, so the encoder goes on to finish the stream of the first
  // four bytes alone.
  EXPECT_EQ(quillmarsh_encoder_bytes_in(enc), 4);
  ASSERT_EQ(quillmarsh_encoder_finish(enc, dst, sizeof dst, &size, 0), QUILLMARSH_OK);
  EXPECT_EQ(bytes(dst, dst + size), quillmarsh::compress(bytes(src, src + 4)));
  quillmarsh_encoder_free(enc);

  for (const std::int64_t count : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{5},
                                   std::int64_t{QUILLMARSH_MAX_COUNT}, INT64_MAX})
    EXPECT_EQ(quillmarsh_read_bound(count), quillmarsh::read_bound(count)) << count;
  // Even an empty input has a bound above 0, which leaves 0 free to mean that no bound can be
  // given, as in the checks below.
  EXPECT_EQ(quillmarsh_compress_bound(0), 2u);
  // On a 32-bit host the largest input's bound does not fit a size_t.
  constexpr std::uint64_t largest = quillmarsh::read_bound(QUILLMARSH_MAX_COUNT);
  EXPECT_EQ(quillmarsh_compress_bound(QUILLMARSH_MAX_COUNT),
            largest <= SIZE_MAX ? static_cast<std::size_t>(largest) : 0u);
  EXPECT_EQ(quillmarsh_compress_bound(too_many), 0u);
}

// The stream decoder and the checker in pieces of any size give what the
// one-shot calls give; the encoder's stream taken as it is made is
// quillmarsh_compress's.
TEST(CInterface, Streams) {
  const bytes data = quillmarsh::datagen::text(20000, 8);
  const bytes stream = quillmarsh::compress(data);
  // The largest piece exceeds the 20000 bytes of data, so the checker is offered all the expected
  // bytes at once.
  for (std::size_t piece : {1, 100, 70000}) {
    quillmarsh_stream_decoder* dec = quillmarsh_stream_decoder_new(20000);
    quillmarsh_checker* chk = quillmarsh_checker_new();
    ASSERT_TRUE(dec && chk);
    bytes out(20000);
    // The decoder and the checker go through the stream separately: at and made are the decoder's
    // stream and output positions, stream_at and checked are the checker's stream and data
    // positions.
    std::size_t at = 0, made = 0, stream_at = 0, checked = 0;
    for (; at < stream.size(); at += piece) {
      const std::size_t n = std::min(piece, stream.size() - at);
      std::size_t used = 0, written = 0;
      ASSERT_EQ(quillmarsh_stream_decoder_decode(dec, stream.data() + at, n, &used,
                                                 out.data() + made, out.size() - made, &written),
                QUILLMARSH_OK);
      // The output buffer has room for everything still to come, so the decoder must take the
      // whole piece it is offered.
      EXPECT_EQ(used, n);
      made += written;
      // The checker gets the expected bytes in pieces of the same size.
      const std::size_t e = std::min(piece, data.size() - checked);
      // The checker is offered all the stream it has not yet taken, so the size of the expected
      // piece is what limits each call. It may take only part of the stream, so stream_at moves on
      // by what it reports.
      ASSERT_EQ(quillmarsh_checker_check(chk, stream.data() + stream_at, stream.size() - stream_at,
                                         &used, data.data() + checked, e, &written),
                QUILLMARSH_OK);
      stream_at += used;
      checked += written;
    }
    EXPECT_EQ(quillmarsh_stream_decoder_end(dec), QUILLMARSH_OK);
    std::size_t used = 1, written = 0;
    // After the end, more stream is refused and none of it counted as used. The call below, which
    // brings no stream, is still allowed and collects the output that was left.
    EXPECT_EQ(
        quillmarsh_stream_decoder_decode(dec, stream.data(), 1, &used, out.data(), 1, &written),
        QUILLMARSH_ERROR_ENDED);
    EXPECT_EQ(used, 0u);
    ASSERT_EQ(quillmarsh_stream_decoder_decode(dec, nullptr, 0, &used, out.data() + made,
                                               out.size() - made, &written),
              QUILLMARSH_OK);
    EXPECT_EQ(made + written, 20000u);
    EXPECT_EQ(out, data) << "pieces of " << piece;
    EXPECT_EQ(quillmarsh_stream_decoder_remaining(dec), 0);
    EXPECT_EQ(quillmarsh_stream_decoder_bytes_read(dec),
              quillmarsh_decompress_bytes_read(stream.data(), stream.size(), 20000));
    quillmarsh_stream_decoder_free(dec);

    // With pieces of one byte the loop above checks at most as many bytes as the stream is long,
    // so the rest of the data is checked here.
    while (checked < data.size()) {
      // The end is announced only once the checker has taken the whole stream. The loop may come
      // here more than once, and each such call must return OK.
      if (stream_at == stream.size()) {
        EXPECT_EQ(quillmarsh_checker_end(chk), QUILLMARSH_OK);
      }
      ASSERT_EQ(
          quillmarsh_checker_check(chk, stream.data() + stream_at, stream.size() - stream_at, &used,
                                   data.data() + checked, data.size() - checked, &written),
          QUILLMARSH_OK);
      stream_at += used;
      checked += written;
    }
    std::int64_t position = -1;
    unsigned char decoded = 0xAA;
    // A result of 1 means that all agreed: the position is then the number of bytes checked and
    // the decoded byte is left alone.
    EXPECT_EQ(quillmarsh_checker_result(chk, &position, &decoded), 1);
    EXPECT_EQ(position, 20000);
    EXPECT_EQ(decoded, 0xAA);
    quillmarsh_checker_free(chk);
  }

  // A difference, found with the stream offered whole.
  bytes wrong = data;
  wrong[7000] ^= 1;
  quillmarsh_checker* chk = quillmarsh_checker_new();
  std::size_t used = 0, checked = 0;
  ASSERT_EQ(quillmarsh_checker_check(chk, stream.data(), stream.size(), &used, wrong.data(),
                                     wrong.size(), &checked),
            QUILLMARSH_OK);
  // The checker doesn't stop at the difference: it still takes all 20000 expected bytes and keeps
  // the first differing position for the result. A loop that waits for all bytes to be checked
  // therefore ends for differing data too.
  EXPECT_EQ(checked, wrong.size());
  std::int64_t position = -1;
  unsigned char decoded = 0;
  EXPECT_EQ(quillmarsh_checker_result(chk, &position, &decoded), 0);
  EXPECT_EQ(position, 7000);
  EXPECT_EQ(decoded, data[7000]);
  quillmarsh_checker_free(chk);

  for (unsigned flags : {0u, QUILLMARSH_PADDED}) {
    quillmarsh_encoder* enc = quillmarsh_encoder_new();
    bytes made;
    unsigned char buf[300];
    // The input is a multiple of 1000 bytes, so the fixed piece size never reads past its end. Up
    // to 300 bytes are taken per round, and whatever the encoder still holds comes out with
    // finish.
    for (std::size_t at = 0; at < data.size(); at += 1000) {
      ASSERT_EQ(quillmarsh_encoder_encode(enc, data.data() + at, 1000), QUILLMARSH_OK);
      const std::size_t n = quillmarsh_encoder_take(enc, buf, sizeof buf);
      made.insert(made.end(), buf, buf + n);
    }
    // The form of the stream is settled here: finish below is passed flags 0 in both rounds, yet
    // the padded round must still give the padded stream.
    ASSERT_EQ(quillmarsh_encoder_end(enc, flags), QUILLMARSH_OK);
    EXPECT_EQ(quillmarsh_encoder_encode(enc, data.data(), 1), QUILLMARSH_ERROR_ENDED);
    // finish writes what is left; padded_size is what it needs.
    bytes rest(quillmarsh_encoder_padded_size(enc));
    std::size_t size = 0;
    ASSERT_EQ(quillmarsh_encoder_finish(enc, rest.data(), rest.size(), &size, 0), QUILLMARSH_OK);
    made.insert(made.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_EQ(made, compress_c(data, flags)) << "flags " << flags;
    EXPECT_EQ(quillmarsh_encoder_bytes_in(enc), 0);
    quillmarsh_encoder_free(enc);
  }
}

TEST(CInterface, StreamArgumentErrors) {
  const unsigned char src[4] = {1, 2, 3, 4};
  unsigned char dst[8];
  // Both start at 9 so that the zeros expected after the table must come from the refused calls.
  std::size_t used = 9, written = 9;
  quillmarsh_stream_decoder* dec = quillmarsh_stream_decoder_new(8);
  quillmarsh_checker* chk = quillmarsh_checker_new();
  ASSERT_TRUE(dec && chk);
  const int results[] = {
      quillmarsh_stream_decoder_decode(nullptr, src, 4, &used, dst, 8, &written),
      quillmarsh_stream_decoder_decode(dec, nullptr, 4, &used, dst, 8, &written),
      quillmarsh_stream_decoder_decode(dec, src, 4, &used, nullptr, 8, &written),
      quillmarsh_stream_decoder_decode(dec, src, 4, nullptr, dst, 8, &written),
      quillmarsh_stream_decoder_decode(dec, src, 4, &used, dst, 8, nullptr),
      quillmarsh_stream_decoder_end(nullptr),
      static_cast<int>(quillmarsh_stream_decoder_remaining(nullptr)),
      static_cast<int>(quillmarsh_stream_decoder_bytes_read(nullptr)),
      quillmarsh_checker_check(nullptr, src, 4, &used, src, 4, &written),
      quillmarsh_checker_check(chk, nullptr, 4, &used, src, 4, &written),
      quillmarsh_checker_check(chk, src, 4, &used, nullptr, 4, &written),
      quillmarsh_checker_check(chk, src, 4, nullptr, src, 4, &written),
      quillmarsh_checker_check(chk, src, 4, &used, src, 4, nullptr),
      quillmarsh_checker_end(nullptr),
      quillmarsh_checker_result(nullptr, nullptr, nullptr),
  };
  for (std::size_t i = 0; i < std::size(results); ++i)
    EXPECT_EQ(results[i], QUILLMARSH_ERROR_ARGUMENT) << "row " << i;
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(written, 0u);
  // Nothing was taken by the calls refused: the decoder still decodes.
  ASSERT_EQ(quillmarsh_stream_decoder_end(dec), QUILLMARSH_OK);
  ASSERT_EQ(quillmarsh_stream_decoder_decode(dec, nullptr, 0, &used, dst, 8, &written),
            QUILLMARSH_OK);
  EXPECT_EQ(written, 8u);
  EXPECT_EQ(bytes(dst, dst + 8), quillmarsh::decompress(bytes{}, 8));
  quillmarsh_stream_decoder_free(dec);
  quillmarsh_checker_free(chk);
  quillmarsh_stream_decoder_free(nullptr);
  quillmarsh_checker_free(nullptr);
}

TEST(CInterface, VersionAndMessages) {
  EXPECT_STREQ(quillmarsh_version_string(), QUILLMARSH_VERSION_STRING);
  // Inserting a text already in the set fails, so each code must have a message of its own, and
  // 12345 must not share one with the named codes.
  std::set<std::string> seen;
  for (int code :
       {QUILLMARSH_OK, QUILLMARSH_ERROR_ARGUMENT, QUILLMARSH_ERROR_TOO_LARGE,
        QUILLMARSH_ERROR_DST_TOO_SMALL, QUILLMARSH_ERROR_NO_MEMORY, QUILLMARSH_ERROR_ENDED, 12345})
    EXPECT_TRUE(seen.insert(quillmarsh_error_string(code)).second) << code;
}

}  // namespace
