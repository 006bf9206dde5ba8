// Runs the built quillmarsh-test on the example broken decoder, one build per
// fault, as a command and as a library: each fault must be caught as what it
// is, its saved pair must pass Quillmarsh and fail the decoder again, and the
// unbroken decoder must pass. Then the other forms, the command line and the
// handling of commands that misbehave.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "process.h"
#include "quillmarsh/encoder.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using quillmarsh::test::read_file;
using quillmarsh::test::run;
using quillmarsh::test::run_result;
using quillmarsh::test::scratch_dir;
using bytes = std::vector<std::uint8_t>;
using args = std::vector<std::string>;

const std::string tester = QUILLMARSH_TEST_EXE;
const std::string broken_dir = QUILLMARSH_BROKEN_DIR;

std::string command_of(const std::string& fault) {
  return broken_dir + "/broken-decoder-" + fault;
}
std::string library_of(const std::string& fault) {
  return broken_dir + "/libbroken-decoder-" + fault + QUILLMARSH_MODULE_SUFFIX;
}

args cat(args a, const args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A program built here as a command, with a cross build's emulator in front.
args program(const std::string& path) {
  return quillmarsh::test::command_for(path);
}

args decoder_args(const std::string& fault, bool library) {
  if (library) return {"--library", library_of(fault)};
  return cat(cat({"--"}, program(command_of(fault))), {"{stream}", "{count}", "{output}"});
}

run_result run_tester(args a) {
  a.insert(a.begin(), tester);
  return run(a);
}

// The base path after "saved as ", up to ".compressed".
std::string saved_base(const std::string& out) {
  const std::smatch m = [&] {
    std::smatch x;
    std::regex_search(out, x, std::regex("saved as (.*)\\.compressed and"));
    return x;
  }();
  return m.size() > 1 ? m[1].str() : "";
}

struct fault_row {
  std::string fault;
  bool library;
  std::string kind;  // what the first failure line must say; empty: it must pass
};

void PrintTo(const fault_row& r, std::ostream* os) {
  *os << r.fault << (r.library ? " library" : " command");
}

// Faults that only one form can see pass the other: the command's own
// loading hides an over-read or an unwritten byte, it calls the decoder only
// once, and a library is given zeros past the stream.
const fault_row fault_rows[] = {
    {"none", false, ""},
    {"none", true, ""},
    {"table", false, "wrong-output"},
    {"table", true, "wrong-output"},
    {"context", false, "wrong-output"},
    {"context", true, "wrong-output"},
    {"load", false, "wrong-output"},
    {"load", true, "wrong-output"},
    {"earlier", false, "wrong-output"},
    {"earlier", true, "wrong-output"},
    {"flip", false, "wrong-output"},
    {"flip", true, "wrong-output"},
    {"past_end", false, "wrong-output"},
    {"past_end", true, ""},
    {"overread", false, ""},
    {"overread", true, "read-past-end"},
    {"overwrite", false, "wrong-size"},
    {"overwrite", true, "write-after-dst"},
    {"crash", false, "crash"},
    {"crash", true, "crash"},
    {"hang", false, "hang"},
    {"hang", true, "hang"},
    {"unwritten", false, ""},
    {"unwritten", true, "unwritten"},
    {"static", false, ""},
    {"static", true, "differs-between-calls"},
};

class BrokenDecoder : public testing::TestWithParam<fault_row> {};

TEST_P(BrokenDecoder, IsCaughtShrunkSavedAndReplayed) {
  const fault_row& row = GetParam();
  // Under an emulator every case of a command starts the emulator again, and
  // shrinking runs thousands: the command form keeps a passing and a failing
  // row there, the library form (one emulated process) all of them.
  if (quillmarsh::test::emulated() && !row.library && row.fault != "none" && row.fault != "table")
    GTEST_SKIP() << "too slow under emulation";
  const scratch_dir dir;
  const std::string save = dir / "failures";
  // A hang costs a whole time limit each time it is seen: keep that short.
  const std::string timeout = row.kind == "hang" ? "0.5" : "10";
  const args base = {"decoder", "--quick", "--seed", "5", "--timeout", timeout, "--save", save};
  const run_result r = run_tester(cat(base, decoder_args(row.fault, row.library)));
  if (row.kind.empty()) {
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with(
        "311 cases passed: 4 shipped pairs, 7 reference rows, 300 generated (seed 5)\n"))
        << r.out;
    EXPECT_FALSE(fs::exists(save));
    return;
  }
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("\n  " + row.kind + ": "), std::string::npos) << r.out;
  const std::string saved = saved_base(r.out);
  ASSERT_FALSE(saved.empty()) << r.out;

  // The pair is right, and small: tens of bytes at most for these faults.
  const auto good = run({QUILLMARSH_EXE, saved});
  EXPECT_EQ(good.status, 0);
  EXPECT_TRUE(good.out.ends_with("Success! No mismatches.\n")) << good.out;
  EXPECT_LE(read_file(saved + ".compressed").size(), 64u) << r.out;

  // The decoder fails it again, the same way.
  const run_result again =
      run_tester(cat({"decoder", "--pairs", saved, "--timeout", timeout, "--no-save"},
                     decoder_args(row.fault, row.library)));
  EXPECT_EQ(again.status, 1) << again.out;
  EXPECT_NE(again.out.find("\n  " + row.kind + ": "), std::string::npos) << again.out;
}

INSTANTIATE_TEST_SUITE_P(Faults, BrokenDecoder, testing::ValuesIn(fault_rows),
                         [](const testing::TestParamInfo<fault_row>& row) {
                           return row.param.fault + (row.param.library ? "_library" : "_command");
                         });

// What a person reads for a wrong table entry: where the output first goes
// wrong, the decision there, and the entry that explains the output.
TEST(Report, NamesTheWrongTableEntry) {
  const scratch_dir dir;
  const run_result r = run_tester(cat({"decoder", "--quick", "--seed", "1", "--save", dir / "f"},
                                      decoder_args("table", false)));
  ASSERT_EQ(r.status, 1);
  for (const char* line :
       {"first wrong bit: byte ", "the decision there, as the rules take it:\n  context ",
        "\n  row ", ": prob 0x", "\n  mps ", "\n  top 0x", "the context moves to row ",
        "with this one change of the evolution table:\n  row 8: after an LPS row 22, not 21 (first "
        "used by the case's ",
        "case 2 failed after 1 case passed (seed 1)\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;

  // A rule fault is not blamed on the table.
  const run_result rule = run_tester(
      cat({"decoder", "--quick", "--seed", "1", "--no-save"}, decoder_args("flip", true)));
  EXPECT_NE(rule.out.find("no single change of the evolution table"), std::string::npos)
      << rule.out;
}

// The JSON form holds the same results and is valid JSON.
TEST(Report, Json) {
  const scratch_dir dir;
  const run_result r = run_tester(
      cat({"decoder", "--json", "--quick", "--seed", "1", "--save", dir / "odd \"name\"\\"},
          decoder_args("table", true)));
  ASSERT_EQ(r.status, 1) << r.err;
  for (const char* part :
       {"{\"mode\":\"decoder\",\"result\":\"fail\",\"seed\":1,", "\"failure\":\"wrong-output\"",
        "\"table_changes\":[{\"row\":8,\"field\":\"next_lps\",\"value\":22,\"table\":21}]",
        "odd \\\"name\\\"\\\\/wrong-output"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  if (::access("/usr/bin/python3", X_OK) == 0) {
    quillmarsh::test::run_options o;
    o.input = r.out;
    const run_result check =
        run({"/usr/bin/python3", "-c", "import json,sys; json.load(sys.stdin)"}, o);
    EXPECT_EQ(check.status, 0) << check.err;
  }
}

// --keep-going: every case runs, each failure is listed, the first of each
// kind shrunk and saved.
TEST(Report, KeepGoing) {
  const scratch_dir dir;
  const run_result r = run_tester(
      cat({"decoder", "--keep-going", "--cases", "20", "--seed", "3", "--save", dir / "f"},
          decoder_args("earlier", true)));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("cases of 31 failed (seed 3)\n"), std::string::npos) << r.out;
  std::size_t saved = 0;
  for (const auto& e : fs::directory_iterator(dir / "f"))
    saved += e.path().extension() == ".compressed";
  EXPECT_EQ(saved, 1u);
}

// The unbroken decoder passes the full default run, the case of several
// hundred thousand bytes included.
TEST(Tester, DefaultRunPasses) {
  const run_result r = run_tester(cat({"decoder", "--seed", "11"}, decoder_args("none", true)));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(
      r.out.ends_with("1011 cases passed: 4 shipped pairs, 7 reference rows, 1000 generated "
                      "(seed 11)\n"))
      << r.out;
  EXPECT_TRUE(r.err.empty()) << r.err;
}

// Standard input and output in place of {stream} and {output}; arguments
// with spaces and quotes reach the command as they are.
TEST(Command, StandardInputAndOutputAndOddPaths) {
  const scratch_dir dir;
  const std::string odd = dir / "a 'decoder' $HOME";
  fs::create_directories(odd);
  fs::copy_file(command_of("none"), odd + "/dec");
  const run_result r =
      run_tester(cat(cat({"decoder", "--cases", "30", "--"}, program(odd + "/dec")),
                     {"/dev/stdin", "{count}", "/dev/stdout"}));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// A command's failures as what they are, with what it printed.
TEST(Command, Misbehaving) {
  const scratch_dir dir;
  struct row {
    std::string name;
    args command;
    std::string expected;  // in the output
  };
  const row rows[] = {
      {"exit status",
       {"/bin/sh", "-c", "echo 'cannot decode' >&2; exit 3", "sh", "{count}"},
       "  exit-status: exited with status 3\n  what the decoder printed:\n  | cannot decode\n"},
      {"too much on standard output",
       {"/bin/sh", "-c", "yes", "sh", "{count}"},
       "wrong-size: wrote more than 0 bytes to standard output"},
      {"no output file",
       {"/bin/sh", "-c", "true", "sh", "{count}", "{output}"},
       "no-output: did not write {output}"},
      {"a file without end",
       {"/bin/sh", "-c", "yes > \"$1\"", "sh", "{output}", "{count}"},
       "wrong-size: wrote more than 67108864 bytes to {output} (stopped)"},
      {"a file without end, alone",
       {"/bin/sh", "-c", "exec yes > \"$1\"", "sh", "{output}", "{count}"},
       "wrong-size: wrote more than 67108864 bytes to a file (stopped)"},
      {"killed", {"/bin/sh", "-c", "kill -TERM $$", "sh", "{count}"}, "crash: crashed (SIGTERM)"},
  };
  for (const auto& c : rows) {
    SCOPED_TRACE(c.name);
    const run_result r = run_tester(cat({"decoder", "--no-save", "--cases", "0", "--"}, c.command));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
  }
  const run_result missing = run_tester({"decoder", "--", dir / "missing", "{count}"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "quillmarsh-test: " + dir / "missing" + ": cannot run: No such file or directory\n");
  EXPECT_TRUE(missing.out.empty());
}

bool gone(pid_t pid) {
  // A killed process may linger as a zombie until its new parent reaps it.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  return text.empty() || text.find(") Z ") != std::string::npos;
}

// A command that leaves processes behind, or hangs with them: they go with
// it, and nothing of them keeps a case waiting.
TEST(Command, ProcessesItStartsGoWithIt) {
  const scratch_dir dir;
  const std::string pids = dir / "pids";
  const std::string script = "sleep 60 & echo $! >> '" + pids + "'; exec \"$@\"";
  const run_result r =
      run_tester(cat(cat({"decoder", "--cases", "3", "--", "/bin/sh", "-c", script, "sh"},
                         program(command_of("none"))),
                     {"{stream}", "{count}", "{output}"}));
  EXPECT_EQ(r.status, 0) << r.out << r.err;

  const std::string hang = "sleep 60 & echo $! >> '" + pids + "'; wait";
  const run_result h = run_tester(
      {"decoder", "--no-save", "--timeout", "0.3", "--", "/bin/sh", "-c", hang, "sh", "{count}"});
  EXPECT_EQ(h.status, 1);
  EXPECT_NE(h.out.find("hang: still running after 0.3 s (stopped)"), std::string::npos) << h.out;

  std::ifstream in(pids);
  std::size_t n = 0;
  for (pid_t pid; in >> pid; ++n) {
    // Killed processes go at once; the limit only ends a failing run.
    for (int i = 0; i < 3000 && !gone(pid); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(gone(pid)) << pid;
  }
  EXPECT_GE(n, 4u);
}

// Interrupted, it stops its command and removes its scratch folder.
TEST(Command, InterruptionCleansUp) {
  const scratch_dir dir;
  const std::string tmp = dir / "tmp";
  fs::create_directories(tmp);
  quillmarsh::test::run_options o;
  // Once its scratch folder exists, the command is running or about to.
  o.while_running = [&tmp](pid_t pid) {
    for (int i = 0; i < 3000 && fs::is_empty(tmp); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid, SIGTERM);
  };
  const run_result r = run(cat(cat({"/usr/bin/env", "TMPDIR=" + tmp}, program(tester)),
                               {"decoder", "--", "/bin/sh", "-c", "sleep 60", "sh", "{count}"}),
                           o);
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_TRUE(fs::is_empty(tmp));
  EXPECT_NE(r.err.find("quillmarsh-test: interrupted (seed "), std::string::npos) << r.err;
}

TEST(Library, CannotBeLoaded) {
  const scratch_dir dir;
  const run_result missing = run_tester({"decoder", "--library", dir / "none.so"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("quillmarsh-test: " + dir / "none.so" + ": cannot load: "),
            std::string::npos)
      << missing.err;
  const run_result symbol =
      run_tester({"decoder", "--library", library_of("none"), "--symbol", "decode"});
  EXPECT_EQ(symbol.status, 1);
  EXPECT_EQ(symbol.err, "quillmarsh-test: " + library_of("none") + ": no function decode in it\n");
}

// An encoder by command: ours passes with its sizes against ours; one that
// drops its last stream byte is caught, and the saved pair holds its stream.
TEST(Encoder, ByCommand) {
  if (quillmarsh::test::emulated()) GTEST_SKIP() << "too slow under emulation";
  const scratch_dir dir;
  const run_result good = run_tester(
      cat(cat({"encoder", "--quick", "--seed", "2", "--"}, program(QUILLMARSH_CODEC_EXE)),
          {"encode", "{input}", "{output}"}));
  EXPECT_EQ(good.status, 0) << good.out << good.err;
  EXPECT_NE(good.out.find("streams of the cases that passed: "), std::string::npos) << good.out;
  EXPECT_NE(good.out.find("(100.00% of ours)"), std::string::npos) << good.out;

  const std::string script = quillmarsh::test::shell_command_for(QUILLMARSH_CODEC_EXE) +
                             " encode - - < \"$1\" | head -c -1";
  const run_result bad = run_tester({"encoder", "--quick", "--seed", "2", "--save", dir / "f", "--",
                                     "/bin/sh", "-c", script, "sh", "{input}"});
  ASSERT_EQ(bad.status, 1) << bad.out << bad.err;
  EXPECT_NE(bad.out.find("  wrong-output: its stream decodes wrongly: byte "), std::string::npos)
      << bad.out;
  const std::string saved = saved_base(bad.out);
  ASSERT_FALSE(saved.empty()) << bad.out;
  EXPECT_EQ(run({QUILLMARSH_EXE, saved}).status, 0);
  const bytes input = read_file(saved + ".uncompressed");
  EXPECT_LE(input.size(), 4u);
  bytes theirs = quillmarsh::compress(input);
  theirs.pop_back();
  EXPECT_EQ(read_file(saved + ".encoded"), theirs);
}

// Pairs: good ones, a wrong one deep in a folder, an unreadable one; given
// as folders, base names and file names.
TEST(Pairs, FindsChecksAndSummarises) {
  const scratch_dir dir;
  const bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const bytes stream = quillmarsh::compress(data);
  dir.write("set/a.compressed", stream);
  dir.write("set/a.uncompressed", data);
  dir.write("set/deep/er/b.compressed", stream);
  bytes wrong = data;
  wrong[6] = 0x70;
  dir.write("set/deep/er/b.uncompressed", wrong);
  dir.write("set/lonely.compressed", stream);
  dir.write("set/c.compressed", stream);
  ASSERT_EQ(mkfifo((dir / "set/c.uncompressed").c_str(), 0644), 0);
  dir.write("one pair.compressed", stream);
  dir.write("one pair.uncompressed", data);

  const run_result r =
      run_tester({"pairs", "--jobs", "3", dir / "set", dir / "one pair.uncompressed"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "FAIL " + dir / "set/deep/er/b" + ": byte 6 is 07, expected 70\n" +
                       "4 pairs: 2 passed, 1 failed, 1 unreadable\n");
  EXPECT_EQ(r.err, "quillmarsh-test: " + dir / "set/c.uncompressed" + ": not a regular file\n");

  const run_result good = run_tester({"pairs", dir / "set/a", dir / "one pair"});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.out, "2 pairs: 2 passed, 0 failed\n");

  const run_result conformance =
      run_tester({"pairs", std::string(QUILLMARSH_SOURCE_DIR) + "/examples/conformance"});
  EXPECT_EQ(conformance.status, 0);
  EXPECT_EQ(conformance.out, "4 pairs: 4 passed, 0 failed\n");

  const run_result none = run_tester({"pairs", dir / "nothing here"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "quillmarsh-test: " + dir / "nothing here" + ": no such pair or folder\n");

  fs::create_directory(dir / "empty");
  const run_result empty = run_tester({"pairs", dir / "empty"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "quillmarsh-test: " + dir / "empty" +
                           ": no pairs (no X.uncompressed with an X.compressed beside it) in "
                           "this folder\n");
}

TEST(CommandLine, UsageErrorsAndHelp) {
  const std::pair<args, std::string> errors[] = {
      {{}, "missing command (decoder, encoder or pairs)"},
      {{"decode"}, "unknown command 'decode' (decoder, encoder or pairs)"},
      {{"decoder"}, "missing -- COMMAND or --library FILE"},
      {{"decoder", "--bogus", "--", "x", "{count}"}, "unknown option '--bogus'"},
      {{"decoder", "x", "{count}"}, "unexpected operand 'x' (put '--' before COMMAND)"},
      {{"decoder", "--", "x", "{stream}"},
       "the decoder command takes no {count}: it cannot know how many bytes to decode"},
      {{"decoder", "--seed", "-1", "--library", "x"},
       "--seed takes a whole number from 0 to 18446744073709551615, not '-1'"},
      {{"decoder", "--timeout", "0", "--library", "x"},
       "--timeout takes a number of seconds above 0, such as 10 or 0.5, not '0'"},
      {{"decoder", "--cases"}, "option '--cases' needs a value"},
      {{"decoder", "--quick=yes", "--library", "x"}, "option '--quick' takes no value"},
      {{"decoder", "--library", "x", "--", "y", "{count}"},
       "give either --library FILE or -- COMMAND, not both"},
      {{"encoder", "--library", "x"}, "--library and --symbol apply to decoder only"},
      {{"decoder", "--jobs", "2", "--library", "x"}, "--jobs applies to pairs only"},
      {{"pairs"}, "missing PATH"},
      {{"pairs", "--timeout", "3", "x"}, "pairs takes only --jobs and --json"},
      {{"pairs", "-j", "0", "x"}, "--jobs takes a whole number from 1 to 1024, not '0'"},
  };
  for (const auto& [a, message] : errors) {
    const run_result r = run_tester(a);
    EXPECT_EQ(r.status, 2) << message;
    EXPECT_EQ(r.err, "quillmarsh-test: " + message +
                         "\nTry 'quillmarsh-test --help' for more information.\n");
    EXPECT_TRUE(r.out.empty());
  }
  const run_result help = run_tester({"pairs", "-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(
      help.out.starts_with("Usage: quillmarsh-test decoder [OPTIONS] -- COMMAND [ARG...]\n"));
  const run_result version = run_tester({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "quillmarsh-test " QUILLMARSH_VERSION_STRING "\n");
}

// The manual page is well formed and names every option --help names.
TEST(CommandLine, ManualPageAgreesWithHelp) {
  const std::string page =
      std::string(QUILLMARSH_SOURCE_DIR) + "/programs/tester/quillmarsh-test.1";
  const bytes raw = read_file(page);
  const std::string text(raw.begin(), raw.end());
  const std::string help = run_tester({"--help"}).out;
  const std::regex option("(^|[ ,])(--?[a-z][a-z-]*)");
  std::size_t n = 0;
  for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
       it != std::sregex_iterator(); ++it, ++n) {
    std::string escaped;
    for (char c : (*it)[2].str()) escaped += c == '-' ? "\\-" : std::string(1, c);
    EXPECT_NE(text.find(escaped), std::string::npos) << (*it)[2];
  }
  EXPECT_GE(n, 14u);
  for (const char* linter : {"/usr/bin/mandoc", "/usr/bin/groff"}) {
    if (::access(linter, X_OK) != 0) continue;
    const run_result r = std::string(linter).ends_with("mandoc")
                             ? run({linter, "-Tlint", page})
                             : run({linter, "-ww", "-man", "-z", page});
    EXPECT_EQ(r.status, 0) << linter << r.out << r.err;
    EXPECT_TRUE(r.out.empty() && r.err.empty()) << linter << r.out << r.err;
  }
}

}  // namespace
