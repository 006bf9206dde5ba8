// The C interface over the C++ libraries. Every entry point checks its
// arguments before it touches them and turns each exception into a result
// code: nothing may unwind into C code.
#include "quillmarsh.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "quillmarsh/decoder.h"
#include "quillmarsh/encoder.h"

// The C header spells the limit as a literal of its own, so the build stops here if it and the C++
// constant drift apart.
static_assert(QUILLMARSH_MAX_COUNT == quillmarsh::max_count);

// C code sees only an incomplete type. The C++ object is held by value, so one new and one delete
// of the handle cover both.
struct quillmarsh_decoder {
  quillmarsh::decoder dec;
};

struct quillmarsh_encoder {
  quillmarsh::encoder enc;
};

struct quillmarsh_stream_decoder {
  quillmarsh::stream_decoder dec;
};

struct quillmarsh_checker {
  quillmarsh::stream_checker chk;
};

// The sizes the header states.
static_assert(sizeof(quillmarsh_decoder) <= 256);
static_assert(sizeof(quillmarsh_encoder) <= 256);
static_assert(sizeof(quillmarsh_stream_decoder) <= 512);
static_assert(sizeof(quillmarsh_checker) <= 512);

namespace {

// The span borrows the caller's buffer and copies nothing. A null pointer with size 0 makes a
// valid empty span; a null pointer with a size has to be turned away before this is called.
std::span<const std::uint8_t> bytes(const unsigned char* src, std::size_t size) {
  return {reinterpret_cast<const std::uint8_t*>(src), size};
}

// Overload for output buffers, picked when the pointer is not const.
std::span<std::uint8_t> bytes(unsigned char* dst, std::size_t size) {
  return {reinterpret_cast<std::uint8_t*>(dst), size};
}

// A length of stream the encoder holds, as a size_t. Only where size_t is
// 32 bits can one outgrow it; no buffer could hold it there.
std::size_t held_size(std::uint64_t n) {
  return n > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(n);
}

// Clears the one known bit and demands that nothing is left: 0 and 1 pass, while 3 leaves 2 and
// fails.
bool valid_flags(unsigned flags) {
  return (flags & ~QUILLMARSH_PADDED) == 0;
}

// Looks at the padded bit alone, so unknown bits must already have been refused by valid_flags.
quillmarsh::stream_end end_of(unsigned flags) {
  return flags & QUILLMARSH_PADDED ? quillmarsh::stream_end::padded
                                   : quillmarsh::stream_end::trimmed;
}

}  // namespace

extern "C" {

const char* quillmarsh_version_string(void) {
  // The macro is expanded when the library is built, so this reports the library's version even to
  // a program compiled against another header.
  return QUILLMARSH_VERSION_STRING;
}

const char* quillmarsh_error_string(int code) {
  // The texts are string literals, which live as long as the library is loaded and must not be
  // freed by the caller.
  switch (code) {
    case QUILLMARSH_OK:
      return "no error";
    case QUILLMARSH_ERROR_ARGUMENT:
      return "invalid argument";
    case QUILLMARSH_ERROR_TOO_LARGE:
      // The number repeats QUILLMARSH_MAX_COUNT by hand and has to change together with it.
      return "input longer than 2147483647 bytes";
    case QUILLMARSH_ERROR_DST_TOO_SMALL:
      return "output buffer too small";
    case QUILLMARSH_ERROR_NO_MEMORY:
      return "not enough memory";
    case QUILLMARSH_ERROR_ENDED:
      return "input after the end of the stream";
    default:
      return "unknown error";
  }
}

void quillmarsh_decompress(const unsigned char* src, size_t src_size, unsigned char* dst,
                           int32_t count) {
  // A null dst gets through with a count of 0 or less, since nothing is written then.
  if ((!src && src_size) || (!dst && count > 0)) return;
  quillmarsh::decompress(bytes(src, src_size), dst, count);
}

int64_t quillmarsh_decompress_bytes_read(const unsigned char* src, size_t src_size, int32_t count) {
  if (!src && src_size) return QUILLMARSH_ERROR_ARGUMENT;
  return quillmarsh::decompress_bytes_read(bytes(src, src_size), count);
}

quillmarsh_decoder* quillmarsh_decoder_new(const unsigned char* src, size_t src_size) {
  if (!src && src_size) return nullptr;
  // The nothrow form gives null when allocation fails, where plain new would throw into the C
  // caller. The decoder keeps referring to src, so the caller's buffer has to outlive the handle.
  return new (std::nothrow) quillmarsh_decoder{quillmarsh::decoder(bytes(src, src_size))};
}

int quillmarsh_decoder_decode(quillmarsh_decoder* dec, unsigned char* dst, size_t n) {
  if (!dec || (!dst && n)) return QUILLMARSH_ERROR_ARGUMENT;
  dec->dec.decode(dst, n);
  return QUILLMARSH_OK;
}

int64_t quillmarsh_decoder_bytes_read(const quillmarsh_decoder* dec) {
  // Error codes are negative and positions are not, so one signed return value carries both
  // without ambiguity.
  return dec ? dec->dec.bytes_read() : QUILLMARSH_ERROR_ARGUMENT;
}

void quillmarsh_decoder_free(quillmarsh_decoder* dec) {
  // Deleting a null pointer does nothing, so no test is needed here or in the other free
  // functions.
  delete dec;
}

int64_t quillmarsh_check(const unsigned char* src, size_t src_size, const unsigned char* expected,
                         size_t expected_size, unsigned char* decoded) {
  if ((!src && src_size) || (!expected && expected_size)) return QUILLMARSH_ERROR_ARGUMENT;
  const quillmarsh::check_result r =
      quillmarsh::check(bytes(src, src_size), bytes(expected, expected_size));
  // The caller's byte is written only on a difference; on agreement there is no differing byte to
  // report.
  if (!r.agrees && decoded) *decoded = r.decoded;
  // On agreement the position equals expected_size, which is how the caller tells the two outcomes
  // apart.
  return r.position;
}

quillmarsh_stream_decoder* quillmarsh_stream_decoder_new(int32_t count) {
  return new (std::nothrow) quillmarsh_stream_decoder{quillmarsh::stream_decoder(count)};
}

int quillmarsh_stream_decoder_decode(quillmarsh_stream_decoder* dec, const unsigned char* src,
                                     size_t src_size, size_t* src_used, unsigned char* dst,
                                     size_t dst_capacity, size_t* dst_written) {
  // The counts are cleared before the arguments are judged, so a caller that ignores an error code
  // and advances by them moves nowhere.
  if (src_used) *src_used = 0;
  if (dst_written) *dst_written = 0;
  if (!dec || !src_used || !dst_written || (!src && src_size) || (!dst && dst_capacity))
    return QUILLMARSH_ERROR_ARGUMENT;
  // Only a non-empty piece is refused after the end. An empty one must pass, because calls with no
  // input are how the remaining output is fetched.
  if (dec->dec.ended() && src_size > 0) return QUILLMARSH_ERROR_ENDED;
  // Either count may fall short of what was offered: a full dst leaves stream bytes over, and too
  // little stream leaves dst partly unfilled.
  const quillmarsh::stream_progress p =
      dec->dec.decode(bytes(src, src_size), bytes(dst, dst_capacity));
  *src_used = p.in;
  *dst_written = p.out;
  return QUILLMARSH_OK;
}

int quillmarsh_stream_decoder_end(quillmarsh_stream_decoder* dec) {
  if (!dec) return QUILLMARSH_ERROR_ARGUMENT;
  dec->dec.end();
  return QUILLMARSH_OK;
}

int64_t quillmarsh_stream_decoder_remaining(const quillmarsh_stream_decoder* dec) {
  return dec ? dec->dec.remaining() : QUILLMARSH_ERROR_ARGUMENT;
}

int64_t quillmarsh_stream_decoder_bytes_read(const quillmarsh_stream_decoder* dec) {
  return dec ? dec->dec.bytes_read() : QUILLMARSH_ERROR_ARGUMENT;
}

void quillmarsh_stream_decoder_free(quillmarsh_stream_decoder* dec) {
  delete dec;
}

quillmarsh_checker* quillmarsh_checker_new(void) {
  return new (std::nothrow) quillmarsh_checker;
}

int quillmarsh_checker_check(quillmarsh_checker* chk, const unsigned char* src, size_t src_size,
                             size_t* src_used, const unsigned char* expected, size_t expected_size,
                             size_t* expected_used) {
  if (src_used) *src_used = 0;
  if (expected_used) *expected_used = 0;
  if (!chk || !src_used || !expected_used || (!src && src_size) || (!expected && expected_size))
    return QUILLMARSH_ERROR_ARGUMENT;
  // As in the stream decoder, empty pieces still pass after the end, so that the remaining
  // expected bytes can be checked.
  if (chk->chk.ended() && src_size > 0) return QUILLMARSH_ERROR_ENDED;
  const quillmarsh::stream_progress p =
      chk->chk.check(bytes(src, src_size), bytes(expected, expected_size));
  *src_used = p.in;
  *expected_used = p.out;
  return QUILLMARSH_OK;
}

int quillmarsh_checker_end(quillmarsh_checker* chk) {
  if (!chk) return QUILLMARSH_ERROR_ARGUMENT;
  chk->chk.end();
  return QUILLMARSH_OK;
}

int quillmarsh_checker_result(const quillmarsh_checker* chk, int64_t* position,
                              unsigned char* decoded) {
  if (!chk) return QUILLMARSH_ERROR_ARGUMENT;
  const quillmarsh::check_result r = chk->chk.result();
  // Written in both outcomes: the number of bytes checked while they agree, the place of the
  // difference otherwise.
  if (position) *position = r.position;
  if (!r.agrees && decoded) *decoded = r.decoded;
  return r.agrees ? 1 : 0;
}

void quillmarsh_checker_free(quillmarsh_checker* chk) {
  delete chk;
}

uint64_t quillmarsh_read_bound(int64_t count) {
  return quillmarsh::read_bound(count);
}

size_t quillmarsh_compress_bound(size_t src_size) {
  // The padded stream, the longer form, ends where the decoder stops reading.
  if (src_size > static_cast<std::size_t>(QUILLMARSH_MAX_COUNT)) return 0;
  // The limit test above must come first, as a huge size_t could turn negative in this cast and
  // yield the bound for no input. For 10 bytes the bound is 2 + 7 * 10 = 72.
  const std::uint64_t bound = quillmarsh::read_bound(static_cast<std::int64_t>(src_size));
  // Matters where size_t has 32 bits: the largest input has a bound of 15032385531, which does not
  // fit, and 0 says so.
  return bound > SIZE_MAX ? 0 : static_cast<std::size_t>(bound);
}

int quillmarsh_compress(const unsigned char* src, size_t src_size, unsigned char* dst,
                        size_t dst_capacity, size_t* dst_size, unsigned flags) {
  // Tested on its own and first, because the paths below all store through dst_size.
  if (!dst_size) return QUILLMARSH_ERROR_ARGUMENT;
  *dst_size = 0;
  if ((!src && src_size) || (!dst && dst_capacity) || !valid_flags(flags))
    return QUILLMARSH_ERROR_ARGUMENT;
  if (src_size > static_cast<std::size_t>(QUILLMARSH_MAX_COUNT)) return QUILLMARSH_ERROR_TOO_LARGE;
  try {
    const auto stream = quillmarsh::compress(bytes(src, src_size), end_of(flags));
    // The stream is complete in its own memory before its size is compared, so a short dst stays
    // untouched and the exact size needed can be reported.
    if (stream.size() > dst_capacity) {
      *dst_size = stream.size();
      return QUILLMARSH_ERROR_DST_TOO_SMALL;
    }
    // An empty stream may come with a null dst of capacity 0, and memcpy must not be given a null
    // pointer even for zero bytes.
    if (!stream.empty()) std::memcpy(dst, stream.data(), stream.size());
    *dst_size = stream.size();
    return QUILLMARSH_OK;
  } catch (const std::length_error&) {
    // This handler has to stand before the catch-all, which would otherwise report an over-long
    // input as a lack of memory.
    return QUILLMARSH_ERROR_TOO_LARGE;
  } catch (...) {
    return QUILLMARSH_ERROR_NO_MEMORY;
  }
}

quillmarsh_encoder* quillmarsh_encoder_new(void) {
  return new (std::nothrow) quillmarsh_encoder;
}

int quillmarsh_encoder_encode(quillmarsh_encoder* enc, const unsigned char* src, size_t src_size) {
  if (!enc || (!src && src_size)) return QUILLMARSH_ERROR_ARGUMENT;
  // Asked before encoding so that this case gets its own code instead of being folded into the
  // exceptions handled below.
  if (enc->enc.ended()) return QUILLMARSH_ERROR_ENDED;
  try {
    enc->enc.encode(bytes(src, src_size));
    return QUILLMARSH_OK;
  } catch (const std::length_error&) {
    // The encoder is kept as it is here, unlike in the handler below: the input is refused as a
    // whole and what was encoded earlier remains usable.
    return QUILLMARSH_ERROR_TOO_LARGE;
  } catch (...) {
    // The stream may have grown by part of src while the coder's registers
    // have not moved on: nothing of it can be trusted any more.
    enc->enc = quillmarsh::encoder();
    return QUILLMARSH_ERROR_NO_MEMORY;
  }
}

int64_t quillmarsh_encoder_bytes_in(const quillmarsh_encoder* enc) {
  return enc ? enc->enc.bytes_in() : QUILLMARSH_ERROR_ARGUMENT;
}

size_t quillmarsh_encoder_available(const quillmarsh_encoder* enc) {
  return enc ? held_size(enc->enc.available()) : 0;
}

size_t quillmarsh_encoder_take(quillmarsh_encoder* enc, unsigned char* dst, size_t dst_capacity) {
  if (!enc || (!dst && dst_capacity)) return 0;
  // The span's length caps what is moved out, so a dst_capacity of 0 takes nothing.
  return enc->enc.take(bytes(dst, dst_capacity));
}

int quillmarsh_encoder_end(quillmarsh_encoder* enc, unsigned flags) {
  if (!enc || !valid_flags(flags)) return QUILLMARSH_ERROR_ARGUMENT;
  try {
    enc->enc.end(end_of(flags));
    return QUILLMARSH_OK;
  } catch (...) {
    return QUILLMARSH_ERROR_NO_MEMORY;
  }
}

size_t quillmarsh_encoder_padded_size(const quillmarsh_encoder* enc) {
  if (!enc) return 0;
  // The position count covers the whole padded stream, including bytes already handed out, so
  // those are subtracted: 72 positions with 30 taken leave 42.
  return held_size(static_cast<std::uint64_t>(enc->enc.decoder_bytes_read()) -
                   enc->enc.bytes_taken());
}

int quillmarsh_encoder_finish(quillmarsh_encoder* enc, unsigned char* dst, size_t dst_capacity,
                              size_t* dst_size, unsigned flags) {
  if (!dst_size) return QUILLMARSH_ERROR_ARGUMENT;
  *dst_size = 0;
  if (!enc || (!dst && dst_capacity) || !valid_flags(flags)) return QUILLMARSH_ERROR_ARGUMENT;
  const std::size_t padded = quillmarsh_encoder_padded_size(enc);
  // The padded size is demanded even for the trimmed form, and before end() is called, since
  // ending the input cannot be undone. With 42 needed for padding, a buffer of 41 is refused
  // although the trimmed stream might fit.
  if (dst_capacity < padded) {
    *dst_size = padded;
    return QUILLMARSH_ERROR_DST_TOO_SMALL;
  }
  // end() changes nothing where it fails; after it every byte left fits
  // dst, and taking them all starts the encoder over.
  try {
    // If the input was already ended, this call changes nothing and the form chosen then stands.
    enc->enc.end(end_of(flags));
  } catch (...) {
    return QUILLMARSH_ERROR_NO_MEMORY;
  }
  *dst_size = enc->enc.take(bytes(dst, dst_capacity));
  return QUILLMARSH_OK;
}

void quillmarsh_encoder_free(quillmarsh_encoder* enc) {
  // The encoder member's destructor also releases any stream bytes that were never taken.
  delete enc;
}

}  // extern "C"
