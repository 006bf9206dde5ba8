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
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "command.h"
#include "process.h"
#include "quillmarsh/encoder.h"
#include "report.h"
#include "rule_changes.h"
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

// Built with AddressSanitizer, the decoders and encoders the tests hand the
// tester map terabytes of shadow memory, which the default limit of the
// data memory of their processes forbids.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// Runs the tester; a run that does not say where to save failing pairs
// saves none, rather than into the folder the tests run in.
run_result run_tester(args a) {
  const bool cases = !a.empty() && (a[0] == "decoder" || a[0] == "encoder");
  auto given = [&a](const char* option) {
    return std::find(a.begin(), a.end(), option) != a.end();
  };
  if (sanitized && cases && !given("--memory-limit"))
    a.insert(a.begin() + 1, {"--memory-limit", "0"});
  if (cases && !given("--save") && !given("--no-save")) a.insert(a.begin() + 1, "--no-save");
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
    {"before", true, "read-before-src"},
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
        "the decisions of the case up to it, as the rules take them; * marks those of context 24:\n"
        "   decision  byte bit  con row prob mps pred  top  val outcome decoded doublings\n"
        "          1     0   7    0   0 0x5A   0    0 0xFF 0xD7     LPS       1         1\n",
        "\n >*      48     5   0   24   0 0x5A   0    1 0x87 0x80     LPS       0         1   <- "
        "wrong: the decoder under test gives 1\ncontext 24 is used here for the first time: row 0, "
        "mps 0\n",
        "case 2 failed after 1 case passed (seed 1)\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;

  // A rule fault is not blamed on the table.
  const run_result rule = run_tester(
      cat({"decoder", "--quick", "--seed", "1", "--no-save"}, decoder_args("flip", true)));
  EXPECT_EQ(rule.out.find("change of the evolution table"), std::string::npos) << rule.out;
}

// Mistakes made in the example decoder by hand, one per build, each named
// by the catalogue of misreadings (in JSON and leading the text) and blamed
// on no table entry; the table fault on no misreading.
TEST(Report, NamesTheMisreading) {
  const std::pair<std::string, std::string> rows[] = {
      {"context", "context-lps-only"},
      {"load", "input-seven-bits"},
      {"earlier", "predict-one-byte-back"},
      {"flip", "flip-never"},
      {"plus_one", "split-lps-no-plus-one"},
      {"lps_top", "split-lps-top-prob"},
      {"new_top", "split-lps-new-top"},
      {"mps_move", "state-next-mps-always"},
      {"flip_row", "flip-new-row"},
      {"history", "history-predicted"},
      {"lsb_input", "input-lsb-first"},
      {"strict", "split-strict"},
      {"offset", "context-no-offset"},
      {"bit_order", "output-lsb-first"},
      {"start", "start-swapped"},
      {"table", ""},
  };
  for (const auto& [fault, id] : rows) {
    SCOPED_TRACE(fault);
    // Each row is a run of the emulated tester: three rows show it there.
    if (quillmarsh::test::emulated() && fault != "plus_one" && fault != "new_top" &&
        fault != "table")
      continue;
    const run_result r = run_tester(cat(
        {"decoder", "--json", "--quick", "--seed", "1", "--no-save"}, decoder_args(fault, true)));
    ASSERT_EQ(r.status, 1) << r.err;
    if (id.empty()) {
      EXPECT_NE(r.out.find("\"rule_changes\":[],\"table_changes\":[{"), std::string::npos) << r.out;
      continue;
    }
    EXPECT_NE(r.out.find("{\"id\":\"" + id + "\",\"description\":\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"table_changes\":[]"), std::string::npos) << r.out;
  }
  const run_result text = run_tester(
      cat({"decoder", "--quick", "--seed", "1", "--no-save"}, decoder_args("plus_one", true)));
  EXPECT_NE(text.out.find("  wrong-output: byte 0 is "), std::string::npos) << text.out;
  EXPECT_NE(
      text.out.find(" with this misreading of them:\n  split-lps-no-plus-one: an LPS subtracts "
                    "top - prob from val, without the + 1\nshrunk in "),
      std::string::npos)
      << text.out;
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

// The processes whose command line holds `marker`, zombies aside.
std::vector<pid_t> marked(const std::string& marker) {
  std::vector<pid_t> found;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find(marker) != std::string::npos && !gone(std::stoi(name)))
      found.push_back(std::stoi(name));
  }
  return found;
}

// Every process a command starts is ended after its case, also one that
// left its process group (setsid) or its parent (a double fork): each case
// checks that those of the case before are gone. A command that hangs with
// them loses them too, and nothing of them keeps a case waiting.
TEST(Command, ProcessesItStartsGoAfterEachCase) {
  // User-mode emulators refuse to make a process the reaper of orphans.
  if (quillmarsh::test::emulated()) GTEST_SKIP() << "no reaper of orphans under emulation";
  const scratch_dir dir;
  const std::string pids = dir / "pids";
  const std::string script = "for p in $(cat '" + pids +
                             "' 2>/dev/null); do kill -0 $p 2>/dev/null && exit 7; done; "
                             "sleep 60 & echo $! >> '" +
                             pids +
                             "'; "
                             "setsid sleep 60 </dev/null >/dev/null 2>&1 & echo $! >> '" +
                             pids +
                             "'; "
                             "(sleep 60 </dev/null >/dev/null 2>&1 & echo $! >> '" +
                             pids + "') ; exec \"$@\"";
  const run_result r =
      run_tester(cat(cat({"decoder", "--cases", "3", "--", "/bin/sh", "-c", script, "sh"},
                         program(command_of("none"))),
                     {"{stream}", "{count}", "{output}"}));
  EXPECT_EQ(r.status, 0) << r.out << r.err;

  const std::string hang = "setsid sleep 60 & echo $! >> '" + pids + "'; wait";
  const run_result h = run_tester(
      {"decoder", "--no-save", "--timeout", "0.3", "--", "/bin/sh", "-c", hang, "sh", "{count}"});
  EXPECT_EQ(h.status, 1);
  EXPECT_NE(h.out.find("hang: still running after 0.3 s (stopped)"), std::string::npos) << h.out;

  std::ifstream in(pids);
  std::size_t n = 0;
  for (pid_t pid; in >> pid; ++n) EXPECT_TRUE(gone(pid)) << pid;
  EXPECT_GE(n, 43u);
}

// A fork bomb, bounded here at 63 processes a case, each in a session of
// its own, that forks while the harness ends it.
TEST(Command, ForkBombIsEnded) {
  if (quillmarsh::test::emulated()) GTEST_SKIP() << "too slow under emulation";
  const scratch_dir dir;
  const std::string marker = "61." + std::to_string(getpid());
  const std::string bomb = dir / "bomb.sh";
  const std::string script =
      "d=$1\nif [ \"$d\" -gt 0 ]; then setsid sh \"$0\" $((d - 1)) & "
      "setsid sh \"$0\" $((d - 1)) & fi\nexec sleep " +
      marker + "\n";
  dir.write("bomb.sh", bytes(script.begin(), script.end()));
  const std::string start = "sh '" + bomb + "' 5 & sleep 0.05; exec \"$@\"";
  const run_result r =
      run_tester(cat(cat({"decoder", "--cases", "0", "--", "/bin/sh", "-c", start, "sh"},
                         program(command_of("none"))),
                     {"{stream}", "{count}", "{output}"}));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::string left;
  for (const pid_t pid : marked(marker)) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    left += text + "\n";
  }
  EXPECT_TRUE(left.empty()) << left << r.err;
}

// Killed, even by SIGKILL, it takes its command with it; the scratch folder
// it could not remove is removed by the next run, which leaves alone the
// folder of a run still going.
TEST(Command, DiesWithTheHarnessAndItsFolderGoesLater) {
  const scratch_dir dir;
  const std::string tmp = dir / "tmp";
  fs::create_directories(tmp);
  const std::string pid_file = dir / "pid";
  quillmarsh::test::run_options o;
  o.while_running = [&](pid_t pid) {
    for (int i = 0; i < 3000 && !fs::exists(pid_file); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(pid, SIGKILL);
  };
  const run_result r = run(cat(cat({"/usr/bin/env", "TMPDIR=" + tmp}, program(tester)),
                               {"decoder", "--", "/bin/sh", "-c",
                                "echo $$ > '" + pid_file + "'; exec sleep 60", "sh", "{count}"}),
                           o);
  EXPECT_EQ(r.status, 128 + SIGKILL);
  std::ifstream in(pid_file);
  pid_t command = 0;
  ASSERT_TRUE(in >> command);
  for (int i = 0; i < 3000 && !gone(command); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(gone(command));
  ASSERT_EQ(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()), 1);

  // A folder whose lock is held (here by this test) is a live run's and
  // stays, and so does one without the lock file; one whose lock is free is
  // a dead run's.
  const std::string live = "quillmarsh-test-1-live00", dead = "quillmarsh-test-1-dead00",
                    bare = "quillmarsh-test-1-bare00";
  for (const std::string& name : {live, dead, bare})
    fs::create_directories(tmp + "/" + name + "/sub");
  dir.write("tmp/" + live + "/.lock", {});
  dir.write("tmp/" + dead + "/.lock", {});
  const int held = ::open((tmp + "/" + live + "/.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const run_result later = run(cat(
      cat({"/usr/bin/env", "TMPDIR=" + tmp}, program(tester)),
      {"decoder", "--cases", "0", "--no-save", "--", "/bin/sh", "-c", "exit 3", "sh", "{count}"}));
  EXPECT_EQ(later.status, 1);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp)) left.insert(e.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{live, bare}));
  ::close(held);
}

// A command that takes more memory than --memory-limit allows fails, and the
// report says what the limit is.
TEST(Command, MemoryLimit) {
  // User-mode emulators ignore limits of data memory, which would bind them.
  if (quillmarsh::test::emulated()) GTEST_SKIP() << "no data memory limit under emulation";
  const std::string hog = "x=$(head -c 200000000 /dev/zero | tr '\\0' a); echo ${#x}";
  const run_result r = run_tester({"decoder", "--no-save", "--memory-limit", "64", "--", "/bin/sh",
                                   "-c", hog, "sh", "{count}"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\n  each of its processes may have 64 MiB of data memory (heap and "
                       "private writable mappings: --memory-limit); the command's own process "
                       "peaked at "),
            std::string::npos)
      << r.out;
}

// {trace}: the decoder's trace of the shrunk case against the rules', the
// first decision where its state parts from them named with the register,
// here before the first wrong bit; a decoder that writes no trace is told so.
TEST(Command, TraceShowsWhereTheStateFirstDiffers) {
  if (quillmarsh::test::emulated()) GTEST_SKIP() << "too slow under emulation";
  const run_result r = run_tester(cat(cat({"decoder", "--quick", "--seed", "1", "--no-save", "--"},
                                          program(command_of("plus_one"))),
                                      {"{stream}", "{count}", "{output}", "{trace}"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\nits trace first parts from the rules' before the case's 7th decision "
                       "(byte 0, bit 1): val is 0x86, the rules have 0x84 (top 0xB3, context 19, "
                       "row 0, mps 0 agree)\n  the decision before it, as the rules take it: "),
            std::string::npos)
      << r.out;
  EXPECT_LT(r.out.find("its trace first parts"), r.out.find("first wrong bit: byte 0, bit 0"));

  const run_result none =
      run_tester(cat(cat({"decoder", "--quick", "--seed", "1", "--no-save", "--json", "--",
                          "/bin/sh", "-c", "exec \"$@\" > /dev/null", "sh"},
                         program(command_of("plus_one"))),
                     {"{stream}", "{count}", "{output}", "/dev/null{trace}"}));
  EXPECT_NE(none.out.find("\"trace\":{\"written\":false,"), std::string::npos) << none.out;
}

// The batch protocol, with the example decoder in Python: one process for
// the whole run. A copy that crashes on one count and hangs on another
// fails those cases alone, each as what it is, and is started again after
// each; the trace path comes with the case.
TEST(Batch, OneProcessAndFaultsEndOnlyTheCase) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
  if (quillmarsh::test::emulated()) GTEST_SKIP() << "too slow under emulation";
  const scratch_dir dir;
  const std::string example =
      std::string(QUILLMARSH_SOURCE_DIR) + "/examples/batch-decoder/batch_decoder.py";
  const run_result good = run_tester(
      {"decoder", "--batch", "--cases", "20", "--seed", "4", "--", "/usr/bin/python3", example});
  EXPECT_EQ(good.status, 0) << good.out << good.err;
  EXPECT_TRUE(
      good.out.ends_with("31 cases passed: 4 shipped pairs, 7 reference rows, 20 generated (seed "
                         "4)\n"))
      << good.out;

  const std::string starts = dir / "starts";
  const std::string faulty =
      "import os, signal, sys, time\n"
      "sys.path.insert(0, os.path.dirname(sys.argv[1]))\n"
      "from batch_decoder import decompress\n"
      "open(sys.argv[2], 'a').write('%d\\n' % os.getpid())\n"
      "inp, out = sys.stdin.buffer, sys.stdout.buffer\n"
      "for line in iter(inp.readline, b''):\n"
      "    count, size, trace = line.split()\n"
      "    stream = inp.read(int(size))\n"
      "    if int(count) == 2: os.kill(os.getpid(), signal.SIGSEGV)\n"
      "    if int(count) == 255 and not os.path.exists(sys.argv[2] + '.hung'):\n"
      "        open(sys.argv[2] + '.hung', 'w')\n"
      "        time.sleep(60)\n"
      "    data = decompress(stream, int(count), open(trace, 'w') if trace != b'-' else None)\n"
      "    if int(count) == 3: data = data[:2] + bytes([data[2] ^ 1])\n"
      "    out.write(b'%d\\n' % len(data) + data)\n"
      "    out.flush()\n";
  dir.write("faulty.py", bytes(faulty.begin(), faulty.end()));
  // The generated cases are the counts 0, 1, 2, 3, 4, 7, 8 and 255; the
  // hang comes once, so that shrinking it costs no time limit per try.
  const run_result r = run_tester({"decoder", "--batch", "--keep-going", "--json", "--cases", "8",
                                   "--seed", "4", "--timeout", "2", "--no-save", "--",
                                   "/usr/bin/python3", dir / "faulty.py", example, starts});
  EXPECT_EQ(r.status, 1);
  for (const char* part :
       {"\"failure\":\"crash\",\"message\":\"crashed (SIGSEGV) before it answered\"",
        "\"failure\":\"hang\",\"message\":\"no answer after 2 s (stopped; the next case starts it "
        "again)\"",
        "\"failure\":\"wrong-output\",", "\"trace\":{\"written\":true,\"agrees\":true,"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  // The other cases passed, in processes started again after each fault.
  EXPECT_NE(r.out.find("\"run\":19,\"passed\":16,"), std::string::npos) << r.out;
  std::ifstream in(starts);
  std::set<std::string> pids;
  for (std::string pid; in >> pid;) pids.insert(pid);
  EXPECT_GE(pids.size(), 3u);
}

// The command a report gives to run a batch decoder alone on a saved pair
// hands it the very request the harness sends for that case.
TEST(Batch, RunAloneSendsTheRequest) {
  namespace qt = quillmarsh::tester;
  const scratch_dir dir;
  const bytes stream = {0x12, 0x34, 0x56, 0x78, 0x9A};
  dir.write("wrong-output.compressed", stream);
  qt::options o;
  o.batch = true;
  o.command = {"/bin/sh", "-c", "cat > \"$0\"", dir / "got"};
  qt::failed_case f;
  f.number = 1;
  f.first.kind = qt::failure::wrong_output;
  f.detailed = true;
  f.small.data = stream;
  f.small.count = 3;
  f.saved = dir / "wrong-output";
  qt::session_result r;
  r.failures.push_back(f);
  const std::string out = qt::text_report(r, o);
  const std::string lead = "    or, run alone:\n  ";
  const std::size_t at = out.find(lead);
  ASSERT_NE(at, std::string::npos) << out;
  const std::size_t from = at + lead.size();
  const std::string alone = out.substr(from, out.find('\n', from) - from);
  EXPECT_EQ(run({"/bin/sh", "-c", alone}).status, 0) << alone;
  const std::string want = qt::batch_request(stream, 3, "");
  EXPECT_EQ(read_file(dir / "got"), bytes(want.begin(), want.end())) << alone;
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
  EXPECT_NE(bad.out.find("  its stream | ours, 16 bytes a row, the first that differs in "
                         "[brackets]:\n  000000 [--]"),
            std::string::npos)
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
                       "4 pairs: 2 passed, 1 failed, 1 unreadable, 1 half pair\n");
  EXPECT_EQ(r.err, "quillmarsh-test: " + dir / "set/lonely.compressed" +
                       ": half a pair: no lonely.uncompressed beside it\nquillmarsh-test: " +
                       dir / "set/c.uncompressed" + ": not a regular file\n");
  // Half a pair fails a run on pairs as well, before any case.
  const run_result half =
      run_tester({"decoder", "--pairs", dir / "set", "--library", library_of("none"), "--no-save"});
  EXPECT_EQ(half.status, 1);
  EXPECT_NE(half.err.find(dir / "set/lonely.compressed" + ": half a pair"), std::string::npos)
      << half.err;

  // A given pair that is wrong stops a run on pairs part way, with what ran.
  const run_result stopped = run_tester({"decoder", "--pairs", dir / "set/a", "--pairs",
                                         dir / "set/deep", "--library", library_of("none")});
  EXPECT_EQ(stopped.status, 1);
  EXPECT_EQ(stopped.out, "stopped by an error after 1 case of 2: 1 passed (1 given pair)\n");
  EXPECT_EQ(stopped.err, "quillmarsh-test: " + dir / "set/deep/er/b" +
                             ": our decoder does not decode it to its .uncompressed file\n");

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
       "--timeout takes a number of seconds above 0 and at most 1000000, such as 10 or 0.5, not "
       "'0'"},
      {{"decoder", "--memory-limit", "-1", "--library", "x"},
       "--memory-limit takes a whole number of MiB from 0 (no limit) to 1073741824, not '-1'"},
      {{"decoder", "--", "x", "{count}", "{ouput}"},
       "unknown placeholder '{ouput}' in COMMAND (a decoder's are {stream}, {count}, {output} "
       "and {trace})"},
      {{"encoder", "--", "x", "{stream}"},
       "unknown placeholder '{stream}' in COMMAND (an encoder's are {input} and {output})"},
      {{"decoder", "--save", "/dev/null/x", "--", "x", "{count}"},
       "--save /dev/null/x: cannot save failing pairs there: /dev/null: not a folder"},
      {{"decoder", "--cases"}, "option '--cases' needs a value"},
      {{"decoder", "--quick=yes", "--library", "x"}, "option '--quick' takes no value"},
      {{"decoder", "--library", "x", "--", "y", "{count}"},
       "give either --library FILE or -- COMMAND, not both"},
      {{"encoder", "--library", "x"}, "--library and --symbol apply to decoder only"},
      {{"decoder", "--jobs", "2", "--library", "x"}, "--jobs applies to pairs only"},
      {{"decoder", "--batch", "--", "x", "{count}"},
       "with --batch the cases come on standard input: COMMAND takes no {count}"},
      {{"encoder", "--batch", "--", "x"}, "--batch applies to a decoder command only"},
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
  // Text as the page writes it: every hyphen escaped.
  auto roff = [](const std::string& plain) {
    std::string escaped;
    for (char c : plain) escaped += c == '-' ? "\\-" : std::string(1, c);
    return escaped;
  };
  const std::regex option("(^|[ ,])(--?[a-z][a-z-]*)");
  std::size_t n = 0;
  for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
       it != std::sregex_iterator(); ++it, ++n)
    EXPECT_NE(text.find(roff((*it)[2].str())), std::string::npos) << (*it)[2];
  EXPECT_GE(n, 14u);
  // Both document every entry of the catalogue of misreadings as it stands.
  const bytes readme_raw = read_file(std::string(QUILLMARSH_SOURCE_DIR) + "/README.md");
  const std::string readme(readme_raw.begin(), readme_raw.end());
  std::string flat;  // the page's text with its line breaks as spaces
  for (char c : text) flat += c == '\n' ? ' ' : c;
  for (const auto& c : quillmarsh::tester::rule_catalogue()) {
    EXPECT_NE(flat.find(".B " + roff(std::string(c.id) + " " + c.description) + "."),
              std::string::npos)
        << c.id;
    EXPECT_NE(readme.find("| `" + std::string(c.id) + "` | " + c.description + " |"),
              std::string::npos)
        << c.id;
  }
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
