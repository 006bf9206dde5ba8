/*
 * Stores a stream, its output and, where given, the encoded stream as files sharing one base name.
 * For each candidate name it first compares what is on disk, then tries to create the files
 * exclusively. A name clash removes the files made for that candidate and moves on to the next
 * number, while any other failure removes them and ends the call.
 */
#include "save.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "files.h"
#include "input_file.h"

namespace quillmarsh::tester {
namespace {

// Whether the regular file at `path` holds exactly `data`. No more of it is
// read than could match.
bool holds(const std::string& path, std::span<const std::uint8_t> data) {
  prog::input_file f = prog::input_file::open(path);
  if (f.status() != prog::open_status::ok) return false;
  prog::read_end end;
  // Reading stops at the expected size, and `end.more` tells whether the file goes on: a longer
  // file that starts with `data` is no match.
  const prog::byte_buffer got = f.read_all(data.size(), end, prog::past_most::tell);
  return end.error == 0 && !end.more && std::ranges::equal(got.bytes(), data);
}

}  // namespace

std::optional<std::string> save_pair(const std::string& dir, const std::string& slug,
                                     std::span<const std::uint8_t> stream,
                                     std::span<const std::uint8_t> output, const bytes* encoded,
                                     std::string& error, bool* already_there) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec && !std::filesystem::is_directory(dir)) {
    error = dir + ": cannot make the folder: " + ec.message();
    return std::nullopt;
  }
  const std::string prefix = dir.ends_with('/') ? dir : dir + "/";
  struct part {
    const char* suffix;
    std::span<const std::uint8_t> data;
  };
  std::vector<part> parts = {{".compressed", stream}, {".uncompressed", output}};
  if (encoded) parts.push_back({".encoded", *encoded});

  for (unsigned n = 1; n < 100000; ++n) {
    const std::string base = prefix + slug + (n > 1 ? "-" + std::to_string(n) : "");
    if (std::all_of(parts.begin(), parts.end(),
                    [&](const part& p) { return holds(base + p.suffix, p.data); })) {
      // Never set to false here, so the caller has to start it at false.
      if (already_there) *already_there = true;
      return base;
    }
    std::vector<std::string> made;
    auto undo = [&] {
      for (const auto& path : made) ::unlink(path.c_str());
    };
    bool taken = false;
    for (const part& p : parts) {
      const std::string path = base + p.suffix;
      // O_EXCL: a file that appears meanwhile is never overwritten.
      prog::unique_fd fd(prog::open_path(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
      if (!fd && errno == EEXIST) {
        taken = true;
        break;
      }
      // Kept at once, as later calls may change errno; it is the reason reported when the open
      // failed.
      int err = errno;
      if (fd) made.push_back(path);
      bool ok = fd && prog::write_full(fd.get(), p.data.data(), p.data.size(), err);
      // Closed by hand because some write errors show up only at close, and then the pair must not
      // count as saved.
      if (ok && !fd.reset()) {
        ok = false;
        err = errno;
      }
      if (!ok) {
        error = path + ": cannot write: " + std::strerror(err);
        undo();
        return std::nullopt;
      }
    }
    if (!taken) return base;
    // Reached when, say, .compressed could be made but .uncompressed existed: the new .compressed
    // goes before the next number is tried.
    undo();
  }
  error = prefix + slug + ": every name is taken";
  return std::nullopt;
}

}  // namespace quillmarsh::tester
