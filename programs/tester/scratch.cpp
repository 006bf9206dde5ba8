#include "scratch.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "input_file.h"

namespace quillmarsh::tester {
namespace {

[[noreturn]] void fail(const std::string& what, int error) {
  throw std::system_error(error, std::generic_category(), what);
}

constexpr std::string_view prefix = "quillmarsh-test-";

void remove_tree(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::remove_all(dir, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
  // A command may have left folders it cannot be cleared out of.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(dir, ec);
}

// Each run holds a lock on a file in its folder for as long as it lives;
// the system drops it when the run ends, however it ends. A folder whose
// lock can be taken is a dead run's: only then is it removed, never that of
// a run still going (nor one without the file, which a run may be about to
// make).
constexpr const char* lock_name = ".lock";

bool left_by_dead_run(const std::string& path) {
  const prog::unique_fd fd(
      ::open((path + "/" + lock_name).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return false;
  return ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

// The folders of this user's runs that were killed before they could remove
// their own.
void remove_stale(const std::string& base) {
  DIR* d = ::opendir(base.c_str());
  if (!d) return;
  std::vector<std::string> candidates;
  while (const dirent* e = ::readdir(d)) {
    struct stat st;
    const std::string path = base + "/" + e->d_name;
    if (std::string_view(e->d_name).starts_with(prefix) && ::lstat(path.c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
      candidates.push_back(path);
  }
  ::closedir(d);
  for (const auto& path : candidates)
    if (left_by_dead_run(path)) remove_tree(path);
}

}  // namespace

scratch::scratch() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  std::error_code ec;
  base = std::filesystem::absolute(base, ec).string();
  remove_stale(base);
  // The process in the name is for people; the lock tells a later run
  // whether this one is over.
  std::string pattern = base + "/" + std::string(prefix) + std::to_string(::getpid()) + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) fail(base + ": cannot make a scratch folder", errno);
  dir_ = pattern;
  lock_ = ::open(path(lock_name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_ < 0 || ::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    remove_tree(dir_);
    fail(path(lock_name) + ": cannot lock", error);
  }
}

scratch::~scratch() {
  remove_tree(dir_);
  ::close(lock_);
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
