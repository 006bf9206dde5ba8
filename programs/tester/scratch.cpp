#include "scratch.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "input_file.h"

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
  prog::input_file f = prog::input_file::open(path(name), false);
  if (f.status() != prog::open_status::ok) {
    r.error = f.open_error();
    r.how = f.status() == prog::open_status::cannot_open && r.error == ENOENT
                ? read_result::status::missing
                : read_result::status::not_regular;
    return r;
  }
  r.size = static_cast<std::int64_t>(f.reported_size());
  prog::read_end end;
  const prog::byte_buffer data = f.read_all(std::uint64_t{limit} + 1, end);
  r.data.assign(data.bytes().begin(), data.bytes().end());
  if (end.error != 0) {
    r.how = read_result::status::failed;
    r.error = end.error;
  }
  return r;
}

}  // namespace quillmarsh::tester
