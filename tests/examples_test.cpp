// The shipped example pairs must stay what their generator and the encoder
// make today, and the program must accept every one of them.
#include <gtest/gtest.h>

#include <filesystem>

#include "process.h"
#include "quillmarsh/encoder.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using quillmarsh::test::read_file;

const fs::path examples = fs::path(QUILLMARSH_SOURCE_DIR) / "examples";

TEST(Examples, PictureIsReproducible) {
  const quillmarsh::test::scratch_dir dir;
  ASSERT_EQ(quillmarsh::test::run({QUILLMARSH_PICTURE_EXE, dir / "marsh"}).status, 0);
  EXPECT_EQ(read_file(dir / "marsh"), read_file(examples / "marsh.uncompressed"));
}

// marsh and text are made by the encoder; reference is a known stream that
// the encoder would write one byte differently.
TEST(Examples, EncodedPairsAreReproducible) {
  for (const std::string name : {"marsh", "text"}) {
    const auto base = (examples / name).string();
    EXPECT_EQ(quillmarsh::compress(read_file(base + ".uncompressed")),
              read_file(base + ".compressed"))
        << name;
  }
}

TEST(Examples, EveryPairPasses) {
  int pairs = 0;
  for (const auto& entry : fs::directory_iterator(examples)) {
    if (entry.path().extension() != ".uncompressed") continue;
    fs::path base = entry.path();
    base.replace_extension();
    const auto r = quillmarsh::test::run({QUILLMARSH_EXE, base.string()});
    EXPECT_EQ(r.status, 0) << base;
    EXPECT_TRUE(r.out.ends_with("Success! No mismatches.\n")) << r.out;
    ++pairs;
  }
  EXPECT_GE(pairs, 3);
}

}  // namespace
