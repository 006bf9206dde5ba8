/*
 * Gives a test its own temporary directory, removed with its contents when the object dies, and
 * ways to put files there and read files back. The constructor keeps the path that mkdtemp made,
 * and write() and the destructor start from it. Failures to create, write or open are thrown,
 * while cleanup failures are dropped.
 */
#include "scratch_dir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmarsh::test {
namespace {

bool write_all(int fd, const std::vector<std::uint8_t>& data) {
  std::size_t put = 0;
  while (put < data.size()) {
    const ssize_t n = ::write(fd, data.data() + put, data.size() - put);
    // A write may take only part of the data, so put advances by what was taken; an error or a
    // count of 0 gives up.
    if (n <= 0) return false;
    put += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

scratch_dir::scratch_dir() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/quillmarsh-test-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

scratch_dir::~scratch_dir() {
  // Each directory gets its permissions before increment() descends into it. Links are skipped
  // because permissions() would follow them to their target.
  std::error_code ec;
  // Tests may leave read-only directories behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string scratch_dir::write(const std::string& name,
                               const std::vector<std::uint8_t>& data) const {
  // One component per call, so paths beyond the system's limit work too.
  int dir = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::size_t at = 0;
  for (std::size_t slash; dir >= 0 && (slash = name.find('/', at)) != std::string::npos;
       at = slash + 1) {
    const std::string part = name.substr(at, slash - at);
    // The result is ignored since the directory may exist already; a real failure shows in openat
    // below, which leaves dir at -1 and ends in the throw.
    mkdirat(dir, part.c_str(), 0755);
    const int next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(dir);
    dir = next;
  }
  const int fd = dir < 0 ? -1
                         : openat(dir, name.substr(at).c_str(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (dir >= 0) close(dir);
  const bool ok = fd >= 0 && write_all(fd, data);
  if (fd >= 0 && close(fd) != 0) throw std::runtime_error("cannot write " + name);
  if (!ok) throw std::runtime_error("cannot write " + name);
  return *this / name;
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace quillmarsh::test
