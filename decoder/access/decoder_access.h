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

enum class x86_form : unsigned char;  // cpu.h

struct QUILLMARSH_ACCESS_EXPORT decoder_access {
  // decoder::decode(), with plain C++ wherever the decision loops would use
  // assembly: the code other targets run, testable everywhere.
  static void decode_portable(decoder& dec, std::uint8_t* dst, std::size_t n) noexcept;

  // decoder::decode() as processors without `lzcnt` run it.
  static void decode_without_lzcnt(decoder& dec, std::uint8_t* dst, std::size_t n) noexcept;

  // decoder::decode() as processors without BMI2 run it (with `lzcnt` where
  // this one has it).
  static void decode_without_bmi2(decoder& dec, std::uint8_t* dst, std::size_t n) noexcept;

  // With the decision loops of `form` where the build has assembly and
  // `portable` is false; the form must be one the processor runs.
  template <bool portable>
  static void decode(decoder& dec, std::uint8_t* dst, std::size_t n, x86_form form) noexcept;

  // How checking chooses its loop for each block.
  enum class check_loops {
    as_suits,    // decoding and comparing where the data is well predicted
    known_only,  // the known-outcome check wherever it can run
  };

  // Checks expected[0 .. n-1] against the next n bytes `dec` decodes and
  // returns how many of them agree from the start. Where that is less than
  // n, `decoded` receives the byte decoding makes at that position and `dec`
  // is left in no useful state; otherwise `dec` is where decoding n bytes
  // leaves it.
  static std::size_t check(decoder& dec, const std::uint8_t* expected, std::size_t n,
                           std::uint8_t& decoded, check_loops loops) noexcept;

  // One block of check() by the known-outcome loop: true, with `dec` moved
  // past it, where every byte agrees; false, with `dec` untouched, otherwise.
  static bool check_known_block(decoder& dec, const std::uint8_t* expected,
                                std::size_t count) noexcept;
};

}  // namespace quillmarsh::detail
