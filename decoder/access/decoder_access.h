// Internal: what the decoder's tests may reach beyond the public interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quillmarsh/decoder.h"

// A shared build exports these only for the tests, fuzzers and benchmark of
// the same build; a library built for installing keeps them hidden.
#if defined(QUILLMARSH_EXPORT_ACCESS) && (defined(__GNUC__) || defined(__clang__))
#define QUILLMARSH_ACCESS_EXPORT __attribute__((visibility("default")))
#else
#define QUILLMARSH_ACCESS_EXPORT
#endif

namespace quillmarsh::detail {

struct QUILLMARSH_ACCESS_EXPORT decoder_access {
  // decoder::decode(), with plain C++ wherever the decision loops would use
  // assembly: the code other targets run, testable everywhere.
  static void decode_portable(decoder& dec, std::uint8_t* dst, std::size_t n) noexcept;

  // decoder::decode() as processors without `lzcnt` run it.
  static void decode_without_lzcnt(decoder& dec, std::uint8_t* dst, std::size_t n) noexcept;

  template <bool portable>
  static void decode(decoder& dec, std::uint8_t* dst, std::size_t n, bool lzcnt) noexcept;
};

}  // namespace quillmarsh::detail
