#include "options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "command.h"

namespace quillmarsh::tester {

const char* const usage_text =
    "Usage: quillmarsh-test decoder [OPTIONS] -- COMMAND [ARG...]\n"
    "       quillmarsh-test decoder [OPTIONS] --library FILE [--symbol NAME]\n"
    "       quillmarsh-test encoder [OPTIONS] -- COMMAND [ARG...]\n"
    "       quillmarsh-test pairs [OPTIONS] PATH...\n"
    "\n"
    "Tests a decoder or an encoder of Quillmarsh streams against this one: the\n"
    "shipped conformance pairs, the reference rows of the decoding rules, then\n"
    "generated cases. A failing case is shrunk, saved as a pair and explained.\n"
    "'pairs' checks the pairs at or under each PATH with this decoder.\n"
    "\n"
    "In the ARGs of a decoder, {stream} is the path of a stream, {count} the\n"
    "number of bytes to decode and {output} the path to write exactly that many\n"
    "bytes to; in those of an encoder, {input} is the file to encode and\n"
    "{output} the path to write its stream to. Without {stream} or {input} the\n"
    "command reads it on standard input; without {output} its standard output is\n"
    "taken. COMMAND is run directly, never through a shell.\n"
    "\n"
    "A library exports void NAME(const unsigned char *src, unsigned char *dst,\n"
    "int count) with C linkage and is called in a child process, with src\n"
    "padded with zero bytes to 2 + 7 x count positions and dst exactly count\n"
    "bytes, both between unreadable pages.\n"
    "\n"
    "Options of decoder and encoder:\n"
    "      --seed N        make the generated cases from seed N (default: a new\n"
    "                      seed, printed)\n"
    "      --cases N       how many cases to generate (default 1000)\n"
    "      --quick         the shipped pairs, the reference rows and 300 generated\n"
    "                      cases with counts below 8 KiB and up to 65537\n"
    "      --pairs PATH    test with the pairs at or under PATH instead of the\n"
    "                      built-in and generated cases (may be repeated)\n"
    "      --timeout SECS  how long a case may run (default 10)\n"
    "      --keep-going    run every case instead of stopping at the first failure\n"
    "      --save DIR      save failing pairs in DIR (default quillmarsh-failures)\n"
    "      --no-save       save nothing\n"
    "      --library FILE  decoder: call the function NAME of this shared library\n"
    "      --symbol NAME   the function's name (default decompress)\n"
    "Options of pairs:\n"
    "  -j, --jobs N        check N pairs at a time (default: one per processor)\n"
    "Options of all:\n"
    "      --json          print the results as JSON\n"
    "  -h, --help          show this help and exit\n"
    "      --version       show the version and exit\n"
    "\n"
    "Exit status: 0 when every case or pair passed, 1 when one failed or the\n"
    "decoder or encoder could not be run, 2 for a usage error.\n";

namespace {

bool parse_whole(const std::string& text, std::uint64_t max, std::uint64_t& value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value <= max;
}

bool parse_seconds(const std::string& text, double& value) {
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos ||
      text.find('.') != text.rfind('.') || text == ".")
    return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && std::isfinite(value) && value > 0 && value <= 1e6;
}

}  // namespace

std::optional<options> parse_command_line(int argc, char** argv, std::string& error) {
  options o;
  bool help = false, version = false, have_mode = false, cases_given = false;
  bool seen_symbol = false, seen_jobs = false, seen_case_options = false;
  std::vector<std::string> operands;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      o.command.assign(argv + i + 1, argv + argc);
      if (o.command.empty()) {
        error = "missing COMMAND after '--'";
        return std::nullopt;
      }
      break;
    }
    if (arg.empty() || arg[0] != '-' || arg == "-") {
      if (!have_mode) {
        have_mode = true;
        if (arg == "decoder") {
          o.what = mode::decoder;
        } else if (arg == "encoder") {
          o.what = mode::encoder;
        } else if (arg == "pairs") {
          o.what = mode::pairs;
        } else {
          error = "unknown command '" + arg + "' (decoder, encoder or pairs)";
          return std::nullopt;
        }
      } else {
        operands.push_back(arg);
      }
      continue;
    }
    // --name=value or --name value
    std::string name = arg, value;
    bool inline_value = false;
    if (arg.starts_with("--") && arg.find('=') != std::string::npos) {
      name = arg.substr(0, arg.find('='));
      value = arg.substr(arg.find('=') + 1);
      inline_value = true;
    }
    auto take = [&]() -> bool {
      if (inline_value) return true;
      if (i + 1 >= argc) {
        error = "option '" + name + "' needs a value";
        return false;
      }
      value = argv[++i];
      return true;
    };
    auto flag = [&]() -> bool {
      if (inline_value) error = "option '" + name + "' takes no value";
      return !inline_value;
    };
    std::uint64_t number = 0;
    if (name == "-h" || name == "--help") {
      if (!flag()) return std::nullopt;
      help = true;
    } else if (name == "--version") {
      if (!flag()) return std::nullopt;
      version = true;
    } else if (name == "--json") {
      if (!flag()) return std::nullopt;
      o.json = true;
    } else if (name == "--quick") {
      if (!flag()) return std::nullopt;
      o.quick = seen_case_options = true;
    } else if (name == "--keep-going") {
      if (!flag()) return std::nullopt;
      o.keep_going = seen_case_options = true;
    } else if (name == "--no-save") {
      if (!flag()) return std::nullopt;
      o.no_save = seen_case_options = true;
    } else if (name == "--seed") {
      if (!take()) return std::nullopt;
      if (!parse_whole(value, UINT64_MAX, number)) {
        error = "--seed takes a whole number from 0 to 18446744073709551615, not '" + value + "'";
        return std::nullopt;
      }
      o.seed = number;
      seen_case_options = true;
    } else if (name == "--cases") {
      if (!take()) return std::nullopt;
      if (!parse_whole(value, 100000000, number)) {
        error = "--cases takes a whole number from 0 to 100000000, not '" + value + "'";
        return std::nullopt;
      }
      o.cases = static_cast<std::size_t>(number);
      cases_given = seen_case_options = true;
    } else if (name == "--timeout") {
      if (!take()) return std::nullopt;
      if (!parse_seconds(value, o.timeout)) {
        error =
            "--timeout takes a number of seconds above 0, such as 10 or 0.5, not '" + value + "'";
        return std::nullopt;
      }
      seen_case_options = true;
    } else if (name == "--save") {
      if (!take()) return std::nullopt;
      if (value.empty()) {
        error = "--save needs a folder";
        return std::nullopt;
      }
      o.save = value;
      seen_case_options = true;
    } else if (name == "--pairs") {
      if (!take()) return std::nullopt;
      o.paths.push_back(value);
      seen_case_options = true;
    } else if (name == "--library") {
      if (!take()) return std::nullopt;
      o.library = value;
    } else if (name == "--symbol") {
      if (!take()) return std::nullopt;
      o.symbol = value;
      seen_symbol = true;
    } else if (name == "-j" || name == "--jobs") {
      if (!take()) return std::nullopt;
      if (!parse_whole(value, 1024, number) || number == 0) {
        error = "--jobs takes a whole number from 1 to 1024, not '" + value + "'";
        return std::nullopt;
      }
      o.jobs = static_cast<unsigned>(number);
      seen_jobs = true;
    } else {
      error = "unknown option '" + name + "'";
      return std::nullopt;
    }
  }

  if (help || version) {
    o.what = help ? mode::help : mode::version;
    return o;
  }
  if (!have_mode) {
    error = "missing command (decoder, encoder or pairs)";
    return std::nullopt;
  }
  if (o.quick && !cases_given) o.cases = 300;
  if (o.what == mode::pairs) {
    if (!o.command.empty()) {
      error = "pairs takes no COMMAND";
    } else if (!o.library.empty() || seen_symbol) {
      error = "--library and --symbol apply to decoder only";
    } else if (seen_case_options) {
      error = "pairs takes only --jobs and --json";
    } else if (operands.empty()) {
      error = "missing PATH";
    } else {
      o.paths = operands;
    }
  } else if (seen_jobs) {
    error = "--jobs applies to pairs only";
  } else if (!operands.empty()) {
    error = "unexpected operand '" + operands[0] + "' (put '--' before COMMAND)";
  } else if (o.what == mode::encoder && (!o.library.empty() || seen_symbol)) {
    error = "--library and --symbol apply to decoder only";
  } else if (!o.library.empty() && !o.command.empty()) {
    error = "give either --library FILE or -- COMMAND, not both";
  } else if (o.library.empty() && o.command.empty()) {
    error = o.what == mode::decoder ? "missing -- COMMAND or --library FILE" : "missing -- COMMAND";
  } else if (seen_symbol && o.library.empty()) {
    error = "--symbol applies to --library only";
  } else if (o.what == mode::decoder && o.library.empty() && !uses(o.command, "{count}")) {
    error = "the decoder command takes no {count}: it cannot know how many bytes to decode";
  }
  if (!error.empty()) return std::nullopt;
  return o;
}

}  // namespace quillmarsh::tester
