// Runs the built quillmarsh-codec program and checks what it writes, its
// messages and its exit status, and that files it was not asked to write, or
// whose writing failed, are left exactly as they were.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "datagen.h"
#include "process.h"
#include "quillmarsh/encoder.h"
#include "scratch_dir.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using quillmarsh::test::read_file;
using quillmarsh::test::run;
using quillmarsh::test::scratch_dir;
namespace fs = std::filesystem;

const std::string codec = QUILLMARSH_CODEC_EXE;
const bytes sample = quillmarsh::datagen::text(3000, 1);
const bytes sample_stream = quillmarsh::compress(sample);
const bytes previous = {'k', 'e', 'e', 'p'};

std::string as_string(const bytes& b) {
  return std::string(b.begin(), b.end());
}

// Everything in the directory except the files a case made on purpose; a
// failed or interrupted run must leave no temporary file behind.
std::vector<std::string> listing(const scratch_dir& d) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(d.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct codec_case {
  std::string name;
  std::function<std::vector<std::string>(const scratch_dir&)> setup;  // arguments
  int status;
  std::string err;  // expected in standard error; empty: standard error must be empty
  std::function<void(const scratch_dir&, const quillmarsh::test::run_result&)> check;
  std::string input = {};  // standard input
  long file_size_limit = 0;
};

void PrintTo(const codec_case& c, std::ostream* os) {
  *os << c.name;
}

std::vector<std::string> args(std::initializer_list<std::string> a) {
  return a;
}

void output_is(const scratch_dir& d, const std::string& name, const bytes& want) {
  EXPECT_EQ(read_file(d / name), want) << name;
}

std::vector<codec_case> cases() {
  std::vector<codec_case> c;
  const auto no_check = [](const scratch_dir&, const quillmarsh::test::run_result&) {};

  // Working runs.
  c.push_back({"encode a file",
               [](const scratch_dir& d) {
                 return args({"encode", d.write("in", sample), d / "out"});
               },
               0, "", [](const scratch_dir& d, auto&) { output_is(d, "out", sample_stream); }});
  c.push_back({"decode a file",
               [](const scratch_dir& d) {
                 return args({"decode", d.write("in", sample_stream), d / "out", "3000"});
               },
               0, "", [](const scratch_dir& d, auto&) { output_is(d, "out", sample); }});
  c.push_back({"encode padded",
               [](const scratch_dir& d) {
                 return args({"encode", "--pad", d.write("in", sample), d / "out"});
               },
               0, "",
               [](const scratch_dir& d, auto&) {
                 output_is(d, "out", quillmarsh::compress(sample, quillmarsh::stream_end::padded));
               }});
  c.push_back(
      {"encode standard input to standard output",
       [](const scratch_dir&) {
         return args({"encode", "-", "-"});
       },
       0, "", [](const scratch_dir&, const auto& r) { EXPECT_EQ(r.out, as_string(sample_stream)); },
       as_string(sample)});
  c.push_back({"decode standard input to standard output",
               [](const scratch_dir&) {
                 return args({"decode", "-", "-", "3000"});
               },
               0, "",
               [](const scratch_dir&, const auto& r) { EXPECT_EQ(r.out, as_string(sample)); },
               as_string(sample_stream)});
  c.push_back({"empty input, empty stream",
               [](const scratch_dir& d) {
                 return args({"encode", d.write("in", {}), d / "out"});
               },
               0, "", [](const scratch_dir& d, auto&) { output_is(d, "out", {}); }});
  c.push_back({"decode zero bytes",
               [](const scratch_dir& d) {
                 return args({"decode", d.write("in", sample_stream), d / "out", "0"});
               },
               0, "", [](const scratch_dir& d, auto&) { output_is(d, "out", {}); }});
  c.push_back({"verbose encode",
               [](const scratch_dir& d) {
                 return args({"encode", "-v",
                              d.write("in", {0x0E, 0xEF, 0xE5, 0x11, 0x0B, 0xFE, 0xE5, 0x11}),
                              d / "out"});
               },
               0, "in: 8 -> 5 bytes (62.50%), decoder reads 6 stream bytes\n", no_check});
  c.push_back({"verbose decode",
               [](const scratch_dir& d) {
                 return args({"decode", "--verbose", d.write("in", {0x12, 0x34, 0x56, 0x78, 0x9A}),
                              d / "out", "8"});
               },
               0, "in: 5 -> 8 bytes, decoder read 6 stream bytes (1 past the end, read as 0)\n",
               no_check});
  c.push_back({"quiet wins over verbose",
               [](const scratch_dir& d) {
                 return args({"encode", "-vq", d.write("in", sample), d / "out"});
               },
               0, "", no_check});
  c.push_back({"device output is written in place",
               [](const scratch_dir& d) {
                 return args({"encode", d.write("in", sample), "/dev/null"});
               },
               0, "",
               [](const scratch_dir&, auto&) { EXPECT_TRUE(fs::is_character_file("/dev/null")); }});

  // Existing files.
  c.push_back({"existing output is refused",
               [](const scratch_dir& d) {
                 return args({"encode", d.write("in", sample), d.write("out", previous)});
               },
               1, "out: already exists; use -f to overwrite",
               [](const scratch_dir& d, auto&) { output_is(d, "out", previous); }});
  c.push_back({"force replaces and keeps the permissions",
               [](const scratch_dir& d) {
                 const auto out = d.write("out", previous);
                 fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write);
                 return args({"encode", "-f", d.write("in", sample), out});
               },
               0, "",
               [](const scratch_dir& d, auto&) {
                 output_is(d, "out", sample_stream);
                 EXPECT_EQ(fs::status(d / "out").permissions(),
                           fs::perms::owner_read | fs::perms::owner_write);
               }});
  c.push_back({"write failing part way keeps the existing output",
               [](const scratch_dir& d) {
                 return args({"decode", "-f", d.write("in", sample_stream),
                              d.write("out", previous), "3000"});
               },
               1, "out: write error: File too large",
               [](const scratch_dir& d, auto&) { output_is(d, "out", previous); }, "", 1000});
  c.push_back({"write failing part way leaves no file",
               [](const scratch_dir& d) {
                 return args({"decode", d.write("in", sample_stream), d / "out", "3000"});
               },
               1, "out: write error: File too large",
               [](const scratch_dir& d, auto&) { EXPECT_FALSE(fs::exists(d / "out")); }, "", 1000});
  c.push_back({"output is a directory",
               [](const scratch_dir& d) {
                 fs::create_directory(d / "dir");
                 return args({"encode", "-f", d.write("in", sample), d / "dir"});
               },
               1, "dir: is a directory", no_check});

  // Usage errors.
  const std::string try_help = "Try 'quillmarsh-codec --help' for more information.\n";
  const std::pair<std::vector<std::string>, std::string> usage_errors[] = {
      {{}, "missing command (encode or decode)"},
      {{"compress", "a", "b"}, "unknown command 'compress' (encode or decode)"},
      {{"encode", "-x", "a", "b"}, "unknown option '-x'"},
      {{"encode", "--fast", "a", "b"}, "unknown option '--fast'"},
      {{"encode", "a"}, "missing OUTPUT"},
      {{"encode", "a", "b", "c"}, "unexpected operand 'c'"},
      {{"decode", "a", "b"}, "missing SIZE"},
      {{"decode", "a", "b", "12k"}, "SIZE must be a whole number from 0 to 2147483647, not '12k'"},
      {{"decode", "a", "b", "2147483648"},
       "SIZE must be a whole number from 0 to 2147483647, not '2147483648'"},
      {{"decode", "a", "b", "--", "-1"},
       "SIZE must be a whole number from 0 to 2147483647, not '-1'"},
      {{"decode", "--pad", "a", "b", "1"}, "--pad applies to encode only"},
  };
  for (const auto& [argv, message] : usage_errors) {
    const std::vector<std::string> a = argv;
    c.push_back(
        {"usage: " + message, [a](const scratch_dir&) { return a; }, 2,
         "quillmarsh-codec: " + message + "\n" + try_help,
         [](const scratch_dir& d, auto&) { EXPECT_EQ(listing(d), std::vector<std::string>{}); }});
  }
  c.push_back({"help", [](const scratch_dir&) { return args({"--help"}); }, 0, "",
               [](const scratch_dir&, const auto& r) {
                 EXPECT_EQ(r.out.rfind("Usage: quillmarsh-codec encode", 0), 0u);
               }});
  c.push_back({"version", [](const scratch_dir&) { return args({"--version"}); }, 0, "",
               [](const scratch_dir&, const auto& r) {
                 EXPECT_EQ(r.out, "quillmarsh-codec " QUILLMARSH_VERSION_STRING "\n");
               }});
  return c;
}

class CodecTest : public testing::TestWithParam<codec_case> {};

TEST_P(CodecTest, Run) {
  const codec_case& c = GetParam();
  const scratch_dir dir;
  std::vector<std::string> argv = c.setup(dir);
  const auto before = listing(dir);
  argv.insert(argv.begin(), codec);
  quillmarsh::test::run_options o;
  o.input = c.input;
  o.file_size_limit = c.file_size_limit;
  const auto r = run(argv, o);
  EXPECT_EQ(r.status, c.status);
  if (c.err.empty()) {
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  c.check(dir, r);
  // Nothing but OUTPUT may appear, and only after success.
  auto after = listing(dir);
  std::erase(after, "out");
  auto expected = before;
  std::erase(expected, "out");
  EXPECT_EQ(after, expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, CodecTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<codec_case>& row) {
                           return quillmarsh::test::test_name(row.param.name);
                         });

// A pseudo-terminal, to stand in for a user's terminal.
struct pty {
  int master = -1;
  std::string slave;
  pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slave = ptsname(master);
  }
  ~pty() {
    if (master >= 0) close(master);
  }
  std::string drain() const {
    std::string out;
    fcntl(master, F_SETFL, O_NONBLOCK);
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
      out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
};

TEST(Codec, StreamIsNotWrittenToATerminal) {
  const pty term;
  if (term.slave.empty()) GTEST_SKIP() << "no pseudo-terminal";
  const scratch_dir dir;
  quillmarsh::test::run_options o;
  o.stdout_path = term.slave;
  const auto refused = run({codec, "encode", dir.write("in", sample), "-"}, o);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("refusing to write a stream to a terminal"), std::string::npos);
  EXPECT_EQ(term.drain(), "");
  EXPECT_EQ(run({codec, "encode", "-f", dir / "in", "-"}, o).status, 0);
}

// Progress is for people watching a terminal, never for logs and pipes.
TEST(Codec, ProgressOnlyOnATerminal) {
  const scratch_dir dir;
  const std::string size = std::to_string(24 << 20);
  const auto piped = run({codec, "decode", dir.write("in", sample_stream), "/dev/null", size});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");

  const pty term;
  if (term.slave.empty()) GTEST_SKIP() << "no pseudo-terminal";
  quillmarsh::test::run_options o;
  o.stderr_path = term.slave;
  EXPECT_EQ(run({codec, "decode", dir / "in", "/dev/null", size}, o).status, 0);
  EXPECT_NE(term.drain().find("quillmarsh-codec: decoding"), std::string::npos);
  EXPECT_EQ(run({codec, "decode", "-q", dir / "in", "/dev/null", size}, o).status, 0);
  EXPECT_EQ(term.drain(), "");
}

// An interrupted run removes its temporary file and leaves OUTPUT as it was.
TEST(Codec, InterruptionLeavesNothingBehind) {
  const scratch_dir dir;
  const auto out = dir.write("out", previous);
  quillmarsh::test::run_options o;
  o.while_running = [&](pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
      if (listing(dir).size() > 2) break;  // the temporary file is there
      usleep(10000);
    }
    kill(pid, SIGINT);
  };
  const auto r = run({codec, "decode", "-f", dir.write("in", sample_stream), out, "2147483647"}, o);
  EXPECT_EQ(r.status, 128 + SIGINT);
  EXPECT_EQ(read_file(out), previous);
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"in", "out"}));
}

// A FIFO is written in place, never replaced.
TEST(Codec, FifoOutputIsWrittenInPlace) {
  const scratch_dir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] {
    const int fd = open(fifo.c_str(), O_RDONLY);
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
      got.append(buf, static_cast<std::size_t>(n));
    close(fd);
  });
  const auto r = run({codec, "decode", dir.write("in", sample_stream), fifo, "3000"});
  reader.join();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(got, as_string(sample));
  EXPECT_TRUE(fs::is_fifo(fifo));
}

}  // namespace
