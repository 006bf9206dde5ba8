// Running a program, or a function, in a child process: in a process group
// of its own, so that a time limit or an interruption ends everything it
// started; with its standard input fed or given, its standard output and
// error captured within bounds or sent where the caller says; and with
// nothing of it left running afterwards. quillmarsh-test runs the decoders
// and encoders it tests through this, and the tests run the programs.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

namespace quillmarsh::prog {

struct child_setup {
  // Standard input: `input`, fed through a pipe, where it is not empty;
  // otherwise the descriptor stdin_fd, or /dev/null for -1. Feeding input
  // makes this process ignore SIGPIPE from then on, so that a child that
  // exits without reading it all does not end it.
  std::string input;
  int stdin_fd = -1;
  // Standard output: the descriptor stdout_fd where it is not -1; else
  // captured in `out` where stdout_is_output, else taken with standard
  // error into `messages`.
  int stdout_fd = -1;
  bool stdout_is_output = false;
  // Bytes of `out` allowed; one more ends the child (too_much_output).
  std::size_t out_limit = std::numeric_limits<std::size_t>::max() - 1;
  // Standard error: the descriptor stderr_fd where it is not -1, else
  // captured in `messages`, of which the first and the last messages_keep
  // bytes are kept: a runaway program may print gigabytes, and the end of
  // what it printed often says most.
  int stderr_fd = -1;
  std::size_t messages_keep = std::numeric_limits<std::size_t>::max() / 4;
  std::int64_t file_size_limit = 0;  // the most bytes it may write to any file; 0: no limit
  // The most data memory (heap and private writable mappings: RLIMIT_DATA)
  // each of its processes may have, in bytes; 0: no limit.
  std::int64_t data_limit = 0;
  // Whether data_limit counts on top of the data memory the process already
  // has when it is set: for a body that does not exec (a library called in
  // the forked child), whose image is this program's, sanitizer runtimes
  // and all.
  bool data_limit_on_top = false;
  // Whether every process it left behind, in its group or not, is ended once
  // it has: this process must be the reaper of orphans (become_subreaper)
  // for those that left the group to be found.
  bool end_descendants = false;
  double timeout = 10;  // seconds
  // Called with the child's process id once it runs, before its output is
  // collected.
  std::function<void(pid_t)> on_start;
};

struct child_result {
  enum class ending { exited, signalled, timed_out, too_much_output, not_started };
  ending how = ending::exited;
  int code = 0;             // exit status or signal number
  std::string start_error;  // why it could not start (not_started)
  std::string messages;     // standard error (and output, unless kept apart), bounded
  std::vector<std::uint8_t> out;
  double seconds = 0;
  long max_rss_kib = 0;  // its peak resident memory
};

// Forks; the child dies with this process (on Linux), and after its setup calls `body` with a
// descriptor on which it may write why it cannot start (a failed exec, a library that does not
// load). `body` either replaces the process, ends it with _exit, or returns,
// which ends it with status 127. Throws `interrupted` when a signal asked the
// program to stop while the child ran (the child is gone by then), and
// std::system_error when a pipe or the fork fails.
child_result run_child(const std::function<void(int error_fd)>& body, const child_setup& setup);

// In a child just forked by `parent`, what run_child sets up before its
// body: a process group of its own, death with the parent, default signals,
// the limits of `setup`, and standard input, output and error from the
// descriptors given. False if those cannot be set.
bool set_up_child(const child_setup& setup, pid_t parent, int in, int out, int err);

// The child that runs `argv` (argv[0] a path, or a name looked up in PATH),
// as run_child's body: what it cannot start says why.
std::function<void(int error_fd)> exec_body(const std::vector<std::string>& argv);

// A program started once and asked one question after another: a request
// written to its standard input, its answer read from its standard output
// as a line holding the answer's length in decimal and then that many
// bytes. What it writes on standard error is taken as its messages. A
// question it does not answer in time, or answers wrongly, ends it (and all
// it started); so does its exit or a signal; the next question starts it
// again. After each answer, whatever it started is ended where the setup
// says so (end_descendants), the program itself left running.
class persistent_child {
 public:
  // `setup` gives the limits and how much of the messages to keep; the
  // standard streams are the protocol's.
  persistent_child(std::vector<std::string> argv, child_setup setup);
  ~persistent_child();
  persistent_child(const persistent_child&) = delete;
  persistent_child& operator=(const persistent_child&) = delete;

  struct answer {
    enum class ending {
      answered,
      exited,
      signalled,
      timed_out,
      too_much_output,
      bad_answer,
      not_started
    };
    ending how = ending::answered;
    int code = 0;         // exit status or signal number
    std::string problem;  // bad_answer: what is wrong with it; not_started: why
    std::vector<std::uint8_t> data;
    std::string messages;  // standard error while it was asked, bounded
    double seconds = 0;
    long max_rss_kib = 0;  // once it has ended
  };
  // Asks `request`, allowing an answer of at most `limit` bytes and
  // `timeout` seconds. Throws `interrupted` as run_child does.
  answer ask(std::string_view request, std::size_t limit, double timeout);

  // Ends it, if it runs.
  void stop();
  // The data memory limit of the next start (child_setup::data_limit).
  void set_data_limit(std::int64_t bytes) { setup_.data_limit = bytes; }

 private:
  bool start(std::string& error);
  std::vector<std::string> argv_;
  child_setup setup_;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  rusage usage_{};
  int wait_status_ = 0;
};

// SIGINT, SIGTERM and SIGHUP end the running child's process group and make
// the next or current run_child throw `interrupted`, so that scratch files are
// removed on the way out. SIGCHLD is set to its default, so that children can
// be waited for even if the caller ignored it.
void catch_interruptions();

struct interrupted {
  int signal;
};

// Ends the program as the signal would have, once everything is cleaned up.
[[noreturn]] void die_of(int signal);

// "SIGSEGV" for 11, and so on.
std::string signal_name(int signal);

}  // namespace quillmarsh::prog
