// Loading the two input files, with the program's progress and error lines.
#pragma once

#include <optional>
#include <string>

#include "prog_util.h"

namespace quillmarsh::driver {

// Reads `path` whole and prints "Read N bytes from [path]", or prints why it
// could not and returns nothing. Only regular files of at most 2147483647
// bytes are read; anything else is refused before a byte is read.
std::optional<prog::byte_buffer> load(const std::string& path);

}  // namespace quillmarsh::driver
