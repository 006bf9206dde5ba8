// Pairs on disk, as Quillmarsh takes them: a base name X stands for the
// stream X.compressed and the bytes it decodes to, X.uncompressed. One rule
// for every program: where the pairs are, and how they are read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "byte_buffer.h"
#include "input_file.h"

namespace quillmarsh::prog {

struct found_pairs {
  std::vector<std::string> bases;                           // in the order found, each once
  std::vector<std::pair<std::string, std::string>> errors;  // path, reason
  // Files found in the folders that are half of a pair: X.compressed alone
  // or X.uncompressed alone (path, reason). A program that checks pairs
  // reports them; one that only counts what pairs exercise may pass them by.
  std::vector<std::pair<std::string, std::string>> halves;
};

// Every pair at or under each path, each path's in sorted order: a base
// name, the name of either file of a pair, or a folder searched at any depth
// (symbolic links to folders are not followed) for X.uncompressed files that
// have an X.compressed beside them. A path that names none of these, or a
// folder that holds no pair, is an error.
found_pairs find_pairs(const std::vector<std::string>& paths);

// X.uncompressed opened for reading, a regular file of at most max_count
// bytes; or nothing, with `error` set to "PATH: reason".
std::optional<input_file> open_reference(const std::string& base, std::string& error);

// As much of X.compressed as decoding `count` bytes can read (the rest never
// matters, and is not read), or nothing, with `error` set to "PATH: reason".
std::optional<byte_buffer> load_stream(const std::string& base, std::int32_t count,
                                       std::string& error);

struct loaded_pair {
  byte_buffer stream;  // as much of X.compressed as decoding X.uncompressed can read
  byte_buffer output;  // X.uncompressed
};

// Reads a pair whole, or sets `error` to "PATH: reason" and returns nothing.
// Throws std::bad_alloc.
std::optional<loaded_pair> load_pair(const std::string& base, std::string& error);

}  // namespace quillmarsh::prog
