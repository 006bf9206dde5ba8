#include "output.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "input.h"

namespace quillmarsh::codec {
namespace {

// The temporary file a terminating signal must remove. The program writes one
// output at a time, so one slot is enough.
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
  // Past a file size limit, let the write fail with EFBIG and clean up as for
  // any other write error, instead of being killed with the file in place.
  std::signal(SIGXFSZ, SIG_IGN);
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

}  // namespace

std::optional<output_file> output_file::open(const std::string& path, bool force,
                                             std::string& error) {
  output_file out;
  out.name_ = display_name(path, true);
  out.force_ = force;
  if (path == "-") {
    out.is_stdout_ = true;
    out.fd_ = prog::unique_fd(STDOUT_FILENO);
    return out;
  }

  const int dir = prog::open_parent_dir(path, out.leaf_);
  if (dir < 0) {
    error = out.name_ + ": " + std::strerror(errno);
    return std::nullopt;
  }
  out.dir_ = prog::unique_fd(dir);
  if (out.leaf_.empty() || out.leaf_ == "." || out.leaf_ == "..") {
    error = out.name_ + ": is a directory";
    return std::nullopt;
  }

  const char* leaf = out.leaf_.c_str();
  struct stat st {};
  bool replacing = false;
  if (::fstatat(dir, leaf, &st, 0) == 0) {
    if (S_ISDIR(st.st_mode)) {
      error = out.name_ + ": is a directory";
      return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
      // A device or FIFO has no contents to protect or replace: write to it.
      const int fd = ::openat(dir, leaf, O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) {
        error = out.name_ + ": " + std::strerror(errno);
        return std::nullopt;
      }
      out.fd_ = prog::unique_fd(fd);
      return out;
    }
    replacing = true;
  } else if (errno != ENOENT) {
    error = out.name_ + ": " + std::strerror(errno);
    return std::nullopt;
  } else if (::fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    replacing = true;  // a dangling symbolic link
    st.st_mode = 0666;
  }
  if (replacing && !force) {
    error = out.name_ + ": already exists; use -f to overwrite";
    return std::nullopt;
  }

  install_signal_handlers();
  for (unsigned attempt = 0;; ++attempt) {
    out.temp_ = temp_name(attempt);
    arm_cleanup(dir, out.temp_);
    const int fd = ::openat(dir, out.temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      out.fd_ = prog::unique_fd(fd);
      break;
    }
    const int err = errno;
    cleanup_armed = 0;
    out.temp_.clear();
    if (err != EEXIST || attempt == 100) {
      error = out.name_ + ": cannot create a file beside it: " + std::strerror(err);
      return std::nullopt;
    }
  }
  // The replacement keeps the permissions of the file it replaces.
  if (replacing && S_ISREG(st.st_mode)) ::fchmod(out.fd_.get(), st.st_mode & 0777);
  return out;
}

output_file::output_file(output_file&& other) noexcept
    : name_(std::move(other.name_)),
      leaf_(std::move(other.leaf_)),
      temp_(std::exchange(other.temp_, {})),
      dir_(std::move(other.dir_)),
      fd_(std::move(other.fd_)),
      is_stdout_(other.is_stdout_),
      force_(other.force_),
      committed_(std::exchange(other.committed_, true)) {}

output_file::~output_file() {
  if (is_stdout_) fd_.release();  // standard output is not ours to close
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
  if (is_stdout_) {
    committed_ = true;
    return true;
  }
  // Errors of delayed writes (network file systems, quotas) surface at close.
  if (!fd_.reset()) {
    error = name_ + ": write error: " + std::strerror(errno);
    discard();
    return false;
  }
  if (temp_.empty()) {
    committed_ = true;
    return true;
  }

  const int dir = dir_.get();
  int rc;
  if (force_) {
    rc = ::renameat(dir, temp_.c_str(), dir, leaf_.c_str());
  } else {
    // link() fails rather than replace a file that appeared since open().
    rc = ::linkat(dir, temp_.c_str(), dir, leaf_.c_str(), 0);
    if (rc == 0) {
      ::unlinkat(dir, temp_.c_str(), 0);
    } else if (no_hard_links(errno)) {
      struct stat st {};
      if (::fstatat(dir, leaf_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
      } else {
        rc = ::renameat(dir, temp_.c_str(), dir, leaf_.c_str());
      }
    }
  }
  if (rc != 0) {
    error = name_ + ": " +
            (errno == EEXIST ? std::string("already exists; use -f to overwrite")
                             : std::string(std::strerror(errno)));
    discard();
    return false;
  }
  cleanup_armed = 0;
  temp_.clear();
  committed_ = true;
  return true;
}

void output_file::discard() {
  if (is_stdout_) return;
  fd_.reset();
  if (!temp_.empty()) {
    ::unlinkat(dir_.get(), temp_.c_str(), 0);
    cleanup_armed = 0;
    temp_.clear();
  }
}

}  // namespace quillmarsh::codec
