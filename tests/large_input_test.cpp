// The codec at its real size limit, end to end: it encodes 2 GiB to get
// there, which takes seconds natively and far longer under sanitizers or an
// emulator, so it carries the label `large` and the usual runs leave it out
// (`ctest --preset large` runs it). The same logic at a small limit is
// tested in-process in codec_input_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include "process.h"
#include "scratch_dir.h"

namespace {

using quillmarsh::test::scratch_dir;
namespace fs = std::filesystem;

// The page map reports a size of 0 and holds 8 bytes for every page a
// process could map, far more than 2 GiB.
const std::string pagemap = "/proc/self/pagemap";

TEST(LargeInput, CodecRefusesAnInputOfUnknownSizePastTheLimitInLittleMemory) {
  if (access(pagemap.c_str(), R_OK) != 0) GTEST_SKIP() << "no readable " << pagemap;
  const scratch_dir dir;
  fs::create_symlink(pagemap, dir / "in");
  const auto before = dir.snapshot();
  quillmarsh::test::run_options o;
  o.timeout = std::chrono::seconds(3600);
  const auto r =
      quillmarsh::test::run({QUILLMARSH_CODEC_EXE, "encode", dir / "in", dir / "out"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(
      r.err.find("quillmarsh-codec: " + dir / "in" + ": too large (more than 2147483647 bytes)"),
      std::string::npos)
      << r.err;
  EXPECT_LT(r.max_rss_kib, 256 * 1024) << "the input was held";
  EXPECT_EQ(dir.snapshot(), before);
}

}  // namespace
