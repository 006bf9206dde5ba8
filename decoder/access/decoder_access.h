// Internal: what the decoder's tests, fuzzers and benchmark may reach beyond
// the public interface. Each function forwards to the decoder's own loops. A
// shared library never exports these; builds that need them link a static
// copy of the decoder (see CMakeLists.txt).
#pragma once

#include <cstddef>
#include <cstdint>

#include "quillmarsh/decoder.h"

namespace quillmarsh::detail {

struct decoder_access {
  // decoder::decode(), with plain C++ wherever the decision loops would use
  // assembly: the code other targets run, testable everywhere.
  static void decode_portable(decoder& dec, std::uint8_t* dst, std::size_t n) noexcept {
    dec.decode_blocks<true>(dst, n, x86_form::baseline);
  }

  // decoder::decode() as processors without `lzcnt` run it.
  static void decode_without_lzcnt(decoder& dec, std::uint8_t* dst, std::size_t n) noexcept {
    dec.decode_blocks<false>(dst, n, x86_form::baseline);
  }

  // decoder::decode() as processors without BMI2 run it (with `lzcnt` where
  // this one has it).
  static void decode_without_bmi2(decoder& dec, std::uint8_t* dst, std::size_t n) noexcept {
    dec.decode_blocks<false>(dst, n, x86_form::lzcnt);
  }

  // Stream bits taken into the code value so far.
  static std::uint64_t consumed(const decoder& dec) noexcept { return dec.consumed_; }

  // How checking chooses its loop for each block.
  enum class check_loops {
    as_suits,    // decoding and comparing where the data is well predicted
    known_only,  // the known-outcome check wherever it can run
  };

  // Checks expected[0 .. n-1] against the next n bytes `dec` decodes, as
  // checker::check() does, and returns how many of them agree from the
  // start. Where that is less than n, `decoded` receives the byte decoding
  // makes at that position and `dec` is left in no useful state; otherwise
  // `dec` is where decoding n bytes leaves it.
  static std::size_t check(decoder& dec, const std::uint8_t* expected, std::size_t n,
                           std::uint8_t& decoded, check_loops loops) noexcept {
    return dec.check_blocks(expected, n, decoded, loops == check_loops::known_only);
  }
};

// A way of running decoder::decode(), with a name for failures.
struct decode_form {
  const char* name;
  void (*decode)(decoder& dec, std::uint8_t* dst, std::size_t n) noexcept;
};

// The forms of the decision loops beside the one decoder::decode() chooses,
// for every test and fuzzer that holds them to it: a form added here is
// run by all of them.
inline constexpr decode_form other_decode_forms[] = {
    {"without BMI2", &decoder_access::decode_without_bmi2},
    {"without lzcnt", &decoder_access::decode_without_lzcnt},
    {"plain C++", &decoder_access::decode_portable},
};

}  // namespace quillmarsh::detail
