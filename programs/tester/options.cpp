/*
 * Turns argv into an options struct, refusing what cannot be run before any case starts. The walk
 * over the arguments is left to prog::parse_command_line, which is given a table of handlers; each
 * checks one value, stores it in the struct and returns a message for a bad value or an empty
 * string for a good one. The mode word is looked at only after that walk, so rules that join
 * several options or depend on the mode wait for conflicts. The folder for failing pairs is
 * examined last. Flags such as seen_symbol record that an option was given where its stored value
 * cannot tell.
 */
#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <span>

#include <unistd.h>

#include "command.h"
#include "command_line.h"

namespace quillmarsh::tester {

// The limits and defaults quoted here are written out by hand, so a change to the defaults in
// options, to the 300 cases of --quick or to a range checked by a handler below needs the same
// change in this text.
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
    "      --timeout SECS  how long a case may run, above 0 and at most 1000000\n"
    "                      (default 10)\n"
    "      --memory-limit MIB  the data memory (heap and private writable\n"
    "                      mappings, RLIMIT_DATA) each process of the subject\n"
    "                      may have (default 4096; 0: no limit)\n"
    "      --keep-going    run every case instead of stopping at the first failure\n"
    "      --batch         start the decoder command once and hand it the cases on\n"
    "                      its standard input (see the manual page)\n"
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

// Takes plain decimals only: "10", "0.5" and "5." pass, while "0", ".", "1.2.3" and "1e3" are
// refused. Once the text passes the first test, `value` is written even if the number is then
// refused, so a caller must not use it after false.
bool parse_seconds(const std::string& text, double& value) {
  // strtod would also take signs, leading blanks, exponents, hexadecimal, "inf" and "nan"; letting
  // through only digits and one point keeps these out.
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos ||
      text.find('.') != text.rfind('.') || text == ".")
    return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  // strtod must have used the whole text, so a number read only in part is refused. A long row of
  // digits can overflow to infinity, which fails here too.
  return end == text.c_str() + text.size() && std::isfinite(value) && value > 0 && value <= 1e6;
}

// Besides telling known names from unknown ones, this list is what conflicts goes through to keep
// placeholders out of a --batch command.
constexpr const char* decoder_placeholders[] = {"{stream}", "{count}", "{output}", "{trace}"};
constexpr const char* encoder_placeholders[] = {"{input}", "{output}"};

// The first {name} in the arguments that is not a placeholder of the mode.
std::string unknown_placeholder(const std::vector<std::string>& argv, mode what) {
  // The two arrays differ in length and so in type; making one side a span gives both branches a
  // common type.
  const std::span<const char* const> known =
      what == mode::decoder ? std::span<const char* const>(decoder_placeholders)
                            : encoder_placeholders;
  for (const auto& a : argv) {
    // The search goes on one character after the last brace, not after the closing one, so an
    // inner name is still seen: in "{{count}" the first try gives "{{count}", which is no word,
    // and the second gives "{count}".
    for (std::size_t at = a.find('{'); at != std::string::npos; at = a.find('{', at + 1)) {
      const std::size_t end = a.find('}', at);
      // With no closing brace after this one, none can follow a later opening brace either.
      if (end == std::string::npos) break;
      const std::string name = a.substr(at, end - at + 1);
      // Only lowercase letters and underscores between the braces make a name, so "{}", "{1,3}"
      // and "{ print }" pass as ordinary text of the command, while "{file}" is reported. In
      // "{stream}" the first other character from index 1 is the brace at 7, which is size() - 1.
      const bool word = name.size() > 2 &&
                        name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_", 1) == name.size() - 1;
      if (word && std::find(known.begin(), known.end(), name) == known.end()) return name;
    }
  }
  return {};
}

// Why the folder failing pairs are saved in cannot take them, or nothing.
// Nothing is made yet: a run that saves nothing leaves no folder.
std::string save_problem(const std::string& dir) {
  namespace fs = std::filesystem;
  // A relative name gets its full path first, so that the walk upwards can reach the current
  // folder and those above it.
  fs::path p = fs::absolute(dir);
  std::error_code ec;
  // Climbs to the nearest name that exists: for /work/a/b with only /work there, it stops at
  // /work. symlink_status looks at a link itself, so a dangling link counts as existing and is
  // then refused as not a folder, instead of being passed over. The root is its own parent, which
  // ends the walk.
  while (!fs::exists(fs::symlink_status(p, ec)) && p.has_parent_path() && p != p.parent_path())
    p = p.parent_path();
  if (!fs::is_directory(p, ec)) return p.string() + ": not a folder";
  // Making an entry in a folder needs both write and search permission on it.
  if (::access(p.c_str(), W_OK | X_OK) != 0) return p.string() + ": " + std::strerror(errno);
  return {};
}

// What else the options given rule out, or nothing.
std::string conflicts(const options& o, const std::vector<std::string>& operands, bool seen_symbol,
                      bool seen_jobs, bool seen_case_options) {
  // The first rule broken gives the message, and later tests lean on earlier ones. This block
  // returns in each case, so what follows deals with decoder and encoder only. `operands` no
  // longer holds the mode word.
  if (o.what == mode::pairs) {
    if (!o.command.empty()) return "pairs takes no COMMAND";
    if (!o.library.empty() || seen_symbol) return "--library and --symbol apply to decoder only";
    if (seen_case_options) return "pairs takes only --jobs and --json";
    if (operands.empty()) return "missing PATH";
    return {};
  }
  if (seen_jobs) return "--jobs applies to pairs only";
  if (!operands.empty())
    return "unexpected operand '" + operands[0] + "' (put '--' before COMMAND)";
  if (o.what == mode::encoder && (!o.library.empty() || seen_symbol))
    return "--library and --symbol apply to decoder only";
  // An encoder with a library has been turned away above. From here on a library and a command
  // exclude each other, and the next test makes sure that one of them is there.
  if (!o.library.empty() && !o.command.empty())
    return "give either --library FILE or -- COMMAND, not both";
  if (o.library.empty() && o.command.empty())
    return o.what == mode::decoder ? "missing -- COMMAND or --library FILE" : "missing -- COMMAND";
  if (seen_symbol && o.library.empty()) return "--symbol applies to --library only";
  // With a library the command is empty, so nothing is found here.
  if (const std::string bad = unknown_placeholder(o.command, o.what); !bad.empty())
    return "unknown placeholder '" + bad + "' in COMMAND (" +
           (o.what == mode::decoder ? "a decoder's are {stream}, {count}, {output} and {trace}"
                                    : "an encoder's are {input} and {output}") +
           ")";
  if (o.batch && (o.what != mode::decoder || !o.library.empty()))
    return "--batch applies to a decoder command only";
  // Batch mode returns before the test for {count} below, which would refuse it: such a command
  // must hold no placeholder at all, as each case comes on its standard input.
  if (o.batch) {
    for (const char* p : decoder_placeholders)
      if (uses(o.command, p))
        return std::string("with --batch the cases come on standard input: COMMAND takes no ") + p;
    return {};
  }
  // Standard input and output can stand in for {stream} and {output}, but nothing stands in for
  // {count}.
  if (o.what == mode::decoder && o.library.empty() && !uses(o.command, "{count}"))
    return "the decoder command takes no {count}: it cannot know how many bytes to decode";
  return {};
}

}  // namespace

// On a return of 0 or more, `o` may be partly filled and should not be used. Options that are not
// given keep the defaults `o` came with.
int parse_command_line(int argc, char** argv, options& o) {
  bool cases_given = false, seen_symbol = false, seen_jobs = false, seen_case_options = false;
  // Options of the decoder and encoder modes, which pairs refuses.
  auto case_flag = [&](std::string_view name, bool& target) {
    // The handler keeps references to a field of `o` and to a local of this function, so it must
    // not outlive the call.
    return prog::flag(0, name,
                      [&target, &seen_case_options] { target = seen_case_options = true; });
  };
  auto case_value = [&](std::string_view name, std::function<std::string(const std::string&)> f) {
    // `f` is moved into the handler because the parameter is gone once case_value returns, long
    // before the option is met.
    return prog::with_value(0, name, [f = std::move(f), &seen_case_options](const std::string& v) {
      seen_case_options = true;
      return f(v);
    });
  };
  // --json goes round the two helpers because it suits each mode. --library, --symbol and --jobs
  // do so because conflicts has messages of its own for them.
  const prog::command_line cl{
      .program = program,
      .help = usage_text,
      .options =
          {
              prog::flag(0, "json", o.json),
              case_flag("quick", o.quick),
              case_flag("keep-going", o.keep_going),
              case_flag("batch", o.batch),
              case_flag("no-save", o.no_save),
              case_value("seed",
                         [&o](const std::string& v) -> std::string {
                           std::uint64_t n = 0;
                           if (!prog::parse_whole(v, UINT64_MAX, n))
                             return "--seed takes a whole number from 0 to "
                                    "18446744073709551615, not '" +
                                    v + "'";
                           // The field is optional so that --seed 0 differs from no seed, for
                           // which the caller draws a random one.
                           o.seed = n;
                           return {};
                         }),
              case_value("cases",
                         [&](const std::string& v) -> std::string {
                           std::uint64_t n = 0;
                           if (!prog::parse_whole(v, 100000000, n))
                             return "--cases takes a whole number from 0 to 100000000, not '" + v +
                                    "'";
                           o.cases = static_cast<std::size_t>(n);
                           // Remembered so that --quick does not replace a number given by the
                           // user.
                           cases_given = true;
                           return {};
                         }),
              case_value("timeout",
                         [&o](const std::string& v) -> std::string {
                           if (!parse_seconds(v, o.timeout))
                             return "--timeout takes a number of seconds above 0 and at most "
                                    "1000000, such as 10 or 0.5, not '" +
                                    v + "'";
                           return {};
                         }),
              case_value("memory-limit",
                         [&o](const std::string& v) -> std::string {
                           // The upper limit is 2^30 MiB. The caller shifts it left by 20 bits to
                           // get bytes, and 2^50 still fits a signed 64-bit number.
                           if (!prog::parse_whole(v, std::uint64_t{1} << 30, o.memory_limit_mib))
                             return "--memory-limit takes a whole number of MiB from 0 (no "
                                    "limit) to 1073741824, not '" +
                                    v + "'";
                           return {};
                         }),
              case_value("save",
                         [&o](const std::string& v) -> std::string {
                           if (v.empty()) return "--save needs a folder";
                           o.save = v;
                           return {};
                         }),
              case_value("pairs",
                         [&o](const std::string& v) {
                           // Repeated options add up here, while a repeated --save or --library
                           // keeps the last value.
                           o.paths.push_back(v);
                           return std::string();
                         }),
              prog::with_value(0, "library",
                               [&o](const std::string& v) {
                                 o.library = v;
                                 return std::string();
                               }),
              prog::with_value(0, "symbol",
                               [&](const std::string& v) {
                                 o.symbol = v;
                                 // The symbol has a default, so its value alone cannot show that
                                 // the option was used, even when the user names the default.
                                 seen_symbol = true;
                                 return std::string();
                               }),
              prog::with_value('j', "jobs",
                               [&](const std::string& v) -> std::string {
                                 std::uint64_t n = 0;
                                 // 0 is refused because o.jobs uses it to mean one job per
                                 // processor.
                                 if (!prog::parse_whole(v, 1024, n) || n == 0)
                                   return "--jobs takes a whole number from 1 to 1024, not '" + v +
                                          "'";
                                 o.jobs = static_cast<unsigned>(n);
                                 seen_jobs = true;
                                 return {};
                               }),
          },
      .rest = &o.command};
  std::vector<std::string> operands;
  if (const int status = prog::parse_command_line(argc, argv, cl, operands); status >= 0)
    return status;

  if (operands.empty())
    return prog::usage_error(program, "missing command (decoder, encoder or pairs)");
  // A copy, since erasing the first operand would leave a reference to it pointing at something
  // else.
  const std::string what = operands.front();
  operands.erase(operands.begin());
  if (what == "decoder")
    o.what = mode::decoder;
  else if (what == "encoder")
    o.what = mode::encoder;
  else if (what == "pairs")
    o.what = mode::pairs;
  else
    return prog::usage_error(program, "unknown command '" + what + "' (decoder, encoder or pairs)");
  // Done after the walk and not in the handler, so "--quick --cases 50" and "--cases 50 --quick"
  // both run 50.
  if (o.quick && !cases_given) o.cases = 300;
  if (const std::string error = conflicts(o, operands, seen_symbol, seen_jobs, seen_case_options);
      !error.empty())
    return prog::usage_error(program, error);
  // --pairs fills the same list, but conflicts has refused it in this mode, so nothing is lost by
  // the assignment.
  if (o.what == mode::pairs) o.paths = operands;
  // A folder that cannot be used is reported now, not after a long run has found a failure to
  // save.
  if (o.what != mode::pairs && !o.no_save)
    if (const std::string problem = save_problem(o.save); !problem.empty())
      return prog::usage_error(
          program, "--save " + o.save + ": cannot save failing pairs there: " + problem);
  return -1;
}

}  // namespace quillmarsh::tester
