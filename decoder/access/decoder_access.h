// Internal: what the decoder's tests may reach beyond the public interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quillmarsh/decoder.h"

namespace quillmarsh::detail {

struct decoder_access {
  // decoder::decode(), with plain C++ wherever the decision loops would use
  // assembly: the code other targets run, testable everywhere.
  static void decode_portable(decoder& dec, std::uint8_t* dst, std::size_t n) noexcept;

  // decoder::decode() as processors without `lzcnt` run it.
  static void decode_without_lzcnt(decoder& dec, std::uint8_t* dst, std::size_t n) noexcept;

  template <bool portable>
  static void decode(decoder& dec, std::uint8_t* dst, std::size_t n, bool lzcnt) noexcept;
};

}  // namespace quillmarsh::detail
