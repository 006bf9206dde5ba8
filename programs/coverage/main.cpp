// quillmarsh-coverage: which behaviours of the decoding rules a set of pairs
// exercises.
//
//   quillmarsh-coverage [options] FILE...
//
// Each FILE names a pair as Quillmarsh does (FILE.compressed and
// FILE.uncompressed); the name of either file, or a folder of pairs at any
// depth, does as well. Every pair is decoded by the plain reference decoder, which must
// reproduce its .uncompressed file. Prints, per group of behaviours, how many
// were exercised and which were not (--all: every behaviour with its count).
// Exit status 0 if every behaviour was exercised, 1 if any is missing or a
// pair is unreadable or inconsistent, 2 for a usage error.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "command_line.h"
#include "pair_files.h"
#include "tally.h"

namespace {

constexpr const char* program = "quillmarsh-coverage";

const char* const help =
    "Usage: quillmarsh-coverage [options] FILE...\n"
    "\n"
    "Decodes each pair with the plain reference decoder and tells which\n"
    "behaviours of the decoding rules the pairs exercise together, and which\n"
    "are missing. FILE names a pair as Quillmarsh takes it (FILE.compressed and\n"
    "FILE.uncompressed), or is either file of a pair, or a folder whose pairs\n"
    "are all taken, at any depth.\n"
    "\n"
    "Options:\n"
    "  -a, --all      also list every behaviour with its count\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Exit status: 0 if every behaviour is exercised, 1 if one is missing or a\n"
    "pair cannot be read or does not decode to its .uncompressed file, 2 for a\n"
    "usage error.\n";

}  // namespace

int main(int argc, char** argv) {
  bool all = false;
  std::vector<std::string> args;
  if (const int status = quillmarsh::prog::parse_command_line(
          argc, argv,
          {program, help, {quillmarsh::prog::flag('a', "all", all)}, 1, SIZE_MAX, "FILE"}, args);
      status >= 0)
    return status;

  int status = 0;
  const quillmarsh::prog::found_pairs found = quillmarsh::prog::find_pairs(args);
  for (const auto& [path, why] : found.errors) {
    quillmarsh::prog::report(program, path, why);
    status = 1;
  }

  quillmarsh::reference::tally t;
  std::size_t decoded = 0;
  for (const std::string& base : found.bases) {
    std::string error;
    const auto pair = quillmarsh::prog::load_pair(base, error);
    if (!pair) {
      std::fprintf(stderr, "%s: %s\n", program, error.c_str());
      status = 1;
      continue;
    }
    const auto count = static_cast<std::int32_t>(pair->output.size());
    ++decoded;
    t.on_call(count);
    const auto r = quillmarsh::reference::decompress(pair->stream.bytes(), count, t);
    if (!std::equal(r.out.begin(), r.out.end(), pair->output.data())) {
      quillmarsh::prog::report(program, base + ".compressed",
                               "does not decode to " + base + ".uncompressed");
      status = 1;
    }
  }

  // A tally of nothing would only list every behaviour as missing.
  if (decoded == 0) return 1;

  // One line per group: exercised / all, then what is missing.
  std::vector<std::string> order;
  std::map<std::string, std::pair<std::size_t, std::size_t>> groups;
  std::map<std::string, std::string> missing;
  for (const auto& i : t.items()) {
    if (!groups.count(i.group)) order.push_back(i.group);
    auto& g = groups[i.group];
    ++g.second;
    if (i.count) {
      ++g.first;
    } else {
      missing[i.group] += (missing[i.group].empty() ? "" : " ") + (i.name.empty() ? "-" : i.name);
    }
    if (all)
      std::printf("%-48s %-6s %llu\n", i.group.c_str(), i.name.c_str(),
                  static_cast<unsigned long long>(i.count));
  }
  if (all) std::puts("");
  std::printf("%-48s %s\n", "behaviour", "exercised");
  for (const auto& name : order) {
    const auto [hit, total] = groups[name];
    std::printf("%-48s %zu/%zu%s%s\n", name.c_str(), hit, total,
                missing.count(name) ? "  missing: " : "",
                missing.count(name) ? missing[name].c_str() : "");
  }
  const std::size_t gaps = t.missing();
  if (gaps)
    std::printf("%zu %s not exercised\n", gaps, gaps == 1 ? "behaviour" : "behaviours");
  else
    std::puts("every behaviour exercised");
  if (!quillmarsh::prog::flush_stdout()) {
    quillmarsh::prog::report(program, "standard output", "write error");
    return 1;
  }
  return gaps ? 1 : status;
}
