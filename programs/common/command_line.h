// The command-line conventions every program but Quillmarsh shares: -h and
// --help print the help to standard output, --version prints "NAME VERSION",
// both exit 0; an unknown option is a usage error, reported on standard error
// with a pointer to --help, exit status 2; "--" ends the options, and "-"
// alone is an operand. Messages name the program first: "NAME: FILE: reason".
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quillmarsh::prog {

struct flag {
  char short_name;             // 0 for none
  std::string_view long_name;  // without the dashes
  bool* value;                 // set when the flag is given
};

struct command_line {
  const char* program;
  const char* help;  // printed as it is for -h and --help
  std::initializer_list<flag> flags = {};
  std::size_t min_operands = 0, max_operands = SIZE_MAX;
  const char* operand_name = "";  // named when the first one is missing
};

// Parses argv against `cl`, collecting the operands. Returns -1 for the
// program to go on, or the exit status to return with at once: 0 after the
// help or the version was printed, 2 after a usage error (an unknown option,
// too few or too many operands) was reported. Short flags may be grouped
// (-ab).
int parse_command_line(int argc, char** argv, const command_line& cl,
                       std::vector<std::string>& operands);

// Reports a usage error as "NAME: message" and the pointer to --help; returns
// 2, the exit status of a usage error.
int usage_error(const char* program, const std::string& message);

// Reports "NAME: what: reason" on standard error.
void report(const char* program, const std::string& what, const std::string& reason);

}  // namespace quillmarsh::prog
