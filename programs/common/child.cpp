#include "child.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "processes.h"

namespace quillmarsh::prog {
namespace {

using clock = std::chrono::steady_clock;

volatile sig_atomic_t running_group = 0;
volatile sig_atomic_t stop_signal = 0;

void on_stop(int sig) {
  stop_signal = sig;
  const pid_t group = running_group;
  if (group > 0) ::kill(-group, SIGKILL);
}

void check_stop() {
  if (stop_signal != 0) throw interrupted{stop_signal};
}

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// The first and the last `keep` bytes of a stream of text.
class bounded_text {
 public:
  explicit bounded_text(std::size_t keep) : keep_(keep) {}
  void add(const char* p, std::size_t n) {
    total_ += n;
    const std::size_t to_head = std::min(n, keep_ - std::min(keep_, head_.size()));
    head_.append(p, to_head);
    p += to_head;
    n -= to_head;
    if (n == 0) return;
    tail_.append(p, n);
    if (tail_.size() > 2 * keep_) tail_.erase(0, tail_.size() - keep_);
  }
  std::string str() const {
    const std::string tail = tail_.size() > keep_ ? tail_.substr(tail_.size() - keep_) : tail_;
    const std::uint64_t left_out = total_ - head_.size() - tail.size();
    if (left_out == 0) return head_ + tail;
    return head_ + "\n[... " + std::to_string(left_out) + " bytes left out ...]\n" + tail;
  }

 private:
  std::size_t keep_;
  std::string head_, tail_;
  std::uint64_t total_ = 0;
};

struct pipe_ends {
  int read = -1, write = -1;
  pipe_ends() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe");
    read = fds[0];
    write = fds[1];
  }
  ~pipe_ends() {
    close_read();
    close_write();
  }
  pipe_ends(const pipe_ends&) = delete;
  pipe_ends& operator=(const pipe_ends&) = delete;
  void close_read() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

// One run of a child, from the fork to the reaping.
class child_run {
 public:
  child_run(const std::function<void(int)>& body, const child_setup& setup)
      : body_(body), setup_(setup), text_(setup.messages_keep) {}

  child_result run() {
    check_stop();
    if (!setup_.input.empty()) std::signal(SIGPIPE, SIG_IGN);
    // Nothing buffered here may come out again in the child.
    std::fflush(nullptr);
    parent_ = ::getpid();
    start_ = clock::now();
    deadline_ = start_ + std::chrono::duration_cast<clock::duration>(
                             std::chrono::duration<double>(setup_.timeout));
    pid_ = ::fork();
    if (pid_ < 0) fail("fork");
    if (pid_ == 0) in_child();

    // Both sides set the group, so that it exists before either relies on it.
    ::setpgid(pid_, pid_);
    running_group = pid_;
    for (pipe_ends* p : {&messages_, &out_, &status_}) p->close_write();
    input_.close_read();
    if (setup_.input.empty()) input_.close_write();
    if (!setup_.stdout_is_output || setup_.stdout_fd >= 0) out_.close_read();
    if (setup_.stderr_fd >= 0 && (setup_.stdout_is_output || setup_.stdout_fd >= 0))
      messages_.close_read();
    if (setup_.on_start) setup_.on_start(pid_);

    collect();
    wait_for_exit();
    reap();
    return result();
  }

 private:
  // Everything after fork() in the child, up to `body`.
  [[noreturn]] void in_child() {
    const int in = !setup_.input.empty()  ? input_.read
                   : setup_.stdin_fd >= 0 ? setup_.stdin_fd
                                          : ::open("/dev/null", O_RDONLY);
    const int out = setup_.stdout_fd >= 0     ? setup_.stdout_fd
                    : setup_.stdout_is_output ? out_.write
                                              : messages_.write;
    const int err = setup_.stderr_fd >= 0 ? setup_.stderr_fd : messages_.write;
    if (!set_up_child(setup_, parent_, in, out, err)) {
      const char text[] = "cannot set up its standard input and output";
      [[maybe_unused]] const auto n = ::write(status_.write, text, sizeof text - 1);
      _exit(127);
    }
    body_(status_.write);
    _exit(127);
  }

  // Whether the child has ended, without reaping it: while it is a zombie its
  // process group id cannot be taken by another process, so killing the
  // group afterwards is safe.
  bool ended() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
  }

  bool running() const { return !exited_ && how_ == child_result::ending::exited; }

  // Takes what one read of pipe i gives; false once it is closed.
  bool take(int i) {
    char buf[65536];
    pipe_ends& p = *pipes_[i];
    const ssize_t n = ::read(p.read, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
    if (n <= 0) {
      p.close_read();
      return false;
    }
    const auto got = static_cast<std::size_t>(n);
    if (i == 0) {
      text_.add(buf, got);
    } else if (i == 2) {
      start_error_.append(
          buf, std::min<std::size_t>(got, 4096 - std::min<std::size_t>(4096, start_error_.size())));
    } else {
      const std::size_t room =
          setup_.out_limit + 1 - std::min(setup_.out_limit + 1, out_bytes_.size());
      out_bytes_.insert(out_bytes_.end(), buf, buf + std::min(got, room));
      if (out_bytes_.size() > setup_.out_limit) how_ = child_result::ending::too_much_output;
    }
    return true;
  }

  // Writes what the child's standard input can take of the rest of `input`.
  void feed() {
    const std::string& in = setup_.input;
    const ssize_t n = ::write(input_.write, in.data() + fed_, in.size() - fed_);
    if (n > 0) fed_ += static_cast<std::size_t>(n);
    if ((n < 0 && errno != EAGAIN && errno != EINTR) || fed_ == in.size()) input_.close_write();
  }

  // Reads the child's output and feeds its input until it has exited and
  // its pipes are drained, or the time is up. A child that has exited is
  // followed only until then; anything it left running may hold the pipes
  // open, and write, for ever.
  void collect() {
    if (input_.write >= 0) ::fcntl(input_.write, F_SETFL, O_NONBLOCK);
    while (running()) {
      pollfd fds[4];
      bool any_open = false;
      for (int i = 0; i < 3; ++i) {
        fds[i] = {pipes_[i]->read, POLLIN, 0};
        any_open = any_open || pipes_[i]->read >= 0;
      }
      fds[3] = {input_.write, POLLOUT, 0};
      if (!any_open && input_.write < 0) return;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - clock::now());
      if (left.count() <= 0) {
        how_ = child_result::ending::timed_out;
        return;
      }
      // Short slices, so that a child that exited while something it started
      // keeps the pipes open is noticed.
      const int slice = static_cast<int>(std::min<long long>(left.count() + 1, 50));
      if (::poll(fds, 4, slice) < 0 && errno != EINTR) fail("poll");
      if (stop_signal != 0) return;
      for (int i = 0; i < 3; ++i)
        if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) take(i);
      if (fds[3].fd >= 0 && (fds[3].revents & (POLLOUT | POLLERR | POLLHUP))) feed();
      if (ended()) {
        exited_ = true;
        drain();
      }
    }
  }

  // What is still in the pipes once the child has exited was written before
  // the exit, or since by what it left behind: a few reads at most.
  void drain() {
    for (int i = 0; i < 3; ++i) {
      if (pipes_[i]->read < 0) continue;
      ::fcntl(pipes_[i]->read, F_SETFL, O_NONBLOCK);
      for (int k = 0; k < 16 && how_ == child_result::ending::exited && take(i); ++k) {
      }
    }
  }

  // The pipes are closed (or abandoned): waits for the exit itself.
  void wait_for_exit() {
    input_.close_write();
    while (running() && stop_signal == 0) {
      if (ended()) {
        exited_ = true;
      } else if (clock::now() >= deadline_) {
        how_ = child_result::ending::timed_out;
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  }

  // Ends whatever the child left running, and reaps it.
  void reap() {
    ::kill(-pid_, SIGKILL);
    while (::wait4(pid_, &wait_status_, 0, &usage_) < 0 && errno == EINTR) {
    }
    running_group = 0;
    if (setup_.end_descendants) prog::end_descendants({}, 10, pid_);
    seconds_ = std::chrono::duration<double>(clock::now() - start_).count();
    check_stop();
  }

  child_result result() {
    child_result r;
    r.how = how_;
    r.messages = text_.str();
    r.out = std::move(out_bytes_);
    r.seconds = seconds_;
    r.max_rss_kib = usage_.ru_maxrss;
    if (r.how != child_result::ending::exited) return r;
    if (!start_error_.empty()) {
      r.how = child_result::ending::not_started;
      r.start_error = start_error_;
    } else if (WIFSIGNALED(wait_status_)) {
      r.how = child_result::ending::signalled;
      r.code = WTERMSIG(wait_status_);
    } else {
      r.code = WEXITSTATUS(wait_status_);
    }
    return r;
  }

  const std::function<void(int)>& body_;
  const child_setup& setup_;
  pipe_ends messages_, out_, status_, input_;
  pipe_ends* const pipes_[3] = {&messages_, &out_, &status_};
  bounded_text text_;
  std::string start_error_;
  std::vector<std::uint8_t> out_bytes_;
  std::size_t fed_ = 0;
  pid_t pid_ = -1, parent_ = -1;
  clock::time_point start_, deadline_;
  child_result::ending how_ = child_result::ending::exited;
  bool exited_ = false;
  int wait_status_ = 0;
  rusage usage_{};
  double seconds_ = 0;
};

// The data memory of this process, in bytes, as its status tells (VmData),
// read with plain system calls: this runs in a child just forked.
rlim_t data_memory_now() {
  char text[4096];
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t got = 0;
  for (ssize_t n; got < sizeof text - 1 && (n = ::read(fd, text + got, sizeof text - 1 - got)) > 0;)
    got += static_cast<std::size_t>(n);
  ::close(fd);
  text[got] = '\0';
  const char* at = std::strstr(text, "\nVmData:");
  if (!at) return 0;
  at += 8;
  while (*at == ' ' || *at == '\t') ++at;
  rlim_t kib = 0;
  for (; *at >= '0' && *at <= '9'; ++at) kib = kib * 10 + static_cast<rlim_t>(*at - '0');
  return kib * 1024;
}

}  // namespace

bool set_up_child(const child_setup& setup, pid_t parent, int in, int out, int err) {
  ::setpgid(0, 0);
#if defined(__linux__) && defined(PR_SET_PDEATHSIG)
  // Dies with the harness, even of SIGKILL; if that came before this call,
  // the parent is another process by now.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  if (::getppid() != parent) _exit(127);
#endif
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGCHLD}) std::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) return false;
  // A crashing program leaves no core file in the user's folder.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  if (setup.file_size_limit > 0) {
    const auto limit = static_cast<rlim_t>(setup.file_size_limit);
    const rlimit files{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &files);
  }
  // A limit that rlim_t cannot hold (a 32-bit one) is no limit there.
  if (setup.data_limit > 0 &&
      static_cast<std::uint64_t>(setup.data_limit) < std::numeric_limits<rlim_t>::max() / 2) {
    const auto limit =
        static_cast<rlim_t>(setup.data_limit) + (setup.data_limit_on_top ? data_memory_now() : 0);
    const rlimit data{limit, limit};
    ::setrlimit(RLIMIT_DATA, &data);
  }
  return true;
}

child_result run_child(const std::function<void(int)>& body, const child_setup& setup) {
  return child_run(body, setup).run();
}

persistent_child::persistent_child(std::vector<std::string> argv, child_setup setup)
    : argv_(std::move(argv)), setup_(std::move(setup)) {}

persistent_child::~persistent_child() {
  stop();
}

void persistent_child::stop() {
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
  in_ = out_ = err_ = -1;
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  while (::wait4(pid_, &wait_status_, 0, &usage_) < 0 && errno == EINTR) {
  }
  if (running_group == pid_) running_group = 0;
  const pid_t group = pid_;
  pid_ = -1;
  if (setup_.end_descendants) prog::end_descendants({}, 10, group);
}

bool persistent_child::start(std::string& error) {
  pipe_ends in, out, err, status;
  std::fflush(nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    if (!set_up_child(setup_, parent, in.read, out.write, err.write)) _exit(127);
    exec_body(argv_)(status.write);
    _exit(127);
  }
  ::setpgid(pid, pid);
  pid_ = pid;
  status.close_write();
  char buf[512];
  ssize_t n;
  while ((n = ::read(status.read, buf, sizeof buf)) < 0 && errno == EINTR) {
  }
  if (n > 0) {
    error.assign(buf, static_cast<std::size_t>(n));
    stop();
    return false;
  }
  in_ = in.write;
  out_ = out.read;
  err_ = err.read;
  in.write = out.read = err.read = -1;
  for (int fd : {in_, out_, err_}) ::fcntl(fd, F_SETFL, O_NONBLOCK);
  return true;
}

persistent_child::answer persistent_child::ask(std::string_view request, std::size_t limit,
                                               double timeout) {
  using ending = answer::ending;
  check_stop();
  answer a;
  const auto begin = clock::now();
  const auto deadline =
      begin + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(timeout));
  if (pid_ <= 0) {
    std::string why;
    if (!start(why)) {
      a.how = ending::not_started;
      a.problem = why;
      return a;
    }
  }
  running_group = pid_;
  bounded_text messages(setup_.messages_keep);
  std::vector<std::uint8_t> got;
  std::size_t fed = 0, header = 0, length = 0;
  bool have_length = false, out_open = true, gone = false;

  // Ends the program and says how: it has exited, or is to be ended.
  auto finish = [&](ending how, std::string problem = {}) {
    stop();
    a.how = how;
    a.problem = std::move(problem);
    if (how == ending::exited || how == ending::answered) {
      if (WIFSIGNALED(wait_status_)) {
        a.how = ending::signalled;
        a.code = WTERMSIG(wait_status_);
      } else {
        a.how = ending::exited;
        a.code = WEXITSTATUS(wait_status_);
      }
    }
    a.max_rss_kib = usage_.ru_maxrss;
  };
  auto ended = [&] {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
  };

  for (;;) {
    // The answer so far: its length line, then the bytes.
    if (!have_length) {
      const auto nl = std::find(got.begin(), got.end(), std::uint8_t{'\n'});
      if (nl != got.end()) {
        const std::string line(got.begin(), nl);
        const bool digits = !line.empty() && line.size() <= 12 &&
                            line.find_first_not_of("0123456789") == std::string::npos;
        if (!digits) {
          finish(ending::bad_answer, "its answer starts with '" + line.substr(0, 40) +
                                         "', not a line holding its length");
          break;
        }
        const std::uint64_t said = std::stoull(line);
        if (said > limit) {
          finish(ending::too_much_output);
          break;
        }
        length = static_cast<std::size_t>(said);
        header = static_cast<std::size_t>(nl - got.begin()) + 1;
        have_length = true;
      } else if (got.size() > 12) {
        finish(ending::bad_answer, "its answer does not start with a line holding its length");
        break;
      }
    }
    if (have_length && got.size() >= header + length) {
      if (got.size() > header + length) {
        finish(ending::bad_answer, "it wrote " + std::to_string(got.size() - header - length) +
                                       " bytes more than the length it gave");
        break;
      }
      a.data.assign(got.begin() + static_cast<std::ptrdiff_t>(header), got.end());
      a.how = ending::answered;
      if (gone) {
        // An answer, and then an exit: the next question starts it again.
        stop();
      } else if (setup_.end_descendants) {
        const pid_t keep[] = {pid_};
        prog::end_descendants(keep);
      }
      break;
    }
    if (gone) {
      finish(ending::exited);
      break;
    }
    if (!out_open || ended()) {
      // Whatever it wrote before it went is in the pipes still, and may
      // complete its answer.
      gone = true;
      char buf[65536];
      for (ssize_t n; (n = ::read(err_, buf, sizeof buf)) > 0;)
        messages.add(buf, static_cast<std::size_t>(n));
      for (ssize_t n; got.size() <= limit + 32 && (n = ::read(out_, buf, sizeof buf)) > 0;)
        got.insert(got.end(), buf, buf + n);
      continue;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) {
      finish(ending::timed_out);
      break;
    }
    pollfd fds[3] = {
        {out_, POLLIN, 0}, {err_, POLLIN, 0}, {fed < request.size() ? in_ : -1, POLLOUT, 0}};
    const int slice = static_cast<int>(std::min<long long>(left.count() + 1, 50));
    if (::poll(fds, 3, slice) < 0 && errno != EINTR) fail("poll");
    if (stop_signal != 0) {
      stop();
      check_stop();
    }
    char buf[65536];
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n > 0)
        got.insert(got.end(), buf, buf + n);
      else if (n == 0)
        out_open = false;
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::read(err_, buf, sizeof buf);
      if (n > 0) messages.add(buf, static_cast<std::size_t>(n));
    }
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = ::write(in_, request.data() + fed, request.size() - fed);
      if (n > 0) fed += static_cast<std::size_t>(n);
      // One that stops reading is not answering: its exit or its time says so.
      if (n < 0 && errno != EAGAIN && errno != EINTR) fed = request.size();
    }
  }
  running_group = pid_ > 0 ? pid_ : 0;
  a.messages = messages.str();
  a.seconds = std::chrono::duration<double>(clock::now() - begin).count();
  return a;
}

std::function<void(int)> exec_body(const std::vector<std::string>& argv) {
  return [argv](int error_fd) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    const char* why = std::strerror(errno);
    [[maybe_unused]] const auto n = ::write(error_fd, why, std::strlen(why));
  };
}

void catch_interruptions() {
  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  std::signal(SIGCHLD, SIG_DFL);
}

void die_of(int sig) {
  std::signal(sig, SIG_DFL);
  ::raise(sig);
  _exit(128 + sig);
}

std::string signal_name(int sig) {
  static const std::pair<int, const char*> names[] = {
      {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},   {SIGILL, "SIGILL"},
      {SIGABRT, "SIGABRT"}, {SIGKILL, "SIGKILL"}, {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"},
      {SIGXFSZ, "SIGXFSZ"}, {SIGXCPU, "SIGXCPU"}, {SIGPIPE, "SIGPIPE"}, {SIGTRAP, "SIGTRAP"},
      {SIGSYS, "SIGSYS"},   {SIGHUP, "SIGHUP"},   {SIGQUIT, "SIGQUIT"}, {SIGALRM, "SIGALRM"},
  };
  for (const auto& [number, name] : names)
    if (number == sig) return name;
  return "signal " + std::to_string(sig);
}

}  // namespace quillmarsh::prog
