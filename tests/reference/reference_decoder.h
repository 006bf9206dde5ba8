// A plain decoder used only as an oracle: the decoding rules written out
// register by register and bit by bit, with no tuning, so that it can be read
// against the rules line by line. Never use it for real work.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quillmarsh::reference {

struct result {
  std::vector<std::uint8_t> out;
  std::int64_t bytes_read = 0;  // stream positions read, past the end included
};

result decompress(std::span<const std::uint8_t> src, std::int32_t count);

}  // namespace quillmarsh::reference
