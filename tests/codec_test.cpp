// Runs the built quillmarsh-codec program and checks what it writes, its
// messages and its exit status, and that files it was not asked to write, or
// whose writing failed, are left exactly as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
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

// The path comes from the build as a macro. `sample_stream` is made from `sample` by the library
// inside the test process, so the definitions must keep this order. Encode rows then check that
// the program writes the same bytes as the library call, and decode rows feed it that stream.
const std::string codec = QUILLMARSH_CODEC_EXE;
const bytes sample = quillmarsh::datagen::text(3000, 1);
const bytes sample_stream = quillmarsh::compress(sample);
// Four bytes that match neither `sample` nor `sample_stream`, so a check can tell an untouched
// OUTPUT from one that was written, even in part.
const bytes previous = {'k', 'e', 'e', 'p'};

// Captured output and standard input are strings, while files are byte vectors. The iterator pair
// keeps zero bytes, at which a conversion through a C string would stop.
std::string as_string(const bytes& b) {
  return std::string(b.begin(), b.end());
}

// Everything in the directory except the files a case made on purpose; a
// failed or interrupted run must leave no temporary file behind.
std::vector<std::string> listing(const scratch_dir& d) {
  // Each entry is returned, a case's own files included; `CodecTest` finds what a run left by
  // comparing a listing from before it with one from after. Only the top level is read, so
  // `sub/target` shows as `sub`.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(d.path())) names.push_back(e.path().filename());
  // A directory is iterated in no set order; without the sort, two listings of the same files
  // could compare unequal.
  std::sort(names.begin(), names.end());
  return names;
}

// One row of the table that `CodecTest` runs. `setup` makes the files and returns the arguments
// without the program's name; after the run come `status`, `err` and `check`. Rows are filled by
// position, so a new field belongs at the end, with a default.
struct codec_case {
  std::string name;
  std::function<std::vector<std::string>(const scratch_dir&)> setup;  // arguments
  int status;
  // A text that is not empty is looked for anywhere in standard error, so a row can begin its
  // message at `out:` and leave out the scratch directory's path, which differs from run to run.
  std::string err;  // expected in standard error; empty: standard error must be empty
  std::function<void(const scratch_dir&, const quillmarsh::test::run_result&)> check;
  std::string input = {};  // standard input
  // In the rows that set it, 1000 stops a 3000-byte output part way, after some of it may already
  // have been written.
  long file_size_limit = 0;
  // Left empty, the output is captured in `run_result::out`. Rows that set it use the name `out`,
  // which `CodecTest` leaves out of its comparison of listings.
  std::string stdout_file = {};  // standard output goes to this file of the directory
  // The run never makes a file of OUTPUT (standard output, a device, a
  // refusal): how a new file is made plays no part, and one route is run.
  bool one_route = false;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `codec_case`. Without it a failing row would be printed as a dump of the object's bytes.
void PrintTo(const codec_case& c, std::ostream* os) {
  *os << c.name;
}

// Gives the setup lambdas a return type: one without a declared type cannot deduce it from a
// braced list. String literals and the `std::string` paths from `scratch_dir` both convert here.
std::vector<std::string> args(std::initializer_list<std::string> a) {
  return a;
}

void output_is(const scratch_dir& d, const std::string& name, const bytes& want) {
  EXPECT_EQ(read_file(d / name), want) << name;
}

fs::perms perms_of(const std::string& path) {
  return fs::status(path).permissions();
}

void link_kept(const scratch_dir& d, const std::string& name, const std::string& target) {
  EXPECT_TRUE(fs::is_symlink(d / name)) << name << " was replaced";
  // `EXPECT_TRUE` carries on after a failure, and `read_symlink` throws for anything but a link,
  // so the target is read only when there is one. It is compared as stored, unresolved: a relative
  // target must still be relative.
  if (fs::is_symlink(d / name)) {
    EXPECT_EQ(fs::read_symlink(d / name), target);
  }
}

mode_t current_umask() {
  // The mask can only be read by setting it, so it is zero for a moment and then put back. A file
  // made by another thread in between would get no mask; the one caller runs after the program has
  // ended.
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Only builds the table: the lambdas touch the file system later, each in the scratch directory of
// its own test. By then this function has returned, so whatever they use of its locals must be
// captured by value.
std::vector<codec_case> cases() {
  std::vector<codec_case> c;
  // For rows where the exit status, standard error and the comparison of listings in `CodecTest`
  // say enough.
  const auto no_check = [](const scratch_dir&, const quillmarsh::test::run_result&) {};

  // Working runs.
  c.push_back({"encode a file",
               [](const scratch_dir& d) {
                 return args({"encode", d.write("in", sample), d / "out"});
               },
               0, "", [](const scratch_dir& d, auto&) { output_is(d, "out", sample_stream); }});
  c.push_back({"decode a file",
               [](const scratch_dir& d) {
                 // Decoding needs the number of bytes to produce as its SIZE operand; 3000 is
                 // `sample.size()`.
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
  // `back()` is the row just added, so this line must stay directly after its `push_back`; a row
  // put between them would take the flag instead.
  c.back().one_route = true;
  c.push_back({"decode standard input to standard output",
               [](const scratch_dir&) {
                 return args({"decode", "-", "-", "3000"});
               },
               0, "",
               [](const scratch_dir&, const auto& r) { EXPECT_EQ(r.out, as_string(sample)); },
               as_string(sample_stream)});
  c.back().one_route = true;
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
  // 5 of 8 bytes is 62.50%. The decoder count is one above the stream's length, as it includes a
  // byte read past the end.
  c.push_back({"verbose encode",
               [](const scratch_dir& d) {
                 return args({"encode", "-v",
                              d.write("in", {0x0E, 0xEF, 0xE5, 0x11, 0x0B, 0xFE, 0xE5, 0x11}),
                              d / "out"});
               },
               0, "in: 8 -> 5 bytes (62.50%), decoder reads 6 stream bytes\n", no_check});
  // The counterpart for decoding: 6 bytes read from a stream of 5 leaves 1 past the end, which the
  // message must report.
  c.push_back({"verbose decode",
               [](const scratch_dir& d) {
                 return args({"decode", "--verbose", d.write("in", {0x12, 0x34, 0x56, 0x78, 0x9A}),
                              d / "out", "8"});
               },
               0, "in: 5 -> 8 bytes, decoder read 6 stream bytes (1 past the end, read as 0)\n",
               no_check});
  // Both short options share one argument. The empty `err` makes `CodecTest` demand an empty
  // standard error, so even the one line of `-v` would fail the row.
  c.push_back({"quiet wins over verbose",
               [](const scratch_dir& d) {
                 return args({"encode", "-vq", d.write("in", sample), d / "out"});
               },
               0, "", no_check});
  c.push_back({"device output is written in place",
               [](const scratch_dir& d) {
                 // No `-f` is given although `/dev/null` exists. Had the program put a new file in
                 // its place, the path would be a regular file afterwards, which the check would
                 // see.
                 return args({"encode", d.write("in", sample), "/dev/null"});
               },
               0, "",
               [](const scratch_dir&, auto&) { EXPECT_TRUE(fs::is_character_file("/dev/null")); }});
  c.back().one_route = true;

  // Existing files.
  c.push_back({"existing output is refused",
               [](const scratch_dir& d) {
                 return args({"encode", d.write("in", sample), d.write("out", previous)});
               },
               1, "out: already exists; use -f to overwrite",
               [](const scratch_dir& d, auto&) { output_is(d, "out", previous); }});
  c.back().one_route = true;
  c.push_back({"force replaces and keeps the permissions",
               [](const scratch_dir& d) {
                 const auto out = d.write("out", previous);
                 // The mode is set explicitly so that the expected value does not depend on the
                 // umask under which the file was made.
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
                 // The output needs 3000 bytes and the limit is 1000, so writing fails after it
                 // has begun. "File too large" is the system's text for `EFBIG`. With `-f` given,
                 // only the failed write can be what keeps the old contents.
                 return args({"decode", "-f", d.write("in", sample_stream),
                              d.write("out", previous), "3000"});
               },
               1, "out: write error: File too large",
               [](const scratch_dir& d, auto&) { output_is(d, "out", previous); }, "", 1000});
  // `CodecTest` ignores the name `out` when it compares listings, so a partial file left there
  // would go unnoticed without this row's own check.
  c.push_back({"write failing part way leaves no file",
               [](const scratch_dir& d) {
                 return args({"decode", d.write("in", sample_stream), d / "out", "3000"});
               },
               1, "out: write error: File too large",
               [](const scratch_dir& d, auto&) { EXPECT_FALSE(fs::exists(d / "out")); }, "", 1000});
  // INPUT named as OUTPUT, by any name: the stream would replace the data it
  // was made from. Refused, with -f too.
  const std::pair<std::string, std::function<std::string(const scratch_dir&)>> same_file[] = {
      {"the same path", [](const scratch_dir& d) { return d / "in"; }},
      {"another path", [](const scratch_dir& d) { return d.path() + "/./in"; }},
      {"a hard link",
       [](const scratch_dir& d) {
         fs::create_hard_link(d / "in", d / "hard");
         return d / "hard";
       }},
      {"a symbolic link",
       [](const scratch_dir& d) {
         fs::create_symlink("in", d / "soft");
         return d / "soft";
       }},
  };
  for (const auto& [what, output] : same_file) {
    // The row needs a copy of its own: `same_file` is gone once `cases` returns, long before the
    // setup runs.
    const auto name_output = output;
    c.push_back({"input as output: " + what,
                 [name_output](const scratch_dir& d) {
                   // The input must exist before `name_output` runs, since a hard link can only be
                   // made to an existing file. `-f` is given so that the refusal cannot be the one
                   // for an existing output.
                   d.write("in", sample);
                   return args({"encode", "-f", d / "in", name_output(d)});
                 },
                 1, "is the same file as the input",
                 [](const scratch_dir& d, auto&) { output_is(d, "in", sample); }});
    c.back().one_route = true;
  }

  // A symbolic link as OUTPUT is followed, never replaced.
  c.push_back({"link to a file: the file is replaced",
               [](const scratch_dir& d) {
                 d.write("sub/target", previous);
                 fs::create_symlink("sub/target", d / "link");
                 return args({"encode", "-f", d.write("in", sample), d / "link"});
               },
               0, "",
               [](const scratch_dir& d, auto&) {
                 output_is(d, "sub/target", sample_stream);
                 link_kept(d, "link", "sub/target");
               }});
  c.push_back({"chain of links, absolute and relative",
               [](const scratch_dir& d) {
                 d.write("sub/target", previous);
                 // A relative target counts from the directory of its own link, so `target` here
                 // means `sub/target`. Resolving it from the directory of `first` would create a
                 // new `target` at the top level, which the comparison of listings would show.
                 fs::create_symlink("target", d / "sub/second");
                 fs::create_symlink(d / "sub/second", d / "first");
                 return args({"decode", "-f", d.write("in", sample_stream), d / "first", "3000"});
               },
               0, "",
               [](const scratch_dir& d, auto&) {
                 output_is(d, "sub/target", sample);
                 link_kept(d, "first", d / "sub/second");
                 link_kept(d, "sub/second", "target");
               }});
  // Encodes the sample into "link", a symbolic link to `target`.
  const auto into_link = [](const std::string& target, bool force) {
    // The inner lambda outlives this call, so `[=]` copies `target` and `force` into it.
    return [=](const scratch_dir& d) {
      fs::create_symlink(target, d / "link");
      auto a = args({"encode", d.write("in", sample), d / "link"});
      // Position 1 is just after the command: `encode in link` becomes `encode -f in link`.
      if (force) a.insert(a.begin() + 1, "-f");
      return a;
    };
  };
  c.push_back({"dangling link: what it names is created", into_link("out", true), 0, "",
               [](const scratch_dir& d, auto&) {
                 output_is(d, "out", sample_stream);
                 link_kept(d, "link", "out");
               }});
  // The link itself counts as an existing output although the file it names does not exist. The
  // check makes sure that file was not created through the link either.
  c.push_back({"dangling link without -f is refused", into_link("out", false), 1,
               "link: already exists; use -f to overwrite",
               [](const scratch_dir& d, auto&) { EXPECT_FALSE(fs::exists(d / "out")); }});
  c.back().one_route = true;
  // `/proc/self` is resolved by whichever process opens it, so the link leads to the program's own
  // standard output, here the pipe captured in `r.out`.
  c.push_back({"link to standard output, a pipe", into_link("/proc/self/fd/1", true), 0, "",
               [](const scratch_dir& d, const auto& r) {
                 EXPECT_EQ(r.out, as_string(sample_stream));
                 link_kept(d, "link", "/proc/self/fd/1");
               }});
  c.back().one_route = true;
  // The same link, but standard output is now the regular file `out`. OUTPUT therefore resolves to
  // a file, and the row is run by both routes.
  c.push_back({"link to standard output, a file", into_link("/proc/self/fd/1", true), 0, "",
               [](const scratch_dir& d, auto&) {
                 output_is(d, "out", sample_stream);
                 link_kept(d, "link", "/proc/self/fd/1");
               },
               "", 0, "out"});
  c.push_back({"links in a loop",
               [](const scratch_dir& d) {
                 fs::create_symlink("b", d / "a");
                 fs::create_symlink("a", d / "b");
                 return args({"encode", "-f", d.write("in", sample), d / "a"});
               },
               1, "a: Too many levels of symbolic links", no_check});
  c.back().one_route = true;

  // Permissions of a new OUTPUT: the input's, or the default for a new file.
  for (const auto mode : {fs::perms::owner_read | fs::perms::owner_write,
                          fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read}) {
    // Two modes are tried so that no single fixed default could pass both rows. The number in the
    // name is decimal, 384 for 0600 and 416 for 0640, and keeps the two test names apart.
    c.push_back(
        {"new output takes the input's permissions " + std::to_string(static_cast<unsigned>(mode)),
         [mode](const scratch_dir& d) {
           const auto in = d.write("in", sample_stream);
           fs::permissions(in, mode);
           return args({"decode", in, d / "out", "3000"});
         },
         0, "", [mode](const scratch_dir& d, auto&) { EXPECT_EQ(perms_of(d / "out"), mode); }});
  }
  c.push_back({"new output from standard input: 0666 less the umask",
               [](const scratch_dir& d) {
                 return args({"encode", "-", d / "out"});
               },
               0, "",
               [](const scratch_dir& d, auto&) {
                 // A child process inherits the umask, so the test's own value applies to the
                 // program too. With a umask of 022 this gives 0644.
                 EXPECT_EQ(perms_of(d / "out"), static_cast<fs::perms>(0666 & ~current_umask()));
               },
               as_string(sample)});

  c.push_back({"file size limit on standard output",
               [](const scratch_dir& d) {
                 // A file size limit does not act on a pipe, so the row sends standard output to a
                 // file. The message must then name `stdout`, not that file.
                 return args({"decode", d.write("in", sample_stream), "-", "3000"});
               },
               1, "stdout: write error: File too large", no_check, "", 1000, "out"});
  c.back().one_route = true;

  c.push_back({"output is a directory",
               [](const scratch_dir& d) {
                 fs::create_directory(d / "dir");
                 return args({"encode", "-f", d.write("in", sample), d / "dir"});
               },
               1, "dir: is a directory", no_check});
  c.back().one_route = true;

  // Usage errors.
  const std::string try_help = "Try 'quillmarsh-codec --help' for more information.\n";
  // Each message serves as the row's name and as the expected text. 2147483648 is the smallest
  // number above the range. `-1` is tried before and after `--` because it must be taken as a SIZE
  // both times, not as an unknown option.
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
      {{"decode", "a", "b", "--", "-1"}, "SIZE cannot be negative ('-1')"},
      {{"decode", "a", "b", "-1"}, "SIZE cannot be negative ('-1')"},
      {{"encode", "", "b"}, "empty INPUT name ('-' is standard input)"},
      {{"decode", "a", "", "1"}, "empty OUTPUT name ('-' is standard output)"},
      {{"decode", "--pad", "a", "b", "1"}, "--pad applies to encode only"},
  };
  for (const auto& [argv, message] : usage_errors) {
    const std::vector<std::string> a = argv;
    // The two `-1` rows share one message, so the suffix is what keeps their test names distinct,
    // as GoogleTest requires. The setup makes no files, hence the empty listing expected
    // afterwards.
    c.push_back(
        {"usage: " + message + (std::find(a.begin(), a.end(), "--") != a.end() ? " after --" : ""),
         [a](const scratch_dir&) { return a; }, 2, "quillmarsh-codec: " + message + "\n" + try_help,
         [](const scratch_dir& d, auto&) { EXPECT_EQ(listing(d), std::vector<std::string>{}); }});
    c.back().one_route = true;
  }
  c.push_back({"help", [](const scratch_dir&) { return args({"--help"}); }, 0, "",
               [](const scratch_dir&, const auto& r) {
                 // `rfind` with position 0 can only match at the very start, so this tests the
                 // prefix and leaves the rest of the help text free to change.
                 EXPECT_EQ(r.out.rfind("Usage: quillmarsh-codec encode", 0), 0u);
               }});
  c.back().one_route = true;
  c.push_back({"version", [](const scratch_dir&) { return args({"--version"}); }, 0, "",
               [](const scratch_dir&, const auto& r) {
                 EXPECT_EQ(r.out, "quillmarsh-codec " QUILLMARSH_VERSION_STRING "\n");
               }});
  c.back().one_route = true;
  return c;
}

// How OUTPUT's file is made: unnamed until complete, or, as on file systems
// without unnamed files, under a temporary name.
enum class route { unnamed, named };

// Makes the programs started while it lives write as on a file system
// without unnamed files.
class without_unnamed_files {
 public:
  // Changes the environment of the test process, which programs started later inherit; the test
  // itself is already loaded and not affected by the preload. The object must therefore exist
  // before `run` is called and until it returns. For the unnamed route it changes nothing.
  explicit without_unnamed_files(route r) : active_(r == route::named) {
    if (!active_) return;
    setenv("LD_PRELOAD", QUILLMARSH_NO_TMPFILE, 1);
    // A sanitizer runtime otherwise insists on being loaded first.
    const char* old = getenv("ASAN_OPTIONS");
    // Copied at once, because the `setenv` below may invalidate the pointer `getenv` returned.
    // Options are separated by colons, so the added one joins whatever was set before.
    saved_ = old ? old : "";
    setenv("ASAN_OPTIONS", (saved_ + ":verify_asan_link_order=0").c_str(), 1);
  }
  ~without_unnamed_files() {
    if (!active_) return;
    unsetenv("LD_PRELOAD");
    setenv("ASAN_OPTIONS", saved_.c_str(), 1);
  }
  // A copy would have its own destructor and put the environment back while the first object still
  // needs it.
  without_unnamed_files(const without_unnamed_files&) = delete;
  without_unnamed_files& operator=(const without_unnamed_files&) = delete;

 private:
  bool active_;
  std::string saved_;
};

std::string route_name(route r) {
  return r == route::named ? "named" : "unnamed";
}

class CodecTest : public testing::TestWithParam<std::tuple<codec_case, route>> {};

TEST_P(CodecTest, Run) {
  const auto& [c, how] = GetParam();
  const scratch_dir dir;
  std::vector<std::string> argv = c.setup(dir);
  // Taken after the setup and before the run, so files made on purpose are in it and anything
  // further must come from the program.
  const auto before = listing(dir);
  argv.insert(argv.begin(), codec);
  quillmarsh::test::run_options o;
  o.input = c.input;
  o.file_size_limit = c.file_size_limit;
  if (!c.stdout_file.empty()) o.stdout_path = dir / c.stdout_file;
  // Declared after the setup and before `run`, which is the call it must cover.
  const without_unnamed_files shim(how);
  const auto r = run(argv, o);
  EXPECT_EQ(r.status, c.status);
  // The empty case is tested apart because searching for an empty string succeeds in any text, so
  // unexpected messages would pass.
  if (c.err.empty()) {
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  c.check(dir, r);
  // Nothing but OUTPUT may appear, and only after success.
  auto after = listing(dir);
  // The name `out` is dropped from both lists, as a row may find it, create it or do without it;
  // its state is left to `check`. Other names must match exactly, so a leftover temporary file or
  // a vanished input fails the row.
  std::erase(after, "out");
  auto expected = before;
  std::erase(expected, "out");
  EXPECT_EQ(after, expected);
}

// Every row by the unnamed route; those that write OUTPUT by the named one too.
std::vector<std::tuple<codec_case, route>> runs() {
  // GoogleTest calls this while it registers the tests, so `cases` runs once for the whole suite
  // and each test gets a copy of its row.
  std::vector<std::tuple<codec_case, route>> r;
  for (const codec_case& c : cases()) {
    r.emplace_back(c, route::unnamed);
    if (!c.one_route) r.emplace_back(c, route::named);
  }
  return r;
}

INSTANTIATE_TEST_SUITE_P(Rows, CodecTest, testing::ValuesIn(runs()),
                         [](const testing::TestParamInfo<std::tuple<codec_case, route>>& row) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, while row names have spaces and punctuation, hence the
                           // conversion. The route is appended because a row may appear twice.
                           return quillmarsh::test::test_name(std::get<0>(row.param).name + " " +
                                                              route_name(std::get<1>(row.param)));
                         });

// A pseudo-terminal, to stand in for a user's terminal.
struct pty {
  // Stays -1 when no terminal can be opened. `slave` is filled only after every step has
  // succeeded, so the tests look at it alone to decide whether to skip.
  int master = -1;
  std::string slave;
  pty() {
    // `O_NOCTTY` keeps the new terminal from becoming the controlling terminal of the test
    // process.
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slave = ptsname(master);
  }
  ~pty() {
    if (master >= 0) close(master);
  }
  std::string drain() const {
    std::string out;
    // Without this the last read would wait for more output; now it fails and ends the loop. What
    // is read is gone from the terminal, so a second call returns only what was written since the
    // first.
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
  // Uses the `in` that the first run's arguments created, so the order of the two runs matters.
  // With `-f` the same command is accepted, which ties the refusal to the terminal and not to the
  // input.
  EXPECT_EQ(run({codec, "encode", "-f", dir / "in", "-"}, o).status, 0);
}

// Progress is for people watching a terminal, never for logs and pipes.
TEST(Codec, ProgressOnlyOnATerminal) {
  const scratch_dir dir;
  // 24 MiB, or 25165824 bytes, from a short stream: past its end the decoder reads zeros, so a
  // small input gives a run long enough to show progress.
  const std::string size = std::to_string(24 << 20);
  // Comes before the terminal is opened, so this half is still tested where the rest is skipped.
  const auto piped = run({codec, "decode", dir.write("in", sample_stream), "/dev/null", size});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");

  const pty term;
  if (term.slave.empty()) GTEST_SKIP() << "no pseudo-terminal";
  quillmarsh::test::run_options o;
  o.stderr_path = term.slave;
  EXPECT_EQ(run({codec, "decode", dir / "in", "/dev/null", size}, o).status, 0);
  // Reading also empties the terminal, so the check after the `-q` run sees nothing of this one.
  EXPECT_NE(term.drain().find("quillmarsh-codec: decoding"), std::string::npos);
  EXPECT_EQ(run({codec, "decode", "-q", dir / "in", "/dev/null", size}, o).status, 0);
  EXPECT_EQ(term.drain(), "");
}

// A progress line as wide as the terminal wraps, and every update after it
// starts a new line.
TEST(Codec, ProgressFitsTheTerminal) {
  const pty term;
  if (term.slave.empty()) GTEST_SKIP() << "no pseudo-terminal";
  winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = 40;
  // The size must be set before the program starts, so that it finds 40 columns from its first
  // update on.
  ASSERT_EQ(ioctl(term.master, TIOCSWINSZ, &ws), 0);
  const scratch_dir dir;
  quillmarsh::test::run_options o;
  o.stderr_path = term.slave;
  const auto in = dir.write("in", sample_stream);
  EXPECT_EQ(run({codec, "decode", in, "/dev/null", std::to_string(64 << 20)}, o).status, 0);
  const std::string shown = term.drain();
  EXPECT_NE(shown.find("decoding"), std::string::npos) << shown;
  std::size_t widest = 0;
  // Measures the longest piece between carriage returns and newlines. For "ab\rcde" the pieces are
  // 2 and 3 long: `at` goes from 0 to 3 and then to 7, past the end. When no separator is left,
  // `find_first_of` gives `npos`, which `min` cuts to the size.
  for (std::size_t at = 0, end; at < shown.size(); at = end + 1) {
    end = std::min(shown.find_first_of("\r\n", at), shown.size());
    widest = std::max(widest, end - at);
  }
  // Strictly less, because a line of exactly 40 already fills the row. Bytes are counted, so a
  // control sequence in the progress line would count in full.
  EXPECT_LT(widest, 40u) << shown;
}

// Reading a stream from the keyboard would wait for it in silence.
TEST(Codec, StreamIsNotReadFromATerminal) {
  const pty term;
  if (term.slave.empty()) GTEST_SKIP() << "no pseudo-terminal";
  const scratch_dir dir;
  quillmarsh::test::run_options o;
  // Nobody types at this terminal, so a program that tried to read from it would wait without end.
  // The limit turns that into a failed check.
  o.timeout = std::chrono::seconds(10);
  const auto r =
      run({"/bin/sh", "-c",
           "exec " + quillmarsh::test::shell_command_for(codec) + " decode - \"$1\" 10 < \"$2\"",
           "sh", dir / "out", term.slave},
          o);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("stdin: refusing to read a stream from a terminal"), std::string::npos)
      << r.err;
  EXPECT_EQ(listing(dir), std::vector<std::string>{});
}

// The descriptor through which a running program writes a file of `dir`
// other than those named in `except`, once it has written to it; -1 if it
// never does.
int writing_fd(pid_t pid, const scratch_dir& dir, const std::vector<std::string>& except) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  // 2000 rounds with 5 ms between them wait for at least 10 seconds in all before giving up.
  for (int i = 0; i < 2000; ++i, usleep(5000)) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fds, ec)) {
      const std::string target = fs::read_symlink(e.path(), ec);
      // A descriptor may be closed between the listing and this call; `ec` turns that into a skip,
      // not an exception. An unnamed file passes the prefix test too, since Linux shows it under
      // the directory it was opened in. The prefix must be free of symbolic links, as `/proc`
      // shows resolved paths.
      if (ec || !target.starts_with(dir.path() + "/")) continue;
      if (std::find(except.begin(), except.end(), target) != except.end()) continue;
      std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" +
                         e.path().filename().string());
      std::string key;
      long long pos = 0;
      // `fdinfo` begins with a line such as `pos: 4096`. A position above 0 shows that data has
      // gone through the descriptor, not just that the file was opened.
      if (info >> key >> pos && key == "pos:" && pos > 0) return std::stoi(e.path().filename());
    }
  }
  return -1;
}

class Interrupted : public testing::TestWithParam<route> {};

// An interrupted run removes its temporary file and leaves OUTPUT as it was.
TEST_P(Interrupted, LeavesNothingBehind) {
  const scratch_dir dir;
  const auto out = dir.write("out", previous);
  const auto in = dir.write("in", sample_stream);
  quillmarsh::test::run_options o;
  o.while_running = [&](pid_t pid) {
    // Waits until output is under way; a signal sent earlier could arrive before there is any file
    // to clean up. The input is excluded because its position moves as well.
    EXPECT_GE(writing_fd(pid, dir, {in}), 0);
    // The file being written has a name only where unnamed files are missing.
    EXPECT_EQ(listing(dir).size(), GetParam() == route::named ? 3u : 2u);
    kill(pid, SIGINT);
  };
  const without_unnamed_files shim(GetParam());
  // The largest SIZE accepted keeps the program writing long enough for the signal to arrive in
  // the middle.
  const auto r = run({codec, "decode", "-f", in, out, "2147483647"}, o);
  // 130, the value a shell reports for a program ended by this signal.
  EXPECT_EQ(r.status, 128 + SIGINT);
  EXPECT_EQ(read_file(out), previous);
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"in", "out"}));
}

INSTANTIATE_TEST_SUITE_P(Routes, Interrupted, testing::Values(route::unnamed, route::named),
                         [](const testing::TestParamInfo<route>& r) {
                           return route_name(r.param);
                         });

// SIGKILL cannot be caught, so nothing can be cleaned up after it: the file
// being written has no name until it is complete, and then takes OUTPUT's at
// once.
TEST(Codec, KillLeavesNothingAtAll) {
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an existing OUTPUT" : "new OUTPUT");
    const scratch_dir dir;
    const auto in = dir.write("in", sample_stream);
    if (existing) dir.write("out", previous);
    // Taken once the files are in place, and compared both during the run and after the kill. Only
    // the unnamed route is tested, since a temporary name would survive `SIGKILL`.
    const auto before = dir.snapshot();
    quillmarsh::test::run_options o;
    o.while_running = [&](pid_t pid) {
      EXPECT_GE(writing_fd(pid, dir, {in}), 0);
      EXPECT_EQ(dir.snapshot(), before) << "the file being written has a name";
      kill(pid, SIGKILL);
    };
    const auto r = run({codec, "decode", "-f", in, dir / "out", "2147483647"}, o);
    EXPECT_EQ(r.status, 128 + SIGKILL);
    EXPECT_EQ(dir.snapshot(), before);
  }
}

// Standard input named as OUTPUT is as much the input as its path.
TEST(Codec, StandardInputAsOutputIsRefused) {
  const scratch_dir dir;
  const auto f = dir.write("f", sample);
  const auto r =
      run({"/bin/sh", "-c",
           "exec " + quillmarsh::test::shell_command_for(codec) + " encode -f - \"$1\" < \"$1\"",
           "sh", f});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("f: is the same file as the input"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(f), sample);
}

// Data read is encoded as read, but a file written to while it was read may
// be inconsistent, and the user is told. The file shrinks once the program
// has read part of it, which its file position shows.
TEST(Codec, SizeChangingWhileReadIsReported) {
  const scratch_dir dir;
  const auto in = dir.write("in", {});
  constexpr std::uintmax_t size = 2147483647;
  // Growing an empty file this way makes it read as zeros without writing them, so its size costs
  // no time to produce.
  fs::resize_file(in, size);
  quillmarsh::test::run_options o;
  o.while_running = [&](pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    // 64 MiB take a fraction of a second natively and seconds under an
    // emulator; the limit only ends a run that never gets there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      usleep(200);
      std::error_code ec;
      bool past = false;
      for (const auto& fd : fs::directory_iterator(proc + "/fd", ec)) {
        // Picks the descriptor open on the input. The link holds the resolved path, so `in` must
        // be spelled without symbolic links to match.
        if (fs::read_symlink(fd.path(), ec) != in) continue;
        std::ifstream info(proc + "/fdinfo/" + fd.path().filename().string());
        std::string key;
        std::uintmax_t pos = 0;
        // 64 MiB is 67108864 bytes, well short of the 2147483647 in the file, so the program is
        // still reading when the file is cut.
        past = info >> key >> pos && pos > (std::uintmax_t{64} << 20);
      }
      if (past) break;
    }
    fs::resize_file(in, 4096);
  };
  const auto r = run({codec, "encode", in, dir / "out"}, o);
  // The change is a warning only: the run still succeeds and its output is kept.
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("quillmarsh-codec: " + in +
                       ": warning: its size changed while it was read (2147483647 bytes when "
                       "opened, 4096 now)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(dir / "out"), bytes{});  // zeros, however many were read
}

// A FIFO is written in place, never replaced, also through a link to it.
TEST(Codec, FifoOutputIsWrittenInPlace) {
  const scratch_dir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("fifo", dir / "link");
  for (const std::string& output : {fifo, dir / "link"}) {
    SCOPED_TRACE(output);
    std::string got;
    // Opening a FIFO blocks until its other end is opened too, so the reader needs a thread of its
    // own while `run` waits for the program. Its loop ends when the program closes the FIFO and
    // `read` returns 0.
    std::thread reader([&] {
      const int fd = open(fifo.c_str(), O_RDONLY);
      char buf[4096];
      for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
      close(fd);
    });
    // No `-f`, though the FIFO exists: as with `/dev/null`, nothing is replaced, so the refusal
    // for existing files does not apply.
    const auto r = run({codec, "decode", dir.write("in", sample_stream), output, "3000"});
    // Must come before `got` is looked at, as the thread appends to it until it ends.
    reader.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(got, as_string(sample));
    EXPECT_TRUE(fs::is_fifo(fifo));
  }
  link_kept(dir, "link", "fifo");
}

}  // namespace
