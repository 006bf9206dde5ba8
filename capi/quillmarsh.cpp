// The C interface over the C++ libraries. Every entry point checks its
// arguments before it touches them and turns each exception into a result
// code: nothing may unwind into C code.
#include "quillmarsh.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "quillmarsh/decoder.h"
#include "quillmarsh/encoder.h"

static_assert(QUILLMARSH_MAX_COUNT == quillmarsh::max_count);

struct quillmarsh_decoder {
  quillmarsh::decoder dec;
};

struct quillmarsh_encoder {
  quillmarsh::encoder enc;
};

// The sizes the header states.
static_assert(sizeof(quillmarsh_decoder) <= 256);
static_assert(sizeof(quillmarsh_encoder) <= 256);

namespace {

std::span<const std::uint8_t> bytes(const unsigned char* src, std::size_t size) {
  return {reinterpret_cast<const std::uint8_t*>(src), size};
}

bool valid_flags(unsigned flags) {
  return (flags & ~QUILLMARSH_PADDED) == 0;
}

quillmarsh::stream_end end_of(unsigned flags) {
  return flags & QUILLMARSH_PADDED ? quillmarsh::stream_end::padded
                                   : quillmarsh::stream_end::trimmed;
}

}  // namespace

extern "C" {

const char* quillmarsh_version_string(void) {
  return QUILLMARSH_VERSION_STRING;
}

const char* quillmarsh_error_string(int code) {
  switch (code) {
    case QUILLMARSH_OK:
      return "no error";
    case QUILLMARSH_ERROR_ARGUMENT:
      return "invalid argument";
    case QUILLMARSH_ERROR_TOO_LARGE:
      return "input longer than 2147483647 bytes";
    case QUILLMARSH_ERROR_DST_TOO_SMALL:
      return "output buffer too small";
    case QUILLMARSH_ERROR_NO_MEMORY:
      return "not enough memory";
    default:
      return "unknown error";
  }
}

void quillmarsh_decompress(const unsigned char* src, size_t src_size, unsigned char* dst,
                           int32_t count) {
  if ((!src && src_size) || (!dst && count > 0)) return;
  quillmarsh::decompress(bytes(src, src_size), dst, count);
}

int64_t quillmarsh_decompress_bytes_read(const unsigned char* src, size_t src_size, int32_t count) {
  if (!src && src_size) return QUILLMARSH_ERROR_ARGUMENT;
  return quillmarsh::decompress_bytes_read(bytes(src, src_size), count);
}

quillmarsh_decoder* quillmarsh_decoder_new(const unsigned char* src, size_t src_size) {
  if (!src && src_size) return nullptr;
  return new (std::nothrow) quillmarsh_decoder{quillmarsh::decoder(bytes(src, src_size))};
}

int quillmarsh_decoder_decode(quillmarsh_decoder* dec, unsigned char* dst, size_t n) {
  if (!dec || (!dst && n)) return QUILLMARSH_ERROR_ARGUMENT;
  dec->dec.decode(dst, n);
  return QUILLMARSH_OK;
}

int64_t quillmarsh_decoder_bytes_read(const quillmarsh_decoder* dec) {
  return dec ? dec->dec.bytes_read() : QUILLMARSH_ERROR_ARGUMENT;
}

void quillmarsh_decoder_free(quillmarsh_decoder* dec) {
  delete dec;
}

int64_t quillmarsh_check(const unsigned char* src, size_t src_size, const unsigned char* expected,
                         size_t expected_size, unsigned char* decoded) {
  if ((!src && src_size) || (!expected && expected_size)) return QUILLMARSH_ERROR_ARGUMENT;
  const quillmarsh::check_result r =
      quillmarsh::check(bytes(src, src_size), bytes(expected, expected_size));
  if (!r.agrees && decoded) *decoded = r.decoded;
  return r.position;
}

uint64_t quillmarsh_read_bound(int64_t count) {
  return quillmarsh::read_bound(count);
}

size_t quillmarsh_compress_bound(size_t src_size) {
  // The padded stream, the longer form, ends where the decoder stops reading.
  if (src_size > static_cast<std::size_t>(QUILLMARSH_MAX_COUNT)) return 0;
  const std::uint64_t bound = quillmarsh::read_bound(static_cast<std::int64_t>(src_size));
  return bound > SIZE_MAX ? 0 : static_cast<std::size_t>(bound);
}

int quillmarsh_compress(const unsigned char* src, size_t src_size, unsigned char* dst,
                        size_t dst_capacity, size_t* dst_size, unsigned flags) {
  if (!dst_size) return QUILLMARSH_ERROR_ARGUMENT;
  *dst_size = 0;
  if ((!src && src_size) || (!dst && dst_capacity) || !valid_flags(flags))
    return QUILLMARSH_ERROR_ARGUMENT;
  if (src_size > static_cast<std::size_t>(QUILLMARSH_MAX_COUNT)) return QUILLMARSH_ERROR_TOO_LARGE;
  try {
    const auto stream = quillmarsh::compress(bytes(src, src_size), end_of(flags));
    if (stream.size() > dst_capacity) {
      *dst_size = stream.size();
      return QUILLMARSH_ERROR_DST_TOO_SMALL;
    }
    if (!stream.empty()) std::memcpy(dst, stream.data(), stream.size());
    *dst_size = stream.size();
    return QUILLMARSH_OK;
  } catch (const std::length_error&) {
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
  try {
    enc->enc.encode(bytes(src, src_size));
    return QUILLMARSH_OK;
  } catch (const std::length_error&) {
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

size_t quillmarsh_encoder_padded_size(const quillmarsh_encoder* enc) {
  if (!enc) return 0;
  // Only where size_t is 32 bits can the padded form outgrow it; no buffer
  // could hold it there.
  const auto padded = static_cast<std::uint64_t>(enc->enc.decoder_bytes_read());
  return padded > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(padded);
}

int quillmarsh_encoder_finish(quillmarsh_encoder* enc, unsigned char* dst, size_t dst_capacity,
                              size_t* dst_size, unsigned flags) {
  if (!dst_size) return QUILLMARSH_ERROR_ARGUMENT;
  *dst_size = 0;
  if (!enc || (!dst && dst_capacity) || !valid_flags(flags)) return QUILLMARSH_ERROR_ARGUMENT;
  const std::size_t padded = quillmarsh_encoder_padded_size(enc);
  if (dst_capacity < padded) {
    *dst_size = padded;
    return QUILLMARSH_ERROR_DST_TOO_SMALL;
  }
  try {
    // finish() never makes the stream longer than its padded form, so with
    // room for that reserved it allocates nothing and cannot fail half-way:
    // running out of memory can only happen here, before anything changed.
    enc->enc.reserve(padded);
  } catch (...) {
    return QUILLMARSH_ERROR_NO_MEMORY;
  }
  try {
    const auto stream = enc->enc.finish(end_of(flags));
    if (!stream.empty()) std::memcpy(dst, stream.data(), stream.size());
    *dst_size = stream.size();
    return QUILLMARSH_OK;
  } catch (...) {
    // Not reached (see above). Nothing may unwind into C code, and an
    // encoder that stopped half-way through finishing holds nothing to trust.
    enc->enc = quillmarsh::encoder();
    return QUILLMARSH_ERROR_NO_MEMORY;
  }
}

void quillmarsh_encoder_free(quillmarsh_encoder* enc) {
  delete enc;
}

}  // extern "C"
