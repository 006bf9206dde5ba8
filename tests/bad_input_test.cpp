// Hostile inputs and outputs for both programs, in one table: files that are
// missing, of the wrong kind, empty, shrinking, too large or deeply nested,
// outputs that cannot be written. Every row names the message and exit status
// it expects, and no file a run was not asked to write may change.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include "datagen.h"
#include "process.h"
#include "quillmarsh/decoder.h"
#include "quillmarsh/encoder.h"
#include "scratch_dir.h"

namespace {

using quillmarsh::test::find_short_file;

using bytes = std::vector<std::uint8_t>;
using quillmarsh::test::scratch_dir;
namespace fs = std::filesystem;

// The paths come from macros set by the build. The test compares argv[0] with driver to choose
// which program's rules apply, so the arguments a row returns must start with one of these two
// strings.
const std::string driver = QUILLMARSH_EXE;
const std::string codec = QUILLMARSH_CODEC_EXE;

// An ordinary input for the codec rows, and its encoding. stream is computed from sample, so it
// has to stay below it: objects in one file are initialised in the order they are defined.
const bytes sample = quillmarsh::datagen::tiles(2000, 1);
const bytes stream = quillmarsh::compress(sample);
// A matching pair: five stream bytes that decode to these eight. The driver rows expect the
// lengths 5 and 8 in their messages, so a change here must be made there too.
const bytes small_stream = {0x12, 0x34, 0x56, 0x78, 0x9A};
const bytes small_out = {0x0E, 0xEF, 0xE5, 0x11, 0x0B, 0xFE, 0xE5, 0x11};

// More than 4096 characters: 30 directories of 200.
const std::string deep = [] {
  // The length is 30 * 201 = 6030 characters, while each single name stays under the usual limit
  // of 255. Only the length of the whole path is put to the test.
  std::string p;
  for (int i = 0; i < 30; ++i) p += std::string(200, 'd') + "/";
  return p;
}();

// Files under /proc report a size of 0 whatever they hold. /proc/version
// holds the same for every reader; the page map holds 8 bytes for every page
// a process could map, far more than 2 GiB, and is read quickly. (The codec
// encoding such a file up to its limit is tested in-process at a small limit
// in codec_input_test.cpp, and end to end in large_input_test.cpp, which the
// usual runs leave out.)
const std::string proc_file = "/proc/version";
const std::string pagemap = "/proc/self/pagemap";
// Reads the file again at each use. Setup, message and check of a row each call this, and they
// agree only because the contents stay the same during a run.
bytes proc_bytes() {
  return quillmarsh::test::read_file(proc_file);
}
bool pagemap_readable() {
  return access(pagemap.c_str(), R_OK) == 0;
}

// One byte more than a signed 32-bit count holds, without using disk space.
void sparse(const scratch_dir& d, const std::string& name) {
  // The file must exist before resize_file can extend it, and the added part reads as zeros. The
  // shift is done in uintmax_t because 1 << 31 does not fit a signed 32-bit int; the result is
  // 2147483648.
  d.write(name, {});
  fs::resize_file(d / name, std::uintmax_t{1} << 31);
}

// The newline belongs to the text, because the driver's standard output is compared whole and not
// searched.
std::string cant_open(const std::string& path) {
  return "ERROR: Can't open file [" + path + "] for reading.\n";
}
// The driver prints this line for a file it has read. Rows that fail on the reference expect it
// for the stream first, which also fixes the order in which the two files are read.
std::string read_line(std::size_t n, const std::string& path) {
  return "Read " + std::to_string(n) + " bytes from [" + path + "]\n";
}

// One row of the table. Rows are filled in by position, so a row that sets a late flag must also
// spell out the defaults before it, and a field added in the middle would shift them. Setup,
// message and check take the directory as an argument because its path is known only once the test
// has made it.
struct bad_case {
  std::string name;
  // Prepares the directory; returns the arguments after the program.
  std::function<std::vector<std::string>(const scratch_dir&)> setup;
  int status;
  // Quillmarsh: its exact standard output. quillmarsh-codec: text its
  // standard error must hold (its standard output stays empty).
  std::function<std::string(const scratch_dir&)> message;
  std::string written = "";  // the file the run may create, if it succeeds
  // Runs last, after the snapshots are compared, to look into the output the run wrote.
  std::function<void(const scratch_dir&)> check = [](const scratch_dir&) {};
  // The test skips such a row when find_short_file finds nothing. The flag is required wherever a
  // row dereferences that result, since the lambdas do so without looking.
  bool needs_short_file = false;
  bool needs_little_memory = false;  // refused or done without holding the large file
  // Sends the program's standard output to this path instead of capturing it. For the driver, the
  // message is then not compared.
  std::string stdout_path = "";
  bool needs_pagemap = false;
};

// GoogleTest finds this function by its argument type and prints the row's name in reports, where
// it would otherwise dump the bytes of the object.
void PrintTo(const bad_case& c, std::ostream* os) {
  *os << c.name;
}

// Builds the table without preparing any files: the work sits in lambdas that run later, inside
// the test, each with a fresh directory. They capture by copy because pair, fixed, enc and dec are
// locals that no longer exist by then; a capture by reference would dangle.
std::vector<bad_case> cases() {
  std::vector<bad_case> c;
  // An argument of {} is an absent optional and writes nothing, which leaves alone a FIFO, link or
  // directory that the setup has already put under that name. An argument of bytes{} writes an
  // empty file. The driver is given only the common name d / "f" and adds the two endings itself.
  auto pair = [](const scratch_dir& d, std::optional<bytes> s, std::optional<bytes> r) {
    if (s) d.write("f.compressed", *s);
    if (r) d.write("f.uncompressed", *r);
    return std::vector<std::string>{driver, d / "f"};
  };
  auto fixed = [](std::string text) { return [text](const scratch_dir&) { return text; }; };

  // Quillmarsh.
  c.push_back({"driver: missing file", [=](const scratch_dir& d) { return pair(d, {}, small_out); },
               1, [](const scratch_dir& d) { return cant_open(d / "f.compressed"); }});
  c.push_back({"driver: directory",
               [=](const scratch_dir& d) {
                 fs::create_directory(d / "f.compressed");
                 return pair(d, {}, small_out);
               },
               1, [](const scratch_dir& d) { return cant_open(d / "f.compressed"); }});
  c.push_back({"driver: FIFO does not block",
               [=](const scratch_dir& d) {
                 // Opening a FIFO for reading normally waits for a writer, and here none ever
                 // comes. The driver has to refuse the file, with the same message as for a
                 // missing one.
                 mkfifo((d / "f.compressed").c_str(), 0600);
                 return pair(d, {}, small_out);
               },
               1, [](const scratch_dir& d) { return cant_open(d / "f.compressed"); }});
  c.push_back({"driver: FIFO as reference",
               [=](const scratch_dir& d) {
                 mkfifo((d / "f.uncompressed").c_str(), 0600);
                 return pair(d, small_stream, {});
               },
               1,
               [](const scratch_dir& d) {
                 return read_line(5, d / "f.compressed") + cant_open(d / "f.uncompressed");
               }});
  c.push_back({"driver: /dev/null",
               [=](const scratch_dir& d) {
                 // The link leads to a character device. It could be read as an empty stream, yet
                 // the driver is expected to refuse it because it is not a regular file.
                 fs::create_symlink("/dev/null", d / "f.compressed");
                 return pair(d, {}, small_out);
               },
               1, [](const scratch_dir& d) { return cant_open(d / "f.compressed"); }});
  // Two empty files are a valid pair: zero bytes are asked for, so there is nothing that could
  // differ.
  c.push_back({"driver: empty files",
               [=](const scratch_dir& d) { return pair(d, bytes{}, bytes{}); }, 0,
               [](const scratch_dir& d) {
                 return read_line(0, d / "f.compressed") + read_line(0, d / "f.uncompressed") +
                        "Success! No mismatches.\n";
               }});
  c.push_back({"driver: file shrinks before it is read",
               [=](const scratch_dir& d) {
                 // The file found here reports more bytes than reading it gives. The message has
                 // to name both numbers, so it is built from the holds and size of the same file.
                 fs::create_symlink(find_short_file()->path, d / "f.compressed");
                 return pair(d, {}, small_out);
               },
               1,
               [](const scratch_dir& d) {
                 const auto s = *find_short_file();
                 return "ERR: Only read " + std::to_string(s.holds) + " of " +
                        std::to_string(s.size) + " bytes from [" + d / "f.compressed" + "]\n";
               },
               "", [](const scratch_dir&) {}, true});
  c.push_back({"driver: stream of a size reported as 0",
               [=](const scratch_dir& d) {
                 fs::create_symlink(proc_file, d / "f.compressed");
                 // The contents of this file differ from system to system, so the reference is
                 // decoded from them here instead of being written down. Its 100 bytes also set
                 // the length expected in the second line.
                 return pair(d, {}, quillmarsh::decompress(proc_bytes(), 100));
               },
               0,
               [](const scratch_dir& d) {
                 return read_line(proc_bytes().size(), d / "f.compressed") +
                        read_line(100, d / "f.uncompressed") + "Success! No mismatches.\n";
               }});
  c.push_back({"driver: reference of a size reported as 0",
               [=](const scratch_dir& d) {
                 fs::create_symlink(proc_file, d / "f.uncompressed");
                 // The other way round: the reference is the file with the misleading size, and
                 // the stream is made from its contents. A driver that believed the size would
                 // compare nothing and still report success, which is why the expected text
                 // includes the true length.
                 return pair(d, quillmarsh::compress(proc_bytes()), {});
               },
               0,
               [](const scratch_dir& d) {
                 return read_line(quillmarsh::compress(proc_bytes()).size(), d / "f.compressed") +
                        read_line(proc_bytes().size(), d / "f.uncompressed") +
                        "Success! No mismatches.\n";
               }});
  // Reading a process's memory at address 0 fails: never a reference of 0 bytes.
  c.push_back({"driver: unreadable reference of a size reported as 0",
               [=](const scratch_dir& d) {
                 fs::create_symlink("/proc/self/mem", d / "f.uncompressed");
                 return pair(d, small_stream, {});
               },
               1,
               [](const scratch_dir& d) {
                 return read_line(5, d / "f.compressed") + cant_open(d / "f.uncompressed");
               }});
  c.push_back({"driver: reference reported as 0, larger than a 32-bit count",
               [=](const scratch_dir& d) {
                 // The reported size of 0 cannot give this file away, so the limit has to be
                 // noticed while reading. The message therefore names 2147483648 bytes, one more
                 // than the largest count, and not the full length of the file.
                 fs::create_symlink(pagemap, d / "f.uncompressed");
                 return pair(d, small_stream, {});
               },
               1,
               [](const scratch_dir& d) {
                 return read_line(5, d / "f.compressed") +
                        "ERR: Can't read 2147483648 bytes from [" + d / "f.uncompressed" +
                        "]: more than 2147483647\n";
               },
               "", [](const scratch_dir&) {}, false, true, "", true});
  c.push_back({"driver: reference missing",
               [=](const scratch_dir& d) { return pair(d, small_stream, {}); }, 1,
               [](const scratch_dir& d) {
                 return read_line(5, d / "f.compressed") + cant_open(d / "f.uncompressed");
               }});
  c.push_back({"driver: reference shrinks before it is read",
               [=](const scratch_dir& d) {
                 fs::create_symlink(find_short_file()->path, d / "f.uncompressed");
                 return pair(d, small_stream, {});
               },
               1,
               [](const scratch_dir& d) {
                 const auto s = *find_short_file();
                 return read_line(5, d / "f.compressed") + "ERR: Only read " +
                        std::to_string(s.holds) + " of " + std::to_string(s.size) +
                        " bytes from [" + d / "f.uncompressed" + "]\n";
               },
               "", [](const scratch_dir&) {}, true});
  c.push_back({"driver: larger than a 32-bit count",
               [=](const scratch_dir& d) {
                 // Here the reported size alone is enough to refuse the file, and the memory limit
                 // checks that it was not loaded first.
                 sparse(d, "f.compressed");
                 return pair(d, {}, small_out);
               },
               1,
               [](const scratch_dir& d) {
                 return "ERR: Can't read 2147483648 bytes from [" + d / "f.compressed" +
                        "]: more than 2147483647\n";
               },
               "", [](const scratch_dir&) {}, false, true});
  c.push_back({"driver: path over 4096 characters",
               [](const scratch_dir& d) {
                 // Both files go under the long path, so pair, which writes directly into the
                 // directory, cannot be used.
                 d.write(deep + "f.compressed", small_stream);
                 d.write(deep + "f.uncompressed", small_out);
                 return std::vector<std::string>{driver, d / (deep + "f")};
               },
               0,
               [](const scratch_dir& d) {
                 return read_line(5, d / (deep + "f.compressed")) +
                        read_line(8, d / (deep + "f.uncompressed")) + "Success! No mismatches.\n";
               }});
  // The files match, so only the output can make this run fail: each write to /dev/full ends with
  // no space left. The status must be 1 even though the decoding succeeded. The empty message is
  // not compared, because standard output is redirected.
  c.push_back({"driver: output to /dev/full",
               [=](const scratch_dir& d) { return pair(d, small_stream, small_out); }, 1, fixed(""),
               "", [](const scratch_dir&) {}, false, false, "/dev/full"});

  // quillmarsh-codec.
  auto enc = [](const scratch_dir& d, const std::string& in) {
    // Leaves out -f, so these rows start without an output file. The row that has one builds its
    // own arguments.
    return std::vector<std::string>{codec, "encode", in, d / "out"};
  };
  // The size is text because it is passed on as a command-line argument.
  auto dec = [](const scratch_dir& d, const std::string& in, const std::string& size) {
    return std::vector<std::string>{codec, "decode", in, d / "out", size};
  };
  c.push_back({"codec: missing file", [=](const scratch_dir& d) { return enc(d, d / "in"); }, 1,
               [](const scratch_dir& d) { return d / "in: No such file or directory"; }});
  c.push_back({"codec: failure keeps the existing output",
               [=](const scratch_dir& d) {
                 // The codec is run with -f, so an existing output does not itself stop it. The
                 // missing input must then be noticed before the output is touched: written is
                 // empty, so the file with "keep" has to be the same in both snapshots.
                 d.write("out", {'k', 'e', 'e', 'p'});
                 return std::vector<std::string>{codec, "encode", "-f", d / "in", d / "out"};
               },
               1, [](const scratch_dir& d) { return d / "in: No such file or directory"; }});
  // The input is the scratch directory itself.
  c.push_back({"codec: directory", [=](const scratch_dir& d) { return enc(d, d.path()); }, 1,
               [](const scratch_dir& d) { return d.path() + ": not a regular file"; }});
  c.push_back({"codec: FIFO does not block",
               [=](const scratch_dir& d) {
                 mkfifo((d / "in").c_str(), 0600);
                 return dec(d, d / "in", "10");
               },
               1, [](const scratch_dir& d) { return d / "in: not a regular file"; }});
  c.push_back({"codec: /dev/null", [=](const scratch_dir& d) { return enc(d, "/dev/null"); }, 1,
               fixed("/dev/null: not a regular file")});
  // An empty input encodes to an empty stream, but the output file must still be created, so the
  // row names it in written and checks its size.
  c.push_back({"codec: empty file", [=](const scratch_dir& d) { return enc(d, d.write("in", {})); },
               0, fixed(""), "out",
               [](const scratch_dir& d) { EXPECT_EQ(fs::file_size(d / "out"), 0u); }});
  // Stream positions past the end read as 0, so an empty stream is valid and gives as many zero
  // bytes as are asked for, here five.
  c.push_back({"codec: empty stream",
               [=](const scratch_dir& d) { return dec(d, d.write("in", {}), "5"); }, 0, fixed(""),
               "out",
               [](const scratch_dir& d) {
                 EXPECT_EQ(quillmarsh::test::read_file(d / "out"), bytes(5, 0));
               }});
  // Inputs are read to their end, whatever size the system reports.
  c.push_back({"codec: file holding less than its size says",
               [=](const scratch_dir& d) {
                 // The driver rows refuse this same file. The codec instead encodes the bytes it
                 // gets, so the expected output is the encoding of what reading the file really
                 // yields.
                 fs::create_symlink(find_short_file()->path, d / "in");
                 return enc(d, d / "in");
               },
               0, fixed(""), "out",
               [](const scratch_dir& d) {
                 EXPECT_EQ(
                     quillmarsh::test::read_file(d / "out"),
                     quillmarsh::compress(quillmarsh::test::read_file(find_short_file()->path)));
               },
               true});
  c.push_back({"codec: file of a size reported as 0",
               [=](const scratch_dir& d) {
                 fs::create_symlink(proc_file, d / "in");
                 return enc(d, d / "in");
               },
               0, fixed(""), "out",
               [](const scratch_dir& d) {
                 EXPECT_EQ(quillmarsh::test::read_file(d / "out"),
                           quillmarsh::compress(proc_bytes()));
               }});
  c.push_back({"codec: stream of a size reported as 0",
               [=](const scratch_dir& d) {
                 fs::create_symlink(proc_file, d / "in");
                 return dec(d, d / "in", "100");
               },
               0, fixed(""), "out",
               [](const scratch_dir& d) {
                 EXPECT_EQ(quillmarsh::test::read_file(d / "out"),
                           quillmarsh::decompress(proc_bytes(), 100));
               }});
  c.push_back(
      {"codec: larger than a 32-bit count",
       [=](const scratch_dir& d) {
         // The encoder needs its whole input, so one byte over the limit is an error, and it must
         // be found without holding 2 GiB in memory.
         sparse(d, "in");
         return enc(d, d / "in");
       },
       1, [](const scratch_dir& d) { return d / "in: too large (more than 2147483647 bytes)"; }, "",
       [](const scratch_dir&) {}, false, true});
  // A stream longer than the counts is fine: only the positions the decoder
  // reads are read.
  c.push_back({"codec: decoding reads only what it needs",
               [=](const scratch_dir& d) {
                 // The same file that cannot be encoded can be decoded. It is all zeros, which
                 // decode to zeros, and 100 output bytes need only a small part of it. The memory
                 // limit would show if the codec loaded the rest.
                 sparse(d, "in");
                 return dec(d, d / "in", "100");
               },
               0, fixed(""), "out",
               [](const scratch_dir& d) {
                 EXPECT_EQ(quillmarsh::test::read_file(d / "out"), bytes(100, 0));
               },
               false, true});
  c.push_back(
      {"codec: paths over 4096 characters",
       [](const scratch_dir& d) {
         return std::vector<std::string>{codec, "encode", d.write(deep + "in", sample),
                                         d / (deep + "out")};
       },
       0, fixed(""), deep + "out",
       [](const scratch_dir& d) {
         // The contents are looked for at the end of the snapshot entry, not compared with the
         // whole of it. A missing entry makes at() throw, which fails the test.
         EXPECT_TRUE(
             d.snapshot().at(deep + "out").ends_with(std::string(stream.begin(), stream.end())));
       }});
  c.push_back(
      {"codec: output to /dev/full",
       [](const scratch_dir& d) {
         // The device opens normally and fails only when written to, so this reaches the codec's
         // handling of write errors and not of open errors.
         return std::vector<std::string>{codec, "encode", d.write("in", sample), "/dev/full"};
       },
       1, fixed("/dev/full: write error: No space left on device")});
  c.push_back(
      {"codec: output directory missing",
       [](const scratch_dir& d) {
         return std::vector<std::string>{codec, "encode", d.write("in", sample), d / "none/out"};
       },
       1, [](const scratch_dir& d) { return d / "none/out: No such file or directory"; }});
  c.push_back({"codec: truncated stream decodes to the size asked",
               [=](const scratch_dir& d) {
                 // Only the first 50 bytes of the stream are kept. Running out of stream is no
                 // error, as the missing bytes count as 0, so the output has the full 2000 bytes.
                 // Its contents beyond the cut are not those of sample, so only the size is
                 // checked.
                 return dec(d, d.write("in", bytes(stream.begin(), stream.begin() + 50)), "2000");
               },
               0, fixed(""), "out",
               [](const scratch_dir& d) { EXPECT_EQ(fs::file_size(d / "out"), 2000u); }});
  c.push_back({"codec: random stream decodes to the size asked",
               [=](const scratch_dir& d) {
                 // Any bytes form a valid stream. Asking 300 of them for 70000 bytes must end
                 // normally with exactly that size.
                 return dec(d, d.write("in", quillmarsh::datagen::random_bytes(300, 5)), "70000");
               },
               0, fixed(""), "out",
               [](const scratch_dir& d) { EXPECT_EQ(fs::file_size(d / "out"), 70000u); }});
  return c;
}

// Holds no state of its own; the test body makes a new directory for each row, so rows can run in
// any order.
class BadInput : public testing::TestWithParam<bad_case> {};

// Prepares the directory, takes a snapshot, runs the program and checks its status, output and
// memory, then takes a second snapshot. After the one permitted output is removed from it, the two
// must be equal.
TEST_P(BadInput, MessageStatusAndFilesUntouched) {
  const bad_case& c = GetParam();
  // The skips come before setup, which would otherwise dereference an empty result.
  if (c.needs_short_file && !find_short_file()) GTEST_SKIP() << "no sysfs file that reads short";
  if (c.needs_pagemap && !pagemap_readable()) GTEST_SKIP() << "no readable " << pagemap;
  const scratch_dir dir;
  const auto argv = c.setup(dir);
  // Taken after setup, so that the files setup made are covered by the comparison too.
  const auto before = dir.snapshot();

  quillmarsh::test::run_options o;
  o.timeout = std::chrono::seconds(30);  // a FIFO that blocked would end here
  o.stdout_path = c.stdout_path;
  const auto r = quillmarsh::test::run(argv, o);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  const std::string message = c.message(dir);
  // The driver reports everything on standard output, errors included, so its standard error must
  // stay empty. For the codec it is the reverse.
  if (argv[0] == driver) {
    if (c.stdout_path.empty()) {
      EXPECT_EQ(r.out, message);
    }
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_EQ(r.out, "");
    // An empty message needs its own case: it asks for no output at all, whereas a search for it
    // would accept other text.
    if (message.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find("quillmarsh-codec: " + message), std::string::npos) << r.err;
    }
  }
  if (c.needs_little_memory) {
    // The limit is 256 MiB, an eighth of the 2 GiB in the sparse file, which leaves ample room for
    // the program itself.
    EXPECT_LT(r.max_rss_kib, 256 * 1024) << "the large file was read";
  }

  auto after = dir.snapshot();
  // erase returns 0 when the file is absent, so a successful run that wrote nothing fails here.
  // After a failed run nothing is removed, and a partial output left behind shows up as a
  // difference.
  if (!c.written.empty() && c.status == 0) {
    EXPECT_TRUE(after.erase(c.written)) << "no " << c.written;
  }
  EXPECT_EQ(after, before);
  c.check(dir);
}

INSTANTIATE_TEST_SUITE_P(Matrix, BadInput, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<bad_case>& row) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and needs them to be unique, while the row names hold spaces,
                           // colons and slashes. Two rows must therefore still differ after the
                           // conversion.
                           return quillmarsh::test::test_name(row.param.name);
                         });

}  // namespace
