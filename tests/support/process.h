// Running a built program from a test: its exit status, standard output and
// standard error, with standard input fed from a string.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace quillmarsh::test {

struct run_options {
  std::string input;         // written to the program's standard input
  std::string stdout_path;   // if set, standard output goes to this file instead
  std::string stderr_path;   // if set, standard error goes to this file instead
  long file_size_limit = 0;  // if set, the most bytes the program may write to a file
  // Called once the program has started, before its output is collected.
  std::function<void(pid_t)> while_running;
  std::chrono::seconds timeout{120};
};

struct run_result {
  int status = -1;  // exit status, or 128 + signal number
  bool timed_out = false;
  long max_rss_kib = 0;  // the program's peak resident memory
  std::string out;
  std::string err;
};

// Runs argv[0] with its arguments: in a cross build, a program built for the
// target under the build's emulator, anything else (a shell) as it is.
run_result run(const std::vector<std::string>& argv, const run_options& options = {});

// The command that runs `program` as run() does: the emulator in front of it
// where it needs one. For a shell that runs a built program itself.
std::vector<std::string> command_for(const std::string& program);

// Whether the tests run under a cross build's emulator, where every program
// runs many times slower.
bool emulated();

// The same command as words for a shell script, each one quoted.
std::string shell_command_for(const std::string& program);

}  // namespace quillmarsh::test
