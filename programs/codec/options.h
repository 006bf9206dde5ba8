// The command line of quillmarsh-codec.
#pragma once

#include <cstdint>
#include <string>

namespace quillmarsh::codec {

enum class command { encode, decode };

inline constexpr const char* program = "quillmarsh-codec";

struct options {
  command cmd = command::encode;
  bool force = false;
  bool pad = false;
  bool verbose = false;
  bool quiet = false;
  std::string input;
  std::string output;
  std::int32_t size = 0;  // decode only
};

// Parses argv into `o`. Returns -1 for the program to go on, or the exit
// status to return with: 0 after --help or --version, 2 after a usage error
// (reported).
int parse_command_line(int argc, char** argv, options& o);

extern const char* const usage_text;

}  // namespace quillmarsh::codec
