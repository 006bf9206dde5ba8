// The programs as a user meets them: every installed program has a manual
// page that renders, and every program but Quillmarsh (whose command line is
// fixed) follows the conventions of its neighbours, with a --help that lists
// the options its page does. The installed set is read from an installed
// copy of this build, so that a new program is checked without being named
// here; the developer tools, never installed, are added by name.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "process.h"
#include "quillmarsh/decoder.h"

namespace {

namespace fs = std::filesystem;
using quillmarsh::test::run;

const fs::path installed = QUILLMARSH_INSTALLED;
const char* const man = "/usr/bin/man";

struct program {
  std::string name, path;
  bool is_installed;
};

std::vector<program> programs() {
  std::vector<program> all;
  for (const auto& e : fs::directory_iterator(installed / "bin"))
    if (e.is_regular_file() && ::access(e.path().c_str(), X_OK) == 0)
      all.push_back({e.path().filename().string(), e.path().string(), true});
  std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.name < b.name; });
  for (const std::string path : {QUILLMARSH_CONFORMANCE_EXE, QUILLMARSH_PICTURE_EXE})
    all.push_back({fs::path(path).filename().string(), path, false});
  return all;
}

// Its command line is fixed to the letter, and has no options.
bool fixed(const program& p) {
  return p.name == "Quillmarsh";
}

fs::path page_of(const program& p) {
  return installed / "share/man/man1" / (p.name + ".1");
}

// The options a list of them names: every line that starts, after its
// indent, with an option ("  -f, --force  ...", "       --version"), each
// option of the line up to its argument.
std::set<std::string> listed_options(const std::string& text) {
  static const std::regex option("^(--?[A-Za-z][A-Za-z0-9-]*)");
  std::set<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == 0 || indent == std::string::npos) continue;
    std::string rest = line.substr(indent);
    for (std::smatch m; std::regex_search(rest, m, option);) {
      found.insert(m[1]);
      rest = m.suffix();
      if (!rest.starts_with(", ")) break;
      rest.erase(0, 2);
    }
  }
  return found;
}

// A section of a rendered page: its heading, which stands at the start of a
// line, and what follows up to the next such line.
std::string section(const std::string& page, const std::string& heading) {
  const std::size_t start = page.find("\n" + heading + "\n");
  if (start == std::string::npos) return "";
  std::size_t end = start + heading.size() + 1;
  while ((end = page.find('\n', end + 1)) != std::string::npos)
    if (end + 1 < page.size() && page[end + 1] != ' ' && page[end + 1] != '\n') break;
  return page.substr(start + 1, end == std::string::npos ? end : end - start);
}

TEST(Programs, FollowTheCommandLineConventions) {
  for (const auto& p : programs()) {
    if (fixed(p)) continue;
    SCOPED_TRACE(p.name);
    const auto help = run({p.path, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out, "");
    EXPECT_EQ(help.err, "");
    const auto short_help = run({p.path, "-h"});
    EXPECT_EQ(short_help.status, 0);
    EXPECT_EQ(short_help.out, help.out);

    const auto version = run({p.path, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, p.name + " " + QUILLMARSH_VERSION_STRING + "\n");
    EXPECT_EQ(version.err, "");

    for (const std::string unknown : {"--no-such-option", "-Z"}) {
      const auto r = run({p.path, unknown, "operand"});
      EXPECT_EQ(r.status, 2) << unknown;
      EXPECT_EQ(r.out, "") << unknown;
      EXPECT_TRUE(r.err.starts_with(p.name + ": ")) << unknown << ": " << r.err;
      EXPECT_TRUE(r.err.find("--help") != std::string::npos ||
                  r.err.find("Usage") != std::string::npos)
          << unknown << ": " << r.err;
    }
  }
  // An option is never taken for the name of a file to write.
  EXPECT_FALSE(fs::exists("--help"));
  EXPECT_FALSE(fs::exists("-h"));
}

TEST(Programs, EveryInstalledProgramHasAManualPage) {
  if (::access(man, X_OK) != 0) GTEST_SKIP() << "no " << man << " to render the pages with";
  std::size_t pages = 0;
  for (const auto& p : programs()) {
    if (!p.is_installed) continue;
    SCOPED_TRACE(p.name);
    ASSERT_TRUE(fs::exists(page_of(p))) << page_of(p);
    const auto r = run({man, "-l", page_of(p).string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const std::string heading :
         {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "FILES", "EXAMPLES"})
      EXPECT_NE(section(r.out, heading), "") << heading;
    ++pages;
  }
  EXPECT_GE(pages, 3u);
}

TEST(Programs, HelpAndManualPageListTheSameOptions) {
  if (::access(man, X_OK) != 0) GTEST_SKIP() << "no " << man << " to render the pages with";
  for (const auto& p : programs()) {
    if (!p.is_installed || fixed(p)) continue;
    SCOPED_TRACE(p.name);
    const auto page = run({man, "-l", page_of(p).string()});
    const auto from_page = listed_options(section(page.out, "OPTIONS"));
    EXPECT_TRUE(from_page.contains("--help") && from_page.contains("--version"));
    EXPECT_EQ(listed_options(run({p.path, "--help"}).out), from_page);
  }
}

// Quillmarsh's messages are its interface: its page must show each of them.
TEST(Programs, QuillmarshPageShowsItsMessages) {
  if (::access(man, X_OK) != 0) GTEST_SKIP() << "no " << man << " to render the pages with";
  const auto page = run({man, "-l", (installed / "share/man/man1/Quillmarsh.1").string()}).out;
  for (const std::string message :
       {"Read 5 bytes from [examples/reference.compressed]", "Success! No mismatches.",
        "****FAIL**** mismatch on byte 4", "byte 4: decomp[0B]->real[0C]",
        "ERROR: Can't open file [PATH] for reading.", "ERR: Only read N of M bytes from [PATH]",
        "ERR: Can't read N bytes from [PATH]: more than 2147483647", "ERR: Not enough memory"})
    EXPECT_NE(page.find(message), std::string::npos) << message;
}

}  // namespace
