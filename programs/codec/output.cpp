#include "output.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "input.h"

namespace quillmarsh::codec {
namespace {

// The named temporary file a terminating signal must remove. The program
// writes one output at a time, so one slot is enough.
volatile std::sig_atomic_t cleanup_armed = 0;
int cleanup_dir = -1;
char cleanup_name[64];

extern "C" void remove_temp_and_die(int sig) {
  if (cleanup_armed) ::unlinkat(cleanup_dir, cleanup_name, 0);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void install_signal_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction sa {};
  sa.sa_handler = remove_temp_and_die;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction old {};
    // A signal ignored by whoever started us (nohup) stays ignored.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
}

void arm_cleanup(int dir, const std::string& name) {
  cleanup_armed = 0;
  cleanup_dir = dir;
  std::memcpy(cleanup_name, name.c_str(), name.size() + 1);
  cleanup_armed = 1;
}

std::string temp_name(unsigned attempt) {
  // Short and fixed in form, so it fits wherever OUTPUT's own name does.
  return ".quillmarsh-codec-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
}

bool no_hard_links(int err) {
  return err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EMLINK || err == ENOSYS;
}

// Errors of fsync that mean the file system has nothing to sync, not that
// data was lost.
bool cannot_sync(int err) {
  return err == EINVAL || err == ENOTSUP || err == EOPNOTSUPP || err == EROFS;
}

std::string proc_fd_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// Gives the unnamed file `fd` the name `leaf` in `dir`; fails with EEXIST
// rather than replace anything there.
int link_unnamed(int fd, int dir, const std::string& leaf) {
#ifdef AT_EMPTY_PATH
  // Needs a privilege most users lack; /proc serves everyone else.
  if (::linkat(fd, "", dir, leaf.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return -1;
#endif
  return ::linkat(AT_FDCWD, proc_fd_path(fd).c_str(), dir, leaf.c_str(), AT_SYMLINK_FOLLOW);
}

std::optional<std::string> read_link(int dir, const std::string& leaf) {
  std::vector<char> buf(256);
  for (;;) {
    const ssize_t n = ::readlinkat(dir, leaf.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), buf.data() + n);
    buf.resize(buf.size() * 2);
  }
}

bool sync_dir(int dir, int& err) {
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;  // a directory we may not read cannot be synced by us
  const bool ok = ::fsync(fd) == 0 || cannot_sync(errno);
  err = errno;
  ::close(fd);
  return ok;
}

}  // namespace

std::optional<output_file> output_file::open(const std::string& path, bool force,
                                             const prog::file_id& input, unsigned mode,
                                             std::string& error) {
  // Past a file size limit, let a write fail with EFBIG and be reported as
  // any other write error, instead of the program being killed.
  std::signal(SIGXFSZ, SIG_IGN);

  output_file out;
  out.name_ = display_name(path, true);
  out.force_ = force;
  out.mode_ = mode;
  if (path == "-") {
    out.fd_ = prog::unique_fd(STDOUT_FILENO);
    return out;
  }
  const auto fail = [&](const std::string& reason) {
    error = out.name_ + ": " + reason;
    return std::nullopt;
  };

  int dir = prog::open_parent_dir(path, out.leaf_);
  if (dir < 0) return fail(std::strerror(errno));
  out.dir_ = prog::unique_fd(dir);

  // Follows symbolic links one at a time to what OUTPUT finally names, so
  // that the new file is made beside that and takes its name. A link that
  // reaches something other than a regular file is opened through, which
  // serves links under /proc whose targets have no name (pipes).
  struct stat st {};
  bool exists = false, via_link = false;
  std::optional<struct stat> reached;  // what the first link led to, if anything
  for (int hops = 0;; ++hops) {
    if (out.leaf_.empty() || out.leaf_ == "." || out.leaf_ == "..") return fail("is a directory");
    if (::fstatat(dir, out.leaf_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return fail(std::strerror(errno));
      break;
    }
    if (!S_ISLNK(st.st_mode)) {
      exists = true;
      break;
    }
    if (hops == 40) return fail(std::strerror(ELOOP));
    struct stat to {};
    const bool resolves = ::fstatat(dir, out.leaf_.c_str(), &to, 0) == 0;
    if (resolves && !S_ISREG(to.st_mode)) {
      st = to;
      exists = true;
      break;
    }
    if (!via_link && resolves) reached = to;
    via_link = true;
    const auto target = read_link(dir, out.leaf_);
    if (!target) return fail(std::strerror(errno));
    dir = prog::open_parent_dir_at(dir, *target, out.leaf_);
    if (dir < 0) return fail(std::strerror(errno));
    out.dir_ = prog::unique_fd(dir);
  }
  // A link under /proc to a deleted or renamed file reads as a path that
  // leads elsewhere or nowhere.
  if (reached && !(exists && S_ISREG(st.st_mode) && prog::id_of(st).same_as(prog::id_of(*reached))))
    return fail("cannot reach the file its link points to by name");

  if (exists && S_ISDIR(st.st_mode)) return fail("is a directory");
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or FIFO has no contents to protect or replace: write to it.
    const int fd = ::openat(dir, out.leaf_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    out.fd_ = prog::unique_fd(fd);
    out.kind_ = kind::in_place;
    return out;
  }
  if (exists && input.same_as(prog::id_of(st))) return fail("is the same file as the input");
  if ((exists || via_link) && !force) return fail("already exists; use -f to overwrite");
  if (exists) {
    out.replacing_ = true;
    out.mode_ = static_cast<unsigned>(st.st_mode & 0777);
    out.uid_ = st.st_uid;
    out.gid_ = st.st_gid;
  }
  if (!out.create_beside(error)) return std::nullopt;
  return out;
}

// Makes the file the bytes go to, in dir_, readable by its owner alone until
// it is complete.
bool output_file::create_beside(std::string& error) {
  const int dir = dir_.get();
#ifdef O_TMPFILE
  const int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    fd_ = prog::unique_fd(fd);
    // Without the privilege to link a descriptor directly, linking goes
    // through /proc, which must show this file.
    struct stat mine {};
    struct stat shown {};
    if (::fstat(fd, &mine) == 0 && ::stat(proc_fd_path(fd).c_str(), &shown) == 0 &&
        prog::id_of(mine).same_as(prog::id_of(shown))) {
      kind_ = kind::unnamed;
      return true;
    }
    fd_.reset();
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    error = name_ + ": cannot create a file beside it: " + std::strerror(errno);
    return false;
  }
#endif
  install_signal_handlers();
  for (unsigned attempt = 0;; ++attempt) {
    temp_ = temp_name(attempt);
    arm_cleanup(dir, temp_);
    const int named = ::openat(dir, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (named >= 0) {
      fd_ = prog::unique_fd(named);
      kind_ = kind::named;
      return true;
    }
    const int err = errno;
    cleanup_armed = 0;
    temp_.clear();
    if (err != EEXIST || attempt == 100) {
      error = name_ + ": cannot create a file beside it: " + std::strerror(err);
      return false;
    }
  }
}

output_file::output_file(output_file&& other) noexcept
    : name_(std::move(other.name_)),
      leaf_(std::move(other.leaf_)),
      temp_(std::exchange(other.temp_, {})),
      dir_(std::move(other.dir_)),
      fd_(std::move(other.fd_)),
      kind_(other.kind_),
      mode_(other.mode_),
      replacing_(other.replacing_),
      uid_(other.uid_),
      gid_(other.gid_),
      force_(other.force_),
      committed_(std::exchange(other.committed_, true)) {}

output_file::~output_file() {
  if (kind_ == kind::standard_output) fd_.release();  // standard output is not ours to close
  if (!committed_) discard();
}

bool output_file::is_terminal() const {
  return ::isatty(fd_.get()) == 1;
}

bool output_file::write(std::span<const std::uint8_t> data, std::string& error) {
  int err = 0;
  if (prog::write_full(fd_.get(), data.data(), data.size(), err)) return true;
  error = name_ + ": write error: " + std::strerror(err);
  return false;
}

bool output_file::commit(std::string& error) {
  const auto write_error = [&](int err) {
    error = name_ + ": write error: " + std::strerror(err);
    discard();
    return false;
  };
  if (kind_ == kind::standard_output) {
    committed_ = true;
    return true;
  }
  if (kind_ == kind::in_place) {
    // Errors of delayed writes (network file systems, quotas) surface at close.
    if (!fd_.reset()) return write_error(errno);
    committed_ = true;
    return true;
  }

  const int fd = fd_.get();
  if (replacing_ && ::fchown(fd, uid_, gid_) != 0) {
    // Only a privileged user can give a file away; others replace a file
    // with one of their own.
  }
  ::fchmod(fd, static_cast<mode_t>(mode_));
  // The data reaches the disk before the file takes OUTPUT's name, or a
  // power loss could leave the name on an empty or partial file.
  if (::fsync(fd) != 0 && !cannot_sync(errno)) return write_error(errno);
  if (kind_ == kind::named && !fd_.reset()) return write_error(errno);
  if (!link_into_place(error)) {
    discard();
    return false;
  }
  fd_.reset();
  committed_ = true;
  int err = 0;
  if (!sync_dir(dir_.get(), err)) {
    error = name_ + ": written, but its directory could not be synced: " + std::strerror(err);
    return false;
  }
  return true;
}

// Gives the complete file OUTPUT's name: a new name by link, which fails
// rather than replace a file that appeared since open(), and an existing one
// by a rename over it, so OUTPUT is at every moment either the old file or
// the new one.
bool output_file::link_into_place(std::string& error) {
  const int dir = dir_.get();
  const char* leaf = leaf_.c_str();
  int rc = -1;
  if (kind_ == kind::unnamed) {
    if (!replacing_) rc = link_unnamed(fd_.get(), dir, leaf_);
    if (replacing_ || (rc != 0 && errno == EEXIST && force_)) {
      // A rename needs a name to move: the file gets a temporary one first.
      for (unsigned attempt = 0;; ++attempt) {
        temp_ = temp_name(attempt);
        install_signal_handlers();
        arm_cleanup(dir, temp_);
        rc = link_unnamed(fd_.get(), dir, temp_);
        if (rc == 0 || errno != EEXIST || attempt == 100) break;
      }
      if (rc != 0) {
        const int err = errno;
        cleanup_armed = 0;
        temp_.clear();
        errno = err;
      } else {
        rc = ::renameat(dir, temp_.c_str(), dir, leaf);
      }
    }
  } else if (replacing_) {
    rc = ::renameat(dir, temp_.c_str(), dir, leaf);
  } else {
    rc = ::linkat(dir, temp_.c_str(), dir, leaf, 0);
    if (rc == 0) {
      ::unlinkat(dir, temp_.c_str(), 0);
    } else if (errno == EEXIST && force_) {
      rc = ::renameat(dir, temp_.c_str(), dir, leaf);
    } else if (no_hard_links(errno)) {
      struct stat st {};
      if (::fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
      } else {
        rc = ::renameat(dir, temp_.c_str(), dir, leaf);
      }
    }
  }
  if (rc != 0) {
    error = name_ + ": " +
            (errno == EEXIST ? std::string("already exists; use -f to overwrite")
                             : std::string(std::strerror(errno)));
    return false;
  }
  cleanup_armed = 0;
  temp_.clear();
  return true;
}

void output_file::discard() {
  if (kind_ == kind::standard_output) return;
  fd_.reset();
  if (!temp_.empty()) {
    ::unlinkat(dir_.get(), temp_.c_str(), 0);
    cleanup_armed = 0;
    temp_.clear();
  }
}

}  // namespace quillmarsh::codec
