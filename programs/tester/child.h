// Running a decoder or encoder under test in a child process: in a process
// group of its own, so that a time limit or an interruption ends everything it
// started; with its standard output and error captured within bounds; and
// with nothing of it left running afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quillmarsh::tester {

struct child_setup {
  int stdin_fd = -1;                 // the child's standard input; -1 for /dev/null
  bool stdout_is_output = false;     // keep standard output apart, in `out`
  std::size_t out_limit = 0;         // bytes of `out` allowed; one more ends the child
  std::int64_t file_size_limit = 0;  // the most bytes it may write to any file; 0: no limit
  double timeout = 10;               // seconds
};

struct child_result {
  enum class ending { exited, signalled, timed_out, too_much_output, not_started };
  ending how = ending::exited;
  int code = 0;             // exit status or signal number
  std::string start_error;  // why it could not start (not_started)
  std::string messages;     // standard error (and output, unless kept apart), bounded
  std::vector<std::uint8_t> out;
  double seconds = 0;
};

// Forks; the child, after its setup, calls `body` with a descriptor on which
// it may write why it cannot start (a failed exec, a library that does not
// load). `body` either replaces the process, ends it with _exit, or returns,
// which ends it with status 127. Throws `interrupted` when a signal asked the
// program to stop while the child ran (the child is gone by then), and
// std::system_error when a pipe or the fork fails.
child_result run_child(const std::function<void(int error_fd)>& body, const child_setup& setup);

// SIGINT, SIGTERM and SIGHUP end the running child's process group and make
// the next or current run_child throw `interrupted`, so that scratch files are
// removed on the way out. SIGCHLD is set to its default, so that children can
// be waited for even if the caller ignored it. (The harness only reads from
// its children's pipes, so SIGPIPE is left alone.)
void catch_interruptions();

struct interrupted {
  int signal;
};

// Ends the program as the signal would have, once everything is cleaned up.
[[noreturn]] void die_of(int signal);

// "SIGSEGV" for 11, and so on.
std::string signal_name(int signal);

}  // namespace quillmarsh::tester
