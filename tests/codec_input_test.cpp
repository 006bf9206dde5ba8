// The codec's reading of INPUT, in-process: what it does at its size limit
// is tested at a small limit, since reaching the real one takes 2 GiB.
#include <gtest/gtest.h>

#include <filesystem>

#include "input.h"
#include "process.h"
#include "scratch_dir.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using quillmarsh::codec::input;
using quillmarsh::test::scratch_dir;
namespace fs = std::filesystem;

// Files under /proc report a size of 0 whatever they hold; /proc/version
// holds the same for every reader.
const std::string proc_file = "/proc/version";

struct read_result {
  std::optional<std::uint64_t> got;
  bytes handed;             // every piece handed over, in order
  std::size_t largest = 0;  // the largest piece
  std::string error;
};

read_result read_linked(const scratch_dir& dir, std::uint64_t limit, std::size_t piece) {
  std::string error;
  auto in = input::open(dir / "in", error);
  EXPECT_TRUE(in) << error;
  read_result r;
  std::string warning;
  r.got = in->read_in_pieces(
      limit, piece,
      [&](std::span<const std::uint8_t> p) {
        r.handed.insert(r.handed.end(), p.begin(), p.end());
        r.largest = std::max(r.largest, p.size());
      },
      warning, r.error);
  EXPECT_EQ(warning, "");
  return r;
}

// An input whose size is unknown until it is read is read to the limit and
// no further: refused once it holds one byte more, never handing over a
// byte past the limit, in pieces no larger than asked, whatever the piece
// size against the limit.
TEST(CodecInput, SizeReportedAsZeroIsReadToTheLimitAndNoFurther) {
  const bytes content = quillmarsh::test::read_file(proc_file);
  ASSERT_GT(content.size(), 16u);
  const scratch_dir dir;
  fs::create_symlink(proc_file, dir / "in");
  const std::uint64_t size = content.size();
  for (std::size_t piece :
       {std::size_t{1}, std::size_t{7}, content.size() - 1, content.size(), std::size_t{65536}}) {
    SCOPED_TRACE(testing::Message() << "pieces of " << piece);
    const read_result whole = read_linked(dir, size, piece);
    ASSERT_TRUE(whole.got) << whole.error;
    EXPECT_EQ(*whole.got, size);
    EXPECT_EQ(whole.handed, content);
    EXPECT_LE(whole.largest, piece);

    for (const std::uint64_t limit : {size - 1, size / 2, std::uint64_t{0}}) {
      const read_result over = read_linked(dir, limit, piece);
      EXPECT_FALSE(over.got);
      EXPECT_EQ(over.error,
                dir / ("in: too large (more than " + std::to_string(limit) + " bytes)"));
      EXPECT_LE(over.handed.size(), limit);
      EXPECT_TRUE(std::equal(over.handed.begin(), over.handed.end(), content.begin()));
    }
  }
}

}  // namespace
