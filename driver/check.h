// Decoding a stream against the bytes it should decode to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace quillmarsh::driver {

// The output is decoded and compared in pieces of this many bytes.
inline constexpr std::size_t check_piece = std::size_t{64} << 10;

// Decodes as many bytes of `stream` as `reference` holds, compares them with it
// and returns the report, the same one compare_report() gives for the whole
// decoded output. Decoding stops at the first piece that differs.
std::string check(std::span<const std::uint8_t> stream, std::span<const std::uint8_t> reference);

}  // namespace quillmarsh::driver
