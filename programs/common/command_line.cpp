#include "command_line.h"

#include <cstdio>

#include "quillmarsh/decoder.h"

namespace quillmarsh::prog {

int usage_error(const char* program, const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program, message.c_str(),
               program);
  return 2;
}

void report(const char* program, const std::string& what, const std::string& reason) {
  std::fprintf(stderr, "%s: %s: %s\n", program, what.c_str(), reason.c_str());
}

int parse_command_line(int argc, char** argv, const command_line& cl,
                       std::vector<std::string>& operands) {
  const char* const program = cl.program;
  bool want_help = false, want_version = false, only_operands = false;
  auto set_long = [&](std::string_view name) {
    if (name == "help") return want_help = true;
    if (name == "version") return want_version = true;
    for (const flag& f : cl.flags)
      if (f.long_name == name) return *f.value = true;
    return false;
  };
  auto set_short = [&](char c) {
    if (c == 'h') return want_help = true;
    for (const flag& f : cl.flags)
      if (f.short_name && f.short_name == c) return *f.value = true;
    return false;
  };

  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (only_operands || arg == "-" || !arg.starts_with('-')) {
      operands.emplace_back(arg);
    } else if (arg == "--") {
      only_operands = true;
    } else if (arg.starts_with("--")) {
      if (!set_long(arg.substr(2)))
        return usage_error(program, "unknown option '" + std::string(arg) + "'");
    } else {
      for (const char c : arg.substr(1))
        if (!set_short(c))
          return usage_error(program, "unknown option '-" + std::string(1, c) + "'");
    }
  }
  // Asking for help or the version is never an error, whatever else is given.
  if (want_help) {
    std::fputs(cl.help, stdout);
  } else if (want_version) {
    std::printf("%s %s\n", program, QUILLMARSH_VERSION_STRING);
  } else if (operands.size() < cl.min_operands) {
    return usage_error(program, std::string("missing ") + cl.operand_name);
  } else if (operands.size() > cl.max_operands) {
    return usage_error(program, "unexpected operand '" + operands[cl.max_operands] + "'");
  } else {
    return -1;
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace quillmarsh::prog
