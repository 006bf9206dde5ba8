#include "child.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillmarsh::tester {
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

// The first and the last part of a stream of text, for showing what a failed
// command printed: a runaway program may print gigabytes, and the end of what
// it printed often says most.
class bounded_text {
 public:
  void add(const char* p, std::size_t n) {
    total_ += n;
    const std::size_t to_head = std::min(n, keep - std::min(keep, head_.size()));
    head_.append(p, to_head);
    p += to_head;
    n -= to_head;
    if (n == 0) return;
    tail_.append(p, n);
    if (tail_.size() > 2 * keep) tail_.erase(0, tail_.size() - keep);
  }
  std::string str() const {
    const std::string tail = tail_.size() > keep ? tail_.substr(tail_.size() - keep) : tail_;
    const std::uint64_t left_out = total_ - head_.size() - tail.size();
    if (left_out == 0) return head_ + tail;
    return head_ + "\n[... " + std::to_string(left_out) + " bytes left out ...]\n" + tail;
  }

 private:
  static constexpr std::size_t keep = 2048;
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
  void close_read() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

// Everything after fork() in the child, up to `body`.
[[noreturn]] void start_child(const std::function<void(int)>& body, const child_setup& setup,
                              const pipe_ends& messages, const pipe_ends& out,
                              const pipe_ends& status) {
  ::setpgid(0, 0);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGCHLD}) std::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  const int in = setup.stdin_fd >= 0 ? setup.stdin_fd : ::open("/dev/null", O_RDONLY);
  if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(messages.write, 2) < 0 ||
      ::dup2(setup.stdout_is_output ? out.write : messages.write, 1) < 0) {
    const char text[] = "cannot set up its standard input and output";
    [[maybe_unused]] const auto n = ::write(status.write, text, sizeof text - 1);
    _exit(127);
  }
  // A crashing decoder leaves no core file in the user's folder.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  if (setup.file_size_limit > 0) {
    const auto limit = static_cast<rlim_t>(setup.file_size_limit);
    const rlimit files{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &files);
  }
  body(status.write);
  _exit(127);
}

}  // namespace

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

child_result run_child(const std::function<void(int)>& body, const child_setup& setup) {
  check_stop();
  pipe_ends messages, out, status;
  // Nothing buffered here may come out again in the child.
  std::fflush(nullptr);
  const auto start = clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) start_child(body, setup, messages, out, status);

  // Both sides set the group, so that it exists before either relies on it.
  ::setpgid(pid, pid);
  running_group = pid;
  messages.close_write();
  out.close_write();
  status.close_write();
  if (!setup.stdout_is_output) out.close_read();

  child_result r;
  bounded_text text;
  std::string start_error;
  const auto deadline = start + std::chrono::duration_cast<clock::duration>(
                                    std::chrono::duration<double>(setup.timeout));
  bool exited = false;
  int wait_status = 0;

  // Whether the child has ended, without reaping it: while it is a zombie its
  // process group id cannot be taken by another process, so killing the
  // group afterwards is safe.
  auto ended = [&] {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
  };

  // Takes what one read of pipe i gives; false once it is closed.
  pipe_ends* const pipes[3] = {&messages, &out, &status};
  auto take = [&](int i) {
    char buf[65536];
    const ssize_t n = ::read(pipes[i]->read, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
    if (n <= 0) {
      pipes[i]->close_read();
      return false;
    }
    const auto got = static_cast<std::size_t>(n);
    if (i == 0) {
      text.add(buf, got);
    } else if (i == 2) {
      start_error.append(
          buf, std::min<std::size_t>(got, 4096 - std::min<std::size_t>(4096, start_error.size())));
    } else {
      const std::size_t room = setup.out_limit + 1 - std::min(setup.out_limit + 1, r.out.size());
      r.out.insert(r.out.end(), buf, buf + std::min(got, room));
      if (r.out.size() > setup.out_limit) r.how = child_result::ending::too_much_output;
    }
    return true;
  };

  // A child that has exited is followed only until its pipes are drained;
  // anything it left running may hold them open, and write, for ever.
  while (!exited && r.how == child_result::ending::exited) {
    pollfd fds[3];
    bool any_open = false;
    for (int i = 0; i < 3; ++i) {
      fds[i] = {pipes[i]->read, POLLIN, 0};
      any_open = any_open || pipes[i]->read >= 0;
    }
    if (!any_open) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) {
      r.how = child_result::ending::timed_out;
      break;
    }
    // Short slices, so that a child that exited while something it started
    // keeps the pipes open is noticed.
    const int slice = static_cast<int>(std::min<long long>(left.count() + 1, 50));
    if (::poll(fds, 3, slice) < 0 && errno != EINTR) fail("poll");
    if (stop_signal != 0) break;
    for (int i = 0; i < 3; ++i)
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) take(i);
    if (ended()) {
      exited = true;
      // What is still in the pipes was written before the exit, or since by
      // what it left behind: a few reads at most.
      for (int i = 0; i < 3; ++i) {
        if (pipes[i]->read < 0) continue;
        ::fcntl(pipes[i]->read, F_SETFL, O_NONBLOCK);
        for (int k = 0; k < 16 && r.how == child_result::ending::exited && take(i); ++k) {
        }
      }
    }
  }
  // The pipes are closed (or abandoned): wait for the exit itself.
  while (!exited && r.how == child_result::ending::exited && stop_signal == 0) {
    if (ended()) {
      exited = true;
    } else if (clock::now() >= deadline) {
      r.how = child_result::ending::timed_out;
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  // Whatever the child left running goes with it.
  ::kill(-pid, SIGKILL);
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  running_group = 0;
  r.seconds = std::chrono::duration<double>(clock::now() - start).count();
  check_stop();

  r.messages = text.str();
  if (r.how == child_result::ending::exited) {
    if (!start_error.empty()) {
      r.how = child_result::ending::not_started;
      r.start_error = start_error;
    } else if (WIFSIGNALED(wait_status)) {
      r.how = child_result::ending::signalled;
      r.code = WTERMSIG(wait_status);
    } else {
      r.code = WEXITSTATUS(wait_status);
    }
  }
  return r;
}

}  // namespace quillmarsh::tester
