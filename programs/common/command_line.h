// The command line every program but Quillmarsh parses the same way: -h and
// --help print the help to standard output, --version prints "NAME VERSION",
// both exit 0; an unknown option, an option without its value and a value
// the option refuses are usage errors, reported on standard error with a
// pointer to --help, exit status 2. Options may stand anywhere among the
// operands; short flags may be grouped (-fv), and a short option's value may
// follow it in the same word (-j4) or in the next; a long option's value is
// the next word or follows '=' (--jobs=4). "--" ends the options, and "-"
// alone is an operand. Messages name the program first: "NAME: FILE: reason".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmarsh::prog {

struct option {
  char short_name = 0;         // 0 for none
  std::string_view long_name;  // without the dashes; empty for none
  bool takes_value = false;
  // Called each time the option is given, with its value (empty for a
  // flag); returns why the value is refused, or nothing.
  std::function<std::string(const std::string& value)> take;
};

// A flag that sets `target`, or that runs `action`.
option flag(char short_name, std::string_view long_name, bool& target);
option flag(char short_name, std::string_view long_name, std::function<void()> action);
// An option with a value, handed to `take`, which returns why it refuses it
// (such as "--jobs takes a whole number from 1 to 1024, not 'x'"), or nothing.
option with_value(char short_name, std::string_view long_name,
                  std::function<std::string(const std::string& value)> take);

struct command_line {
  const char* program;
  const char* help;  // printed as it is for -h and --help
  std::vector<option> options = {};
  std::size_t min_operands = 0, max_operands = SIZE_MAX;
  const char* operand_name = "";  // named when the first one is missing
  // A program that runs a command of the user's takes the words after "--"
  // as that command, into `rest`, instead of as operands; `rest_name` names
  // it when nothing follows.
  std::vector<std::string>* rest = nullptr;
  const char* rest_name = "COMMAND";
  // Whether a word such as "-5" is an operand, a negative number the program
  // refuses in its own words, rather than an unknown option.
  bool negative_numbers = false;
};

// Parses argv against `cl`, collecting the operands. Returns -1 for the
// program to go on, or the exit status to return with at once: 0 after the
// help or the version was printed (whatever else was given, unless an option
// was wrong), 1 if printing them failed (reported), 2 after a usage error was
// reported.
int parse_command_line(int argc, char** argv, const command_line& cl,
                       std::vector<std::string>& operands);

// Reports a usage error as "NAME: message" and the pointer to --help; returns
// 2, the exit status of a usage error.
int usage_error(const char* program, const std::string& message);

// Reports "NAME: what: reason" on standard error.
void report(const char* program, const std::string& what, const std::string& reason);

// Whether `text` is a whole number from 0 to `max`, digits alone; sets `value`.
bool parse_whole(std::string_view text, std::uint64_t max, std::uint64_t& value);
// Whether `arg` is a minus sign and digits, such as "-5": what
// `negative_numbers` takes as an operand.
bool is_negative_number(std::string_view arg);

// Flushes standard output; false if it, or an earlier write, failed.
bool flush_stdout();

}  // namespace quillmarsh::prog
