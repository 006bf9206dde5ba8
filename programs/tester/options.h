// The command line of quillmarsh-test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmarsh::tester {

enum class mode { help, version, decoder, encoder, pairs };

struct options {
  mode what = mode::help;
  std::vector<std::string> command;  // COMMAND [ARG...]
  std::string library;               // --library FILE
  std::string symbol = "decompress";
  std::vector<std::string> paths;  // pairs: PATH...; decoder, encoder: --pairs
  std::optional<std::uint64_t> seed;
  std::size_t cases = 1000;
  bool quick = false;
  double timeout = 10;
  std::string save = "quillmarsh-failures";
  bool no_save = false;
  bool keep_going = false;
  bool json = false;
  unsigned jobs = 0;  // 0: the number of processors
};

// Parses argv. Returns nothing and sets `error` for a usage error.
std::optional<options> parse_command_line(int argc, char** argv, std::string& error);

extern const char* const usage_text;

}  // namespace quillmarsh::tester
