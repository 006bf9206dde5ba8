// The command line of quillmarsh-codec.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillmarsh::codec {

enum class command { encode, decode, help, version };

struct options {
  command cmd = command::help;
  bool force = false;
  bool pad = false;
  bool verbose = false;
  bool quiet = false;
  std::string input;
  std::string output;
  std::int32_t size = 0;  // decode only
};

// Parses argv. Options may stand anywhere after the program name; "--" ends
// them, and "-" alone is an operand. Returns nothing and sets `error` for a
// usage error.
std::optional<options> parse_command_line(int argc, char** argv, std::string& error);

extern const char* const usage_text;

}  // namespace quillmarsh::codec
