// Runs the built Quillmarsh program on pairs made here and checks every byte
// of its standard output and its exit status. Files it cannot read are the
// bad-input table's (bad_input_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "check.h"
#include "datagen.h"
#include "load.h"
#include "process.h"
#include "quillmarsh/decoder.h"
#include "quillmarsh/encoder.h"
#include "scratch_dir.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using quillmarsh::test::scratch_dir;

const std::string exe = QUILLMARSH_EXE;

std::string read_line(std::size_t n, const std::string& path) {
  return "Read " + std::to_string(n) + " bytes from [" + path + "]\n";
}
std::string byte_line(std::size_t j, unsigned decoded, unsigned real) {
  char line[80];
  std::snprintf(line, sizeof line, "byte %zu: decomp[%.2X]->real[%.2X]\n", j, decoded, real);
  return line;
}
std::string mismatch(std::size_t p, const bytes& decoded, const bytes& real) {
  std::string out = "****FAIL**** mismatch on byte " + std::to_string(p) + "\n";
  for (std::size_t j = p >= 3 ? p - 3 : 0; j <= p; ++j) out += byte_line(j, decoded[j], real[j]);
  return out;
}
const std::string success = "Success! No mismatches.\n";

struct pair_case {
  std::string name;
  // Fills the directory; returns the arguments after the program name.
  std::function<std::vector<std::string>(const scratch_dir&)> setup;
  std::function<std::string(const scratch_dir&)> expected;
  int status;
};

// The stream 12 34 56 78 9A and the eight bytes it decodes to.
const bytes small_stream = {0x12, 0x34, 0x56, 0x78, 0x9A};
const bytes small_out = {0x0E, 0xEF, 0xE5, 0x11, 0x0B, 0xFE, 0xE5, 0x11};

std::vector<std::string> pair(const scratch_dir& d, const std::string& base,
                              const std::optional<bytes>& stream, const std::optional<bytes>& ref) {
  if (stream) d.write(base + ".compressed", *stream);
  if (ref) d.write(base + ".uncompressed", *ref);
  return {d / base};
}

std::string loaded(const scratch_dir& d, const std::string& base, std::size_t stream,
                   std::size_t ref) {
  return read_line(stream, d / (base + ".compressed")) +
         read_line(ref, d / (base + ".uncompressed"));
}

// A reference that differs from what `stream` decodes to at position p.
bytes with_mismatch(const bytes& stream, std::size_t size, std::size_t p) {
  bytes ref = quillmarsh::decompress(stream, static_cast<std::int32_t>(size));
  ref[p] ^= 0x5A;
  return ref;
}

// A row whose reference is what `stream` decodes to for `size` bytes.
pair_case agreeing(const std::string& name, const bytes& stream, std::size_t size) {
  return {name,
          [=](const scratch_dir& d) {
            return pair(d, "f", stream,
                        quillmarsh::decompress(stream, static_cast<std::int32_t>(size)));
          },
          [=](const scratch_dir& d) { return loaded(d, "f", stream.size(), size) + success; }, 0};
}

// A row whose reference differs from what `stream` decodes to at position p.
pair_case mismatching(const std::string& name, const bytes& stream, std::size_t size,
                      std::size_t p) {
  return {
      name,
      [=](const scratch_dir& d) { return pair(d, "f", stream, with_mismatch(stream, size, p)); },
      [=](const scratch_dir& d) {
        return loaded(d, "f", stream.size(), size) +
               mismatch(p, quillmarsh::decompress(stream, static_cast<std::int32_t>(size)),
                        with_mismatch(stream, size, p));
      },
      0};
}

std::vector<pair_case> cases() {
  std::vector<pair_case> c;
  c.push_back({"usage", [](const scratch_dir&) { return std::vector<std::string>{}; },
               [](const scratch_dir&) {
                 return std::string(
                     "\nExample:  Quillmarsh FILE\n"
                     "    this will take 'FILE.compressed' as input and compare\n"
                     "    decompressor output to 'FILE.uncompressed'.\n\n");
               },
               0});
  c.push_back({"success",
               [](const scratch_dir& d) { return pair(d, "f", small_stream, small_out); },
               [](const scratch_dir& d) { return loaded(d, "f", 5, 8) + success; }, 0});
  c.push_back({"extra arguments are ignored",
               [](const scratch_dir& d) {
                 auto args = pair(d, "f", small_stream, small_out);
                 args.push_back("g");
                 return args;
               },
               [](const scratch_dir& d) { return loaded(d, "f", 5, 8) + success; }, 0});

  const bytes stream = quillmarsh::datagen::random_bytes(64, 1);
  for (std::size_t p : {0, 2, 10, 15})
    c.push_back(mismatching("mismatch at " + std::to_string(p), stream, 16, p));

  c.push_back({"empty reference",
               [](const scratch_dir& d) { return pair(d, "f", small_stream, bytes{}); },
               [](const scratch_dir& d) { return loaded(d, "f", 5, 0) + success; }, 0});
  c.push_back({"empty stream, zero reference",
               [](const scratch_dir& d) { return pair(d, "f", bytes{}, bytes(300, 0)); },
               [](const scratch_dir& d) { return loaded(d, "f", 0, 300) + success; }, 0});
  c.push_back({"empty stream, reference not all zero",
               [](const scratch_dir& d) {
                 return pair(d, "f", bytes{}, bytes{0, 0, 0, 0, 0x0A, 0});
               },
               [](const scratch_dir& d) {
                 return loaded(d, "f", 0, 6) + mismatch(4, bytes(6, 0), {0, 0, 0, 0, 0x0A, 0});
               },
               0});
  c.push_back({"base name with spaces and format directives",
               [](const scratch_dir& d) { return pair(d, "a b%s%n", small_stream, small_out); },
               [](const scratch_dir& d) { return loaded(d, "a b%s%n", 5, 8) + success; }, 0});
  c.push_back({"base name in a subdirectory",
               [](const scratch_dir& d) {
                 std::filesystem::create_directory(d / "data");
                 return pair(d, "data/level", small_stream, small_out);
               },
               [](const scratch_dir& d) { return loaded(d, "data/level", 5, 8) + success; }, 0});

  // Beyond 64 KiB, where a fixed-size buffer would overflow or stop reading zeros.
  const bytes big_stream = quillmarsh::datagen::random_bytes(150000, 2);
  const std::size_t big = 200000;
  c.push_back(agreeing("large pair", big_stream, big));
  c.push_back(mismatching("large pair, late mismatch", big_stream, big, 170001));

  // A stream too large to keep from the count is read again as the check
  // goes, in full or only as far as a short reference needs.
  const bytes long_stream = quillmarsh::datagen::random_bytes(1500000, 3);
  const std::size_t longer = 1600000;
  for (const std::size_t size : {longer, std::size_t{100000}})
    c.push_back(
        agreeing("stream read twice, reference of " + std::to_string(size), long_stream, size));
  c.push_back(mismatching("stream read twice, late mismatch", long_stream, longer, 1550001));
  return c;
}

void PrintTo(const pair_case& c, std::ostream* os) {
  *os << c.name;
}

class DriverTest : public testing::TestWithParam<pair_case> {};

TEST_P(DriverTest, OutputAndStatus) {
  const pair_case& c = GetParam();
  const scratch_dir dir;
  std::vector<std::string> argv = c.setup(dir);
  argv.insert(argv.begin(), exe);
  const auto r = quillmarsh::test::run(argv);
  EXPECT_EQ(r.out, c.expected(dir));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Rows, DriverTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<pair_case>& row) {
                           return quillmarsh::test::test_name(row.param.name);
                         });

// A report that could not be written must not end with status 0.
TEST(Driver, UnwritableOutputFails) {
  const scratch_dir dir;
  for (auto args : {std::vector<std::string>{exe},
                    std::vector<std::string>{exe, pair(dir, "f", small_stream, small_out)[0]}}) {
    quillmarsh::test::run_options o;
    o.stdout_path = "/dev/full";
    EXPECT_EQ(quillmarsh::test::run(args, o).status, 1);
  }
}

// The program decodes and compares piece by piece, as the reference arrives in
// pieces of its own. Its report must be the one for the whole output wherever
// the first mismatch falls, including when the bytes the report shows before
// it lie in earlier pieces of either kind.
TEST(Driver, CheckInPiecesReportsAsWhole) {
  using quillmarsh::driver::checker;
  constexpr std::size_t piece = checker::piece;

  const bytes data = quillmarsh::datagen::text(2 * piece + 1000, 7);
  const bytes stream = quillmarsh::compress(data);
  const auto check = [&stream](const bytes& reference, std::size_t feed) {
    checker c(stream);
    for (std::size_t at = 0; at < reference.size(); at += feed)
      c.feed(std::span(reference).subspan(at, std::min(feed, reference.size() - at)));
    return c.report();
  };

  for (const std::size_t feed :
       {std::size_t{1}, std::size_t{2}, std::size_t{1000}, piece, piece + 1, 3 * piece}) {
    SCOPED_TRACE(testing::Message() << "fed " << feed << " at a time");
    EXPECT_EQ(check(data, feed), success);
    EXPECT_EQ(check({}, feed), success);
    for (const std::size_t p :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{999},
          std::size_t{1001}, piece - 1, piece, piece + 1, piece + 2, 2 * piece, data.size() - 1}) {
      SCOPED_TRACE(p);
      bytes reference = data;
      reference[p] ^= 0x40;
      reference[std::min(p + 5, data.size() - 1)] ^= 0x01;  // only the first mismatch counts
      EXPECT_EQ(check(reference, feed), mismatch(p, data, reference));
      // A reference shorter than the stream's output is decoded only as far as it goes.
      const bytes shorter(reference.begin(),
                          reference.begin() + static_cast<std::ptrdiff_t>(p + 1));
      EXPECT_EQ(check(shorter, feed), mismatch(p, data, shorter));
    }
  }
}

// The stream file is read twice when it is too large to keep: a file that
// changes or shrinks between the two reads must end the check, never give
// a result for bytes other than those counted.
TEST(Driver, StreamFileChangedBetweenReadsEndsTheCheck) {
  using quillmarsh::driver::stream_file;
  const scratch_dir d;
  const bytes stream = quillmarsh::datagen::random_bytes(3 * stream_file::kept, 4);
  const std::string path = d / "f.compressed";
  for (const bool shrink : {false, true}) {
    SCOPED_TRACE(shrink ? "shrinks" : "changes");
    d.write("f.compressed", stream);
    auto f = stream_file::open(path);
    ASSERT_TRUE(f);
    const std::size_t at = 2 * stream_file::kept + 12345;
    if (shrink) {
      ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(at)), 0);
    } else {
      const int fd = ::open(path.c_str(), O_WRONLY);
      const std::uint8_t changed = stream[at] ^ 1;
      ASSERT_EQ(::pwrite(fd, &changed, 1, static_cast<off_t>(at)), 1);
      ::close(fd);
    }
    std::size_t given = 0;
    for (;;) {
      const auto piece = f->next();
      if (!piece) break;
      ASSERT_FALSE(piece->empty()) << "the stream ended as if it had not changed";
      EXPECT_TRUE(std::equal(piece->begin(), piece->end(), stream.begin() + given));
      given += piece->size();
    }
    EXPECT_EQ(given, at / stream_file::piece * stream_file::piece);
    EXPECT_FALSE(f->next()) << "a failed read must stay failed";
  }
}

}  // namespace
