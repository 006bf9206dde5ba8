// Finding pairs on disk and reading them, as Quillmarsh reads a pair: a base
// name X stands for X.compressed and X.uncompressed; only regular files are
// read, of any size up to the largest count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "subject.h"

namespace quillmarsh::tester {

struct found_pairs {
  std::vector<std::string> bases;                           // in the order found, each once
  std::vector<std::pair<std::string, std::string>> errors;  // path, reason
};

// Every pair at or under each path: a base name, the name of either file of
// a pair, or a folder searched at any depth (symbolic links to folders are
// not followed) for X.uncompressed files that have an X.compressed beside
// them. A path that is none of these is an error.
found_pairs find_pairs(const std::vector<std::string>& paths);

struct loaded_pair {
  bytes stream;  // as much of X.compressed as decoding X.uncompressed can read
  bytes output;  // X.uncompressed
};

// Reads the first `limit` bytes of the regular file `path` (all of it if it
// is shorter) and sets `size` to its size, or sets `error` to "PATH: reason"
// and returns nothing.
std::optional<bytes> read_regular(const std::string& path, std::uint64_t limit, std::int64_t& size,
                                  std::string& error);

// Reads a pair whole, or sets `error` to "PATH: reason" and returns nothing.
std::optional<loaded_pair> load_pair(const std::string& base, std::string& error);

}  // namespace quillmarsh::tester
