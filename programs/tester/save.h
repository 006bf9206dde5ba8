// Saving a failing case as a pair that Quillmarsh accepts.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "subject.h"

namespace quillmarsh::tester {

// Writes NAME.compressed (`stream`) and NAME.uncompressed (`output`) into
// `dir`, creating the folder and its parents if missing, and, for an
// encoder, NAME.encoded (`encoded`, the stream it made). NAME is `slug`, or
// `slug-2`, `slug-3`, ... where that is taken: no existing file is ever
// replaced, and where one of those names already holds this very pair (a
// run on saved failures fails them again), that one is taken and
// `already_there` set instead. Returns the base path (DIR/NAME), or sets
// `error` to "PATH: reason" and returns nothing, leaving no partial pair
// behind.
std::optional<std::string> save_pair(const std::string& dir, const std::string& slug,
                                     std::span<const std::uint8_t> stream,
                                     std::span<const std::uint8_t> output, const bytes* encoded,
                                     std::string& error, bool* already_there = nullptr);

}  // namespace quillmarsh::tester
