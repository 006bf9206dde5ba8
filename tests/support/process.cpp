#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "emulator.h"

namespace quillmarsh::test {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// What must match for a program to run on the processor the tests run on: the
// ELF class, byte order and machine. Empty for anything but an ELF file.
std::string elf_machine(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  char h[20] = {};
  if (!f.read(h, sizeof h) || std::memcmp(h,
                                          "\x7f"
                                          "ELF",
                                          4) != 0)
    return "";
  return {h[4], h[5], h[18], h[19]};
}

}  // namespace

std::vector<std::string> command_for(const std::string& program) {
  std::vector<std::string> command;
  if (emulator[0]) {
    // The tests run emulated too (the emulator shows them their own program
    // as /proc/self/exe), so a program for their processor needs it; the
    // build machine's own programs, a shell say, run as they are.
    static const std::string own = elf_machine("/proc/self/exe");
    if (!own.empty() && elf_machine(program) == own)
      for (const char* const* e = emulator; *e; ++e) command.push_back(*e);
  }
  command.push_back(program);
  return command;
}

bool emulated() {
  return emulator[0] != nullptr;
}

std::string shell_command_for(const std::string& program) {
  std::string out;
  for (const std::string& word : command_for(program)) {
    if (!out.empty()) out += ' ';
    out += '\'';
    for (char ch : word) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    out += '\'';
  }
  return out;
}

run_result run(const std::vector<std::string>& argv, const run_options& options) {
  // A child that exits without reading all its input must not kill the test.
  std::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  check(pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0,
        "pipe");
  int redirect = -1, redirect_err = -1;
  if (!options.stdout_path.empty()) {
    redirect = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    check(redirect >= 0, "open stdout file");
  }
  if (!options.stderr_path.empty()) {
    redirect_err = open(options.stderr_path.c_str(), O_WRONLY | O_CLOEXEC);
    check(redirect_err >= 0, "open stderr file");
  }

  std::vector<std::string> command = command_for(argv.at(0));
  command.insert(command.end(), argv.begin() + 1, argv.end());
  std::vector<char*> args;
  for (auto& a : command) args.push_back(a.data());
  args.push_back(nullptr);

  // Libraries to preload are for the emulated program: the emulator's own
  // loader would try them too, and complain.
  const bool emulated = command.size() > argv.size();
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    const std::string var = *e;
    env_strings.push_back(emulated && var.starts_with("LD_PRELOAD=") ? "QEMU_SET_ENV=" + var : var);
  }
  std::vector<char*> env;
  for (auto& v : env_strings) env.push_back(v.data());
  env.push_back(nullptr);

  const pid_t pid = fork();
  check(pid >= 0, "fork");
  if (pid == 0) {
    std::signal(SIGPIPE, SIG_DFL);
    dup2(in[0], 0);
    dup2(redirect >= 0 ? redirect : out[1], 1);
    dup2(redirect_err >= 0 ? redirect_err : err[1], 2);
    if (options.file_size_limit > 0) {
      const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                         static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execve(args[0], args.data(), env.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (redirect >= 0) close(redirect);
  if (redirect_err >= 0) close(redirect_err);
  if (options.while_running) options.while_running(pid);

  run_result result;
  std::size_t written = 0;
  int to_child = in[1];
  if (options.input.empty()) {
    close(to_child);
    to_child = -1;
  } else {
    fcntl(to_child, F_SETFL, O_NONBLOCK);
  }
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  int open_outputs = 2;
  while (open_outputs > 0 || to_child >= 0) {
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {to_child, POLLOUT, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        (i == 0 ? out[0] : err[0]) = -1;
        --open_outputs;
      }
    }
    if (to_child >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n =
          write(to_child, options.input.data() + written, options.input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == options.input.size()) {
        close(to_child);
        to_child = -1;
      }
    }
  }
  for (int fd : {out[0], err[0], to_child})
    if (fd >= 0) close(fd);

  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.max_rss_kib = usage.ru_maxrss;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace quillmarsh::test
