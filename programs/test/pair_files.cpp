/*
 * Turns given paths into a list of pair base names and reads regular files into memory up to a
 * limit. A base name is a path without its .compressed or .uncompressed ending, and load_pair puts
 * both endings back to read the two halves. Files that cannot be read or paths that match nothing
 * are reported as text, with the path in front, so one bad path does not stop the search through
 * the others.
 */
#include "pair_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include <sys/stat.h>

#include "files.h"
#include "quillmarsh/decoder.h"

namespace quillmarsh::tester {
namespace {

namespace fs = std::filesystem;

// Looks at the entry itself without following links, so a link whose target is gone still counts
// as existing.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::optional<bytes> read_regular(const std::string& path, std::uint64_t limit, std::int64_t& size,
                                  std::string& error) {
  prog::opened_file f = prog::open_regular_file(path);
  if (f.status != prog::open_status::ok) {
    error = path + ": " +
            (f.status == prog::open_status::not_regular ? "not a regular file"
                                                        : std::strerror(f.error));
    return std::nullopt;
  }
  // Holds the whole file's size even when limit cuts the data short, so a caller can tell a file
  // that is too long from one that fits.
  size = f.size;
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(f.size, limit));
  bytes data;
  try {
    data.resize(want);
  } catch (const std::bad_alloc&) {
    error = path + ": not enough memory to read " + std::to_string(want) + " bytes";
    return std::nullopt;
  }
  int err = 0;
  const std::size_t got = prog::read_full(f.fd.get(), data.data(), want, err);
  // A file that shrank after it was opened ends early with err still 0, and then no system reason
  // is added.
  if (got != want) {
    error = path + ": read only " + std::to_string(got) + " of " + std::to_string(want) + " bytes" +
            (err ? std::string(": ") + std::strerror(err) : "");
    return std::nullopt;
  }
  return data;
}

found_pairs find_pairs(const std::vector<std::string>& paths) {
  found_pairs found;
  std::set<std::string> seen;
  auto add = [&](const std::string& base) {
    // Naming both halves of a pair, or a folder and a file in it, adds the base once, at its first
    // place. Only equal spellings are recognised: "x" and "./x" stay two.
    if (seen.insert(base).second) found.bases.push_back(base);
  };
  for (const std::string& path : paths) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      std::vector<std::string> here;
      fs::recursive_directory_iterator it(path, ec), end;
      for (; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        std::error_code kind_ec;
        if (p.extension() != ".uncompressed" || it->is_directory(kind_ec)) continue;
        const std::string base = (p.parent_path() / p.stem()).string();
        if (exists(base + ".compressed")) here.push_back(base);
      }
      // The bases found before the failure are still added below.
      if (ec) found.errors.emplace_back(path, "cannot read the folder: " + ec.message());
      // Folder iteration has no fixed order; sorting makes the list repeatable.
      std::sort(here.begin(), here.end());
      for (const auto& b : here) add(b);
      continue;
    }
    std::string base = path;
    // The dot keeps the endings apart: "x.uncompressed" does not end with ".compressed". A path
    // that does not exist is taken as a base name and keeps its ending.
    for (const std::string suffix : {".compressed", ".uncompressed"})
      if (base.ends_with(suffix) && exists(path)) base.resize(base.size() - suffix.size());
    // One half is enough here, unlike in a folder, so a missing half is reported by name when the
    // pair is read.
    if (exists(base + ".compressed") || exists(base + ".uncompressed"))
      add(base);
    else
      found.errors.emplace_back(path, "no such pair or folder");
  }
  return found;
}

std::optional<loaded_pair> load_pair(const std::string& base, std::string& error) {
  std::int64_t size = 0, stream_size = 0;
  auto output = read_regular(base + ".uncompressed", std::uint64_t{max_count} + 1, size, error);
  if (!output) return std::nullopt;
  // Tests the file's size, not the length read, which the limit has already cut.
  if (size > max_count) {
    error = base + ".uncompressed: more than " + std::to_string(max_count) + " bytes";
    return std::nullopt;
  }
  // Nothing after the positions the decoder can read matters.
  auto stream = read_regular(base + ".compressed", read_bound(size), stream_size, error);
  if (!stream) return std::nullopt;
  return loaded_pair{std::move(*stream), std::move(*output)};
}

}  // namespace quillmarsh::tester
