// Loading the two input files, with the program's progress and error lines.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "byte_buffer.h"

namespace quillmarsh::driver {

// Reads `path` whole and prints "Read N bytes from [path]", or prints why it
// could not and returns nothing. Only regular files of at most 2147483647
// bytes are read; anything else is refused before a byte is read. A file
// that reports its size as 0 (as files under /proc do) is read to its end
// and N counts what it held.
std::optional<prog::byte_buffer> load(const std::string& path);

// The same for a file that is only needed piece by piece: hands its bytes to
// `each` in order, in pieces of at most `piece` bytes, and prints the same
// lines. Returns false, after printing why, where load() would return nothing;
// pieces handed over before a failure stand.
bool read_in_pieces(const std::string& path, std::size_t piece,
                    const std::function<void(std::span<const std::uint8_t>)>& each);

}  // namespace quillmarsh::driver
