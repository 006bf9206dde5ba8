/*
 * Gives a test a temporary directory that lives as long as its object, and describes what is in it
 * as a map from relative path to text. Comparing two snapshots, taken before and after a program
 * runs, shows entries added, removed, rewritten or changed in kind. Files are put there with
 * write(), which makes the parent directories on the way, and the destructor removes the whole
 * tree, ignoring errors.
 */
#include "scratch_dir.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmarsh::test {
namespace {

bool write_all(int fd, const std::vector<std::uint8_t>& data) {
  std::size_t put = 0;
  while (put < data.size()) {
    const ssize_t n = ::write(fd, data.data() + put, data.size() - put);
    if (n <= 0) return false;
    put += static_cast<std::size_t>(n);
  }
  return true;
}

// Walks by directory descriptors, so paths longer than the system accepts
// in one piece are seen too.
void walk(int dir, const std::string& prefix, std::map<std::string, std::string>& out) {
  // From here the stream owns dir, and closedir() below closes it; only when fdopendir fails must
  // it be closed by hand.
  DIR* d = fdopendir(dir);
  if (!d) {
    close(dir);
    return;
  }
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Links are described themselves, not followed, so a link to a parent directory cannot make
    // the walk loop.
    if (fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::string key = prefix + name;
    if (S_ISDIR(st.st_mode)) {
      // Entered before the directory is opened, so one that cannot be read still appears, just
      // without its contents.
      out[key] = "directory";
      const int sub = openat(dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (sub >= 0) walk(sub, key + "/", out);
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = readlinkat(dirfd(d), name.c_str(), target, sizeof target);
      // readlinkat adds no terminating zero, so the length comes from n; a failed read gives an
      // empty target.
      out[key] = "link to " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    } else if (S_ISREG(st.st_mode) && st.st_size < (std::int64_t{1} << 24)) {
      // The time is part of the value, so a file rewritten with the same bytes still differs.
      // Files of 16 MiB or more take the branch below, which leaves their contents out.
      std::string v = "file modified " + std::to_string(st.st_mtim.tv_sec) + "." +
                      std::to_string(st.st_mtim.tv_nsec) + ": ";
      const int fd = openat(dirfd(d), name.c_str(), O_RDONLY | O_CLOEXEC);
      char buf[65536];
      for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;)
        v.append(buf, static_cast<std::size_t>(n));
      if (fd >= 0) close(fd);
      out[key] = v;
    } else {
      out[key] = "kind " + std::to_string(st.st_mode & S_IFMT) + " size " +
                 std::to_string(st.st_size) + " modified " + std::to_string(st.st_mtim.tv_sec);
    }
  }
  closedir(d);
}

}  // namespace

// Keys are relative to the scratch directory, as in "a/b" for b inside a. The map is empty if the
// directory cannot be opened.
std::map<std::string, std::string> scratch_dir::snapshot() const {
  std::map<std::string, std::string> out;
  const int dir = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) walk(dir, "", out);
  return out;
}

scratch_dir::scratch_dir() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/quillmarsh-test-XXXXXX";
  // mkdtemp replaces the X's in pattern itself, which is why the string is kept in a writable
  // variable and copied to path_ afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

scratch_dir::~scratch_dir() {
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
    mkdirat(dir, part.c_str(), 0755);
    // Opened relative to dir, so the parent can be closed only after this call. An empty
    // component, as in "a//b", fails here and makes write() throw.
    const int next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(dir);
    dir = next;
  }
  const int fd = dir < 0 ? -1
                         : openat(dir, name.substr(at).c_str(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (dir >= 0) close(dir);
  const bool ok = fd >= 0 && write_all(fd, data);
  // The write is finished by now, so the descriptor is closed whether or not it worked, and an
  // error reported only at close counts as a failed write too.
  if (fd >= 0 && close(fd) != 0) throw std::runtime_error("cannot write " + name);
  if (!ok) throw std::runtime_error("cannot write " + name);
  return *this / name;
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Finds a regular file that gives fewer bytes than its size claims, as sysfs files do: with a size
// of 4096 and 4 bytes read, the result holds 4096 and 4. Returns nullopt when neither candidate is
// like that.
std::optional<short_file> find_short_file() {
  for (const char* p : {"/sys/devices/system/cpu/possible", "/sys/kernel/uevent_seqnum"}) {
    struct stat st {};
    if (stat(p, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::size_t holds = read_file(p).size();
    if (holds < static_cast<std::size_t>(st.st_size))
      return short_file{p, static_cast<std::size_t>(st.st_size), holds};
  }
  return std::nullopt;
}

// Turns each character other than a letter or digit into an underscore, so "cut 1, x" becomes
// "cut_1__x". Different descriptions can give the same name: "a b" and "a-b" both become "a_b".
std::string test_name(const std::string& description) {
  std::string name;
  for (char ch : description) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

}  // namespace quillmarsh::test
