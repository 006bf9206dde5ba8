/*
 * Turns argv into an options struct in two stages: the shared parser applies the flags and
 * collects the operands, then the operands are checked against the chosen command. The first
 * problem found is reported and its exit status returned, which leaves the struct partly filled.
 */
#include "options.h"

#include <vector>

#include "command_line.h"
#include "quillmarsh/decoder.h"

namespace quillmarsh::codec {

// The largest SIZE is spelled out here and in the SIZE error below, while parse_size tests against
// max_count; all three must agree.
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

// Leaves `size` untouched on failure. The narrowing cast relies on max_count fitting in
// std::int32_t.
bool parse_size(const std::string& text, std::int32_t& size) {
  std::uint64_t value = 0;
  if (!prog::parse_whole(text, max_count, value)) return false;
  size = static_cast<std::int32_t>(value);
  return true;
}

}  // namespace

int parse_command_line(int argc, char** argv, options& o) {
  // Each of these two handlers clears the other's flag, so verbose and quiet are never both set
  // and the one run last wins.
  const auto verbose = [&o] {
    o.verbose = true;
    o.quiet = false;
  };
  const auto quiet = [&o] {
    o.quiet = true;
    o.verbose = false;
  };
  std::vector<std::string> operands;
  // "-5" is a SIZE out of range, not an option: the message should say so.
  const prog::command_line cl{
      .program = program,
      .help = usage_text,
      .options = {prog::flag('f', "force", o.force), prog::flag(0, "pad", o.pad),
                  prog::flag('v', "verbose", verbose), prog::flag('q', "quiet", quiet)},
      .negative_numbers = true};
  if (const int status = prog::parse_command_line(argc, argv, cl, operands); status >= 0)
    return status;

  if (operands.empty()) return prog::usage_error(program, "missing command (encode or decode)");
  const std::string& cmd = operands[0];
  if (cmd != "encode" && cmd != "decode")
    return prog::usage_error(program, "unknown command '" + cmd + "' (encode or decode)");
  o.cmd = cmd == "encode" ? command::encode : command::decode;
  // The counts include the command word itself: encode INPUT OUTPUT is 3, and decode adds SIZE for
  // 4.
  const std::size_t wanted = o.cmd == command::encode ? 3 : 4;
  // Can be checked only now, since the flags are parsed before the command is known.
  if (o.pad && o.cmd == command::decode)
    return prog::usage_error(program, "--pad applies to encode only");
  // Indexed by how many operands were given, which is the position of the first missing one:
  // "decode a b" has 3, so names[3] reports SIZE. Index 0 is never used, as an empty list has
  // already returned.
  static const char* const names[] = {"", "INPUT", "OUTPUT", "SIZE"};
  if (operands.size() < wanted)
    return prog::usage_error(program, std::string("missing ") + names[operands.size()]);
  if (operands.size() > wanted)
    return prog::usage_error(program, "unexpected operand '" + operands[wanted] + "'");
  o.input = operands[1];
  o.output = operands[2];
  // An empty argument still counts as an operand, so it passes the count checks above.
  if (o.input.empty())
    return prog::usage_error(program, "empty INPUT name ('-' is standard input)");
  if (o.output.empty())
    return prog::usage_error(program, "empty OUTPUT name ('-' is standard output)");
  // The command is tested first because operands[3] exists only for decode; encode leaves SIZE at
  // its default.
  if (o.cmd == command::decode && !parse_size(operands[3], o.size))
    return prog::usage_error(
        program,
        prog::is_negative_number(operands[3])
            ? "SIZE cannot be negative ('" + operands[3] + "')"
            : "SIZE must be a whole number from 0 to 2147483647, not '" + operands[3] + "'");
  // Negative, so that it cannot be confused with an exit status, 0 included.
  return -1;
}

}  // namespace quillmarsh::codec
