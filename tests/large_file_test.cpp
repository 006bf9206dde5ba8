// Files whose sizes do not fit 32 bits, made sparse so they take no disk
// space. Where size_t or off_t is 32 bits, such a size cut to 32 bits reads
// as a small file: each case here would then pass as that small file's result
// instead of the large file's.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "datagen.h"
#include "process.h"
#include "quillmarsh/encoder.h"
#include "scratch_dir.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using quillmarsh::test::run;
using quillmarsh::test::scratch_dir;
namespace fs = std::filesystem;

// 16 bytes more than 4 GiB: cut to 32 bits, it is 16 bytes long.
constexpr std::uintmax_t over_4_gib = (std::uintmax_t{1} << 32) + 16;

const bytes sample = quillmarsh::datagen::tiles(3000, 4);
const bytes stream = quillmarsh::compress(sample);

// `data` followed by zeros up to `size` bytes.
std::string sparse(const scratch_dir& d, const std::string& name, const bytes& data,
                   std::uintmax_t size) {
  const std::string path = d.write(name, data);
  fs::resize_file(path, size);
  return path;
}

TEST(LargeFile, DriverReportsTheWholeSize) {
  const scratch_dir dir;
  const std::string compressed = sparse(dir, "f.compressed", stream, over_4_gib);
  dir.write("f.uncompressed", sample);
  const auto r = run({QUILLMARSH_EXE, dir / "f"});
  EXPECT_EQ(r.out,
            "ERR: Can't read 4294967312 bytes from [" + compressed + "]: more than 2147483647\n");
  EXPECT_EQ(r.status, 1);
}

// The decoder reads only the positions it needs, from a stream file of any
// size, and knows the file's whole size (cut to 32 bits it would be 16 bytes).
TEST(LargeFile, CodecDecodesTheStreamAtTheStart) {
  const scratch_dir dir;
  const std::string in = sparse(dir, "in", stream, over_4_gib);
  const auto r =
      run({QUILLMARSH_CODEC_EXE, "decode", "-v", in, dir / "out", std::to_string(sample.size())});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(quillmarsh::test::read_file(dir / "out"), sample);
  EXPECT_NE(r.err.find(in + ": 4294967312 -> " + std::to_string(sample.size()) + " bytes"),
            std::string::npos)
      << r.err;
}

}  // namespace
