#include "scratch.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"

namespace quillmarsh::tester {
namespace {

[[noreturn]] void fail(const std::string& what, int error) {
  throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

scratch::scratch() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  std::error_code ec;
  base = std::filesystem::absolute(base, ec).string();
  std::string pattern = base + "/quillmarsh-test-XXXXXX";
  if (!::mkdtemp(pattern.data())) fail(base + ": cannot make a scratch folder", errno);
  dir_ = pattern;
}

scratch::~scratch() {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::remove_all(dir_, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
  // A command may have left folders it cannot be cleared out of.
  for (auto it = fs::recursive_directory_iterator(dir_, ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(dir_, ec);
}

void scratch::write(const std::string& name, std::span<const std::uint8_t> data) const {
  remove(name);
  const prog::unique_fd fd(
      ::open(path(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  int error = errno;
  if (!fd || !prog::write_full(fd.get(), data.data(), data.size(), error))
    fail(path(name) + ": cannot write", error);
}

void scratch::remove(const std::string& name) const {
  std::error_code ec;
  std::filesystem::remove_all(path(name), ec);
}

scratch::read_result scratch::read(const std::string& name, std::size_t limit) const {
  read_result r;
  const prog::unique_fd fd(
      ::open(path(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    r.error = errno;
    r.how = errno == ENOENT ? read_result::status::missing : read_result::status::not_regular;
    return r;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    r.how = read_result::status::not_regular;
    return r;
  }
  r.size = st.st_size;
  const std::size_t want = std::min(static_cast<std::size_t>(st.st_size), limit + 1);
  r.data.resize(want);
  int error = 0;
  r.data.resize(prog::read_full(fd.get(), r.data.data(), want, error));
  if (error != 0) {
    r.how = read_result::status::failed;
    r.error = error;
  }
  return r;
}

}  // namespace quillmarsh::tester
