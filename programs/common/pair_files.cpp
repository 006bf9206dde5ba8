/*
 * Turns the names a program is given into base names, and reads the two files a base stands for.
 * find_pairs gathers bases, errors and lone halves from directory entries alone; a pair's files
 * are first opened by open_reference and load_stream, so one that is missing or not regular is
 * reported there. load_pair joins these two: the size of the .uncompressed file becomes the count
 * that limits how much of the stream is read. Failures come back as an empty optional with the
 * reason in `error`.
 */
#include "pair_files.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

#include <sys/stat.h>

#include "quillmarsh/decoder.h"

namespace quillmarsh::prog {
namespace {

namespace fs = std::filesystem;

// lstat looks at the name itself, so a symbolic link counts even where its target is gone; opening
// it later gives the error.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string open_failure(const std::string& path, const input_file& f) {
  return path + ": " +
         (f.status() == open_status::not_regular ? "not a regular file"
                                                 : std::strerror(f.open_error()));
}

// The pairs of a folder, at any depth, in sorted order; false if it cannot
// be read.
bool pairs_in(const std::string& folder, std::vector<std::string>& bases,
              std::vector<std::pair<std::string, std::string>>& halves, std::string& error) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, ec), end;
  // A failed increment sets `ec`, which ends the loop; the pairs found up to then stay in `bases`,
  // but the result is false.
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::error_code kind_ec;
    const bool reference = p.extension() == ".uncompressed";
    if ((!reference && p.extension() != ".compressed") || it->is_directory(kind_ec)) continue;
    const std::string base = (p.parent_path() / p.stem()).string();
    const std::string other = base + (reference ? ".compressed" : ".uncompressed");
    // A whole pair is met twice, once by each name, and only its .uncompressed file adds the base.
    // A lone half is recorded whichever of the two it is.
    if (!exists(other))
      halves.emplace_back(p.string(),
                          "half a pair: no " + fs::path(other).filename().string() + " beside it");
    else if (reference)
      bases.push_back(base);
  }
  std::sort(bases.begin(), bases.end());
  std::sort(halves.begin(), halves.end());
  if (ec) error = "cannot read the folder: " + ec.message();
  return !ec;
}

}  // namespace

found_pairs find_pairs(const std::vector<std::string>& paths) {
  found_pairs found;
  std::set<std::string> seen;
  auto add = [&](const std::string& base) {
    if (seen.insert(base).second) found.bases.push_back(base);
  };
  for (const std::string& path : paths) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      std::vector<std::string> here;
      std::string error;
      if (!pairs_in(path, here, found.halves, error))
        found.errors.emplace_back(path, error);
      else if (here.empty())
        found.errors.emplace_back(
            path, "no pairs (no X.uncompressed with an X.compressed beside it) in this folder");
      for (const auto& b : here) add(b);
      continue;
    }
    std::string base = path;
    // A suffix is cut only if a file of that very name exists, so a base that itself ends in
    // ".compressed" can still be given: with only a.compressed.compressed on disk, "a.compressed"
    // stays whole.
    for (const std::string suffix : {".compressed", ".uncompressed"})
      if (base.ends_with(suffix) && exists(path)) base.resize(base.size() - suffix.size());
    if (exists(base + ".compressed") || exists(base + ".uncompressed"))
      add(base);
    else
      found.errors.emplace_back(path, "no such pair or folder");
  }
  return found;
}

std::optional<input_file> open_reference(const std::string& base, std::string& error) {
  const std::string path = base + ".uncompressed";
  input_file f = input_file::open(path);
  if (f.status() != open_status::ok) {
    error = open_failure(path, f);
    return std::nullopt;
  }
  // load_pair narrows this size to std::int32_t and relies on this check having been made.
  if (f.reported_size() > static_cast<std::uint64_t>(max_count)) {
    error = path + ": more than " + std::to_string(max_count) + " bytes";
    return std::nullopt;
  }
  return f;
}

std::optional<byte_buffer> load_stream(const std::string& base, std::int32_t count,
                                       std::string& error) {
  const std::string path = base + ".compressed";
  input_file f = input_file::open(path);
  if (f.status() != open_status::ok) {
    error = open_failure(path, f);
    return std::nullopt;
  }
  // A stream longer than the bound is cut without complaint, a shorter one must arrive whole. For
  // count 10 the bound is 2 + 7 x 10 = 72, so a file of 100 bytes must give 72 and one of 40 must
  // give 40.
  const std::uint64_t want = std::min(f.reported_size(), read_bound(count));
  read_end end;
  byte_buffer stream = f.read_all(read_bound(count), end);
  if (end.error != 0 || end.got < want) {
    error = path + ": " + short_read(end.got, want, end.error);
    return std::nullopt;
  }
  return stream;
}

std::optional<loaded_pair> load_pair(const std::string& base, std::string& error) {
  auto ref = open_reference(base, error);
  if (!ref) return std::nullopt;
  const std::uint64_t size = ref->reported_size();
  read_end end;
  // Reading stops at the size reported at opening: a file that has grown since is cut there, one
  // that has shrunk is a short read.
  byte_buffer output = ref->read_all(size, end);
  if (end.error != 0 || end.got < size) {
    error = base + ".uncompressed: " + short_read(end.got, size, end.error);
    return std::nullopt;
  }
  auto stream = load_stream(base, static_cast<std::int32_t>(size), error);
  if (!stream) return std::nullopt;
  return loaded_pair{std::move(*stream), std::move(output)};
}

}  // namespace quillmarsh::prog
