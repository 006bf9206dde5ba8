#include "options.h"

#include <charconv>
#include <vector>

#include "quillmarsh/decoder.h"

namespace quillmarsh::codec {

const char* const usage_text =
    "Usage: quillmarsh-codec encode [options] INPUT OUTPUT\n"
    "       quillmarsh-codec decode [options] INPUT OUTPUT SIZE\n"
    "\n"
    "Encodes INPUT into a bare Quillmarsh stream, or decodes SIZE bytes of the\n"
    "stream INPUT. '-' as INPUT reads standard input, as OUTPUT writes standard\n"
    "output. OUTPUT is written in full or not at all.\n"
    "\n"
    "Options:\n"
    "  -f, --force    overwrite an existing OUTPUT; write a stream to a terminal\n"
    "      --pad      encode: add the zero bytes the decoder reads past the end,\n"
    "                 so the stream decodes correctly whatever follows it\n"
    "  -v, --verbose  report sizes, ratio and the stream bytes the decoder reads\n"
    "  -q, --quiet    report nothing but errors\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "SIZE is a whole number from 0 to 2147483647.\n"
    "Exit status: 0 on success, 1 for a file or data error, 2 for a usage error.\n";

namespace {

bool parse_size(const std::string& text, std::int32_t& size) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > max_count) return false;
  size = static_cast<std::int32_t>(value);
  return true;
}

bool is_negative(const std::string& text) {
  return text.size() > 1 && text[0] == '-' &&
         text.find_first_not_of("0123456789", 1) == std::string::npos;
}

}  // namespace

std::optional<options> parse_command_line(int argc, char** argv, std::string& error) {
  options o;
  bool help = false, version = false;
  std::vector<std::string> operands;
  bool only_operands = false;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // "-5" is a SIZE out of range, not an option: the message should say so.
    if (only_operands || arg == "-" || arg.empty() || arg[0] != '-' || is_negative(arg)) {
      operands.push_back(arg);
    } else if (arg == "--") {
      only_operands = true;
    } else if (arg.starts_with("--")) {
      if (arg == "--force") {
        o.force = true;
      } else if (arg == "--pad") {
        o.pad = true;
      } else if (arg == "--verbose") {
        o.verbose = true;
        o.quiet = false;
      } else if (arg == "--quiet") {
        o.quiet = true;
        o.verbose = false;
      } else if (arg == "--help") {
        help = true;
      } else if (arg == "--version") {
        version = true;
      } else {
        error = "unknown option '" + arg + "'";
        return std::nullopt;
      }
    } else {
      for (std::size_t k = 1; k < arg.size(); ++k) {
        switch (arg[k]) {
          case 'f':
            o.force = true;
            break;
          case 'v':
            o.verbose = true;
            o.quiet = false;
            break;
          case 'q':
            o.quiet = true;
            o.verbose = false;
            break;
          case 'h':
            help = true;
            break;
          default:
            error = "unknown option '-" + std::string(1, arg[k]) + "'";
            return std::nullopt;
        }
      }
    }
  }

  if (help || version) {
    o.cmd = help ? command::help : command::version;
    return o;
  }
  if (operands.empty()) {
    error = "missing command (encode or decode)";
    return std::nullopt;
  }
  const std::string& cmd = operands[0];
  std::size_t wanted;
  if (cmd == "encode") {
    o.cmd = command::encode;
    wanted = 3;
  } else if (cmd == "decode") {
    o.cmd = command::decode;
    wanted = 4;
  } else {
    error = "unknown command '" + cmd + "' (encode or decode)";
    return std::nullopt;
  }
  if (o.pad && o.cmd == command::decode) {
    error = "--pad applies to encode only";
    return std::nullopt;
  }
  static const char* const names[] = {"", "INPUT", "OUTPUT", "SIZE"};
  if (operands.size() < wanted) {
    error = std::string("missing ") + names[operands.size()];
    return std::nullopt;
  }
  if (operands.size() > wanted) {
    error = "unexpected operand '" + operands[wanted] + "'";
    return std::nullopt;
  }
  o.input = operands[1];
  o.output = operands[2];
  if (o.input.empty() || o.output.empty()) {
    error = o.input.empty() ? "empty INPUT name ('-' is standard input)"
                            : "empty OUTPUT name ('-' is standard output)";
    return std::nullopt;
  }
  if (o.cmd == command::decode && !parse_size(operands[3], o.size)) {
    error = is_negative(operands[3])
                ? "SIZE cannot be negative ('" + operands[3] + "')"
                : "SIZE must be a whole number from 0 to 2147483647, not '" + operands[3] + "'";
    return std::nullopt;
  }
  return o;
}

}  // namespace quillmarsh::codec
