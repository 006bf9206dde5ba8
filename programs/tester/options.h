// The command line of quillmarsh-test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmarsh::tester {

enum class mode { decoder, encoder, pairs };

inline constexpr const char* program = "quillmarsh-test";

struct options {
  mode what = mode::decoder;
  std::vector<std::string> command;  // COMMAND [ARG...]
  std::string library;               // --library FILE
  std::string symbol = "decompress";
  std::vector<std::string> paths;  // pairs: PATH...; decoder, encoder: --pairs
  std::optional<std::uint64_t> seed;
  std::size_t cases = 1000;
  bool quick = false;
  double timeout = 10;
  std::uint64_t memory_limit_mib = 4096;  // data memory of each process of the subject; 0: none
  std::string save = "quillmarsh-failures";
  bool no_save = false;
  bool keep_going = false;
  bool batch = false;  // the decoder command started once, cases on its standard input
  bool json = false;
  unsigned jobs = 0;  // 0: the number of processors
};

// Parses argv into `o`. Returns -1 for the program to go on, or the exit
// status to return with: 0 after --help or --version, 2 after a usage error
// (reported).
int parse_command_line(int argc, char** argv, options& o);

extern const char* const usage_text;

}  // namespace quillmarsh::tester
