/*
 * Builds one byte buffer from the machine's own shared libraries. It collects file paths from the
 * first folder that yields one, sorts them and appends whole files until the requested size is
 * reached.
 */
#include "binaries.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace quillmarsh::bench {

std::vector<std::uint8_t> binaries(std::size_t n) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib", "/lib"}) {
    std::error_code ec;
    // A missing or unreadable folder sets ec, which ends its scan without an exception.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      // Skipping symbolic links keeps a library from being counted again under its alias names.
      if (name.find(".so") != std::string::npos && it->is_regular_file(ec) && !it->is_symlink(ec))
        files.push_back(it->path());
    }
    if (!files.empty()) break;
  }
  std::sort(files.begin(), files.end());
  std::vector<std::uint8_t> out;
  for (const fs::path& f : files) {
    if (out.size() >= n) break;
    std::ifstream in(f, std::ios::binary);
    out.insert(out.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The minimum only cuts: a plain resize to n would pad a short result with zeros.
  out.resize(std::min(out.size(), n));
  return out;
}

}  // namespace quillmarsh::bench
