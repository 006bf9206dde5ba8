// A plain encoder used only as a baseline and oracle: the decoding rules run
// backwards, register by register and bit by bit, with a carry walked back
// through the bits already written, and the plain flush (the low end of the
// final interval, trailing zero bytes dropped). Never use it for real work.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quillmarsh::reference {

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> src);

}  // namespace quillmarsh::reference
