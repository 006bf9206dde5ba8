#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include "child.h"
#include "emulator.h"
#include "files.h"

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
  std::vector<std::string> command = command_for(argv.at(0));
  command.insert(command.end(), argv.begin() + 1, argv.end());

  // Libraries to preload are for the emulated program: the emulator's own
  // loader would try them too, and complain.
  const bool emulated = command.size() > argv.size();
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string var = *e;
    env.push_back(emulated && var.starts_with("LD_PRELOAD=") ? "QEMU_SET_ENV=" + var : var);
  }

  prog::unique_fd out, err;
  if (!options.stdout_path.empty()) {
    out = prog::unique_fd(
        open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    check(bool(out), "open stdout file");
  }
  if (!options.stderr_path.empty()) {
    err = prog::unique_fd(open(options.stderr_path.c_str(), O_WRONLY | O_CLOEXEC));
    check(bool(err), "open stderr file");
  }
  prog::child_setup setup;
  setup.input = options.input;
  setup.stdout_fd = out.get();
  setup.stdout_is_output = true;
  setup.stderr_fd = err.get();
  setup.file_size_limit = options.file_size_limit;
  setup.timeout = static_cast<double>(options.timeout.count());
  setup.on_start = options.while_running;

  const prog::child_result c = prog::run_child(
      [&](int error_fd) {
        std::vector<char*> args, vars;
        for (auto& a : command) args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& v : env) vars.push_back(v.data());
        vars.push_back(nullptr);
        execve(args[0], args.data(), vars.data());
        const char* why = std::strerror(errno);
        [[maybe_unused]] const auto n = write(error_fd, why, std::strlen(why));
      },
      setup);

  run_result result;
  result.out.assign(c.out.begin(), c.out.end());
  result.err = c.messages;
  result.max_rss_kib = c.max_rss_kib;
  using ending = prog::child_result::ending;
  switch (c.how) {
    case ending::exited:
      result.status = c.code;
      break;
    case ending::signalled:
      result.status = 128 + c.code;
      break;
    case ending::timed_out:
    case ending::too_much_output:
      result.timed_out = c.how == ending::timed_out;
      result.status = 128 + SIGKILL;
      break;
    case ending::not_started:
      result.status = 127;
      break;
  }
  return result;
}

}  // namespace quillmarsh::test
