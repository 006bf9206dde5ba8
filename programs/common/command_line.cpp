/*
 * Turns argv into operands, option callbacks and an exit status. parse_command_line makes one
 * parser pass over the words; each is stored as an operand or looked up in cl.options, whose take
 * callback runs at once, in the order given. Errors travel up as strings, empty meaning success,
 * and the first one ends the pass. Help, version and the operand count are looked at only after a
 * pass without errors, so callbacks may already have had their effect when an exit status comes
 * back.
 */
#include "command_line.h"

#include <charconv>
#include <cstdio>

#include "quillmarsh/decoder.h"

namespace quillmarsh::prog {
namespace {

// The cursor i_ is shared: run moves it word by word, and take moves it once more when a value
// stands in the next word, so run does not see that value as an operand or option. The parser
// keeps references to cl and operands, which must outlive it.
class parser {
 public:
  parser(int argc, char** argv, const command_line& cl, std::vector<std::string>& operands)
      : argc_(argc), argv_(argv), cl_(cl), operands_(operands) {}

  // The usage error, or nothing once every word is taken.
  std::string run() {
    for (i_ = 1; i_ < argc_; ++i_) {
      const std::string_view arg = argv_[i_];
      std::string error;
      // Tested before the "--" prefix below, which would otherwise look up a long option with an
      // empty name. A "--" that take used up as a value does not get here.
      if (arg == "--") {
        if (cl_.rest) return take_rest();
        while (++i_ < argc_) operands_.emplace_back(argv_[i_]);
        break;
      }
      // Operands are picked out before the dash tests: with negative_numbers set, "-5" is an
      // operand even if a short option '5' exists.
      if (arg == "-" || !arg.starts_with('-') || (cl_.negative_numbers && is_negative_number(arg)))
        operands_.emplace_back(arg);
      else if (arg.starts_with("--"))
        error = long_option(arg.substr(2));
      else
        error = short_options(arg.substr(1));
      if (!error.empty()) return error;
    }
    return {};
  }

  bool help = false, version = false;

 private:
  std::string take_rest() {
    // i_ still stands on "--", so the command starts one word later; assign drops whatever rest
    // held before.
    cl_.rest->assign(argv_ + i_ + 1, argv_ + argc_);
    i_ = argc_;
    if (cl_.rest->empty()) return std::string("missing ") + cl_.rest_name + " after '--'";
    return {};
  }

  // A short name of 0 and an empty long name mean "not searched by". Without those guards a search
  // by long name would match the first option that has no short name. The first match wins.
  const option* find(char short_name, std::string_view long_name) const {
    for (const option& o : cl_.options)
      if ((short_name && o.short_name == short_name) ||
          (!long_name.empty() && o.long_name == long_name))
        return &o;
    return nullptr;
  }

  // The value of option `shown`: `inline_value` if it came in the same word,
  // else the next word.
  std::string take(const option& o, const std::string& shown, const std::string* inline_value) {
    // inline_value is a pointer so that "--jobs=" (an empty value, handed on) differs from
    // "--jobs" (no value, so the next word is taken).
    if (!o.takes_value) {
      if (inline_value) return "option '" + shown + "' takes no value";
      return o.take(std::string());
    }
    if (inline_value) return o.take(*inline_value);
    if (i_ + 1 >= argc_) return "option '" + shown + "' needs a value";
    // The next word is taken whatever it looks like: "-j -4" hands over "-4".
    return o.take(argv_[++i_]);
  }

  std::string long_option(std::string_view body) {
    // For "jobs=4", eq is 4, the name "jobs" and the value "4". Without '=' eq is npos, and
    // substr(0, npos) yields the whole body.
    const std::size_t eq = body.find('=');
    const std::string name(body.substr(0, eq));
    const std::string shown = "--" + name;
    const std::string value = eq == std::string_view::npos ? "" : std::string(body.substr(eq + 1));
    const std::string* inline_value = eq == std::string_view::npos ? nullptr : &value;
    if (name == "help" || name == "version") {
      if (inline_value) return "option '" + shown + "' takes no value";
      (name == "help" ? help : version) = true;
      return {};
    }
    const option* o = find(0, name);
    if (!o) return "unknown option '" + shown + "'";
    return take(*o, shown, inline_value);
  }

  // Goes letter by letter until one takes a value: "-fvj4" runs f and v, then hands "4" to j. As
  // the last letter, j would take the next word instead.
  std::string short_options(std::string_view group) {
    for (std::size_t k = 0; k < group.size(); ++k) {
      const std::string shown = std::string("-") + group[k];
      if (group[k] == 'h') {
        help = true;
        continue;
      }
      const option* o = find(group[k], {});
      if (!o) return "unknown option '" + shown + "'";
      if (o->takes_value && k + 1 < group.size()) {
        const std::string value(group.substr(k + 1));
        return take(*o, shown, &value);
      }
      if (std::string error = take(*o, shown, nullptr); !error.empty()) return error;
    }
    return {};
  }

  int argc_;
  char** argv_;
  const command_line& cl_;
  std::vector<std::string>& operands_;
  int i_ = 1;
};

}  // namespace

// The option keeps a reference to target, so target must live until parsing is over.
option flag(char short_name, std::string_view long_name, bool& target) {
  return {short_name, long_name, false, [&target](const std::string&) {
            target = true;
            return std::string();
          }};
}

option flag(char short_name, std::string_view long_name, std::function<void()> action) {
  return {short_name, long_name, false, [action = std::move(action)](const std::string&) {
            action();
            return std::string();
          }};
}

option with_value(char short_name, std::string_view long_name,
                  std::function<std::string(const std::string& value)> take) {
  return {short_name, long_name, true, std::move(take)};
}

int usage_error(const char* program, const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program, message.c_str(),
               program);
  return 2;
}

void report(const char* program, const std::string& what, const std::string& reason) {
  std::fprintf(stderr, "%s: %s: %s\n", program, what.c_str(), reason.c_str());
}

// The size test keeps "-" alone out, as a search from index 1 would find nothing wrong with it.
// "-1.5" is refused because of the point.
bool is_negative_number(std::string_view arg) {
  return arg.size() > 1 && arg[0] == '-' &&
         arg.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

// Numbers too large for 64 bits are caught by ec. One that fits but exceeds max is still stored:
// "2000" with max 1024 returns false and leaves 2000 in value.
bool parse_whole(std::string_view text, std::uint64_t max, std::uint64_t& value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value <= max;
}

bool flush_stdout() {
  return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

int parse_command_line(int argc, char** argv, const command_line& cl,
                       std::vector<std::string>& operands) {
  parser p(argc, argv, cl, operands);
  // Comes before the help test, so "--help" together with an unknown option is still a usage
  // error.
  if (const std::string error = p.run(); !error.empty()) return usage_error(cl.program, error);
  // Asking for help or the version is never an error, whatever else is given.
  if (p.help) {
    std::fputs(cl.help, stdout);
  } else if (p.version) {
    std::printf("%s %s\n", cl.program, QUILLMARSH_VERSION_STRING);
  } else if (operands.size() < cl.min_operands) {
    return usage_error(cl.program, std::string("missing ") + cl.operand_name);
  } else if (operands.size() > cl.max_operands) {
    // Index max_operands is the first operand too many, and exists because size is greater.
    return usage_error(cl.program, "unexpected operand '" + operands[cl.max_operands] + "'");
  } else {
    return -1;
  }
  // Output may sit in the stdio buffer until now, so a full disk may first show up here.
  if (flush_stdout()) return 0;
  report(cl.program, "stdout", "write error");
  return 1;
}

}  // namespace quillmarsh::prog
