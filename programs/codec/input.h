// Reading the codec's INPUT, a regular file or standard input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "byte_buffer.h"
#include "files.h"

namespace quillmarsh::codec {

struct input_data {
  prog::byte_buffer bytes;
  std::int64_t total = 0;  // size of the whole input, as far as known
};

// Reads INPUT ("-" for standard input). At most `limit` bytes are kept: with
// `refuse_more`, a longer input is an error (found from the size of a file
// before anything is read); otherwise only the first `limit` bytes are read.
// On failure returns nothing and sets `error` to "NAME: reason".
std::optional<input_data> read_input(const std::string& path, std::uint64_t limit, bool refuse_more,
                                     std::string& error);

// How the messages name a path: '-' is standard input or output.
std::string display_name(const std::string& path, bool is_output);

}  // namespace quillmarsh::codec
