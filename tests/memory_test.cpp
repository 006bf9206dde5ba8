// The programs stream: encoding, decoding and checking hold pieces of the
// files, never a whole one. On a pair of 24 MiB of random bytes, whose stream
// is as large, each must peak well below the size of either file. (The
// README's figures, up to 2 GiB, are measured by hand.) Under sanitizers and
// emulators the resident size says nothing about the program's own memory,
// so the test is skipped there. The test itself holds no more than 1 MiB of
// the files at a time: the programs are forked from it, and a child's peak
// counts what the test held when it forked.
#include <gtest/gtest.h>

#include <fstream>

#include "datagen.h"
#include "process.h"
#include "scratch_dir.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUILLMARSH_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLMARSH_SANITIZED 1
#endif
#endif

namespace {

using quillmarsh::test::scratch_dir;
constexpr std::size_t mib = std::size_t{1} << 20;

// Whether two files hold the same bytes, read 1 MiB at a time.
bool same_files(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(mib), bb(mib);
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(mib));
    fb.read(bb.data(), static_cast<std::streamsize>(mib));
    if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin()))
      return false;
  }
  return !fa && !fb;
}

TEST(Memory, ProgramsHoldPiecesOfTheFilesOnly) {
#ifdef QUILLMARSH_SANITIZED
  GTEST_SKIP() << "resident size is the sanitizer's";
#endif
  if (quillmarsh::test::emulated()) GTEST_SKIP() << "resident size is the emulator's";
  constexpr std::size_t size = 24 * mib;
  constexpr long most_kib = 12 * 1024;
  const scratch_dir d;
  const std::string base = d / "f";
  {
    std::ofstream f(base + ".uncompressed", std::ios::binary);
    for (std::size_t at = 0; at < size; at += mib) {
      const auto piece = quillmarsh::datagen::random_bytes(mib, at);
      f.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(mib));
    }
    ASSERT_TRUE(f.good());
  }
  const std::string n = std::to_string(size);

  const auto encode = quillmarsh::test::run(
      {QUILLMARSH_CODEC_EXE, "encode", base + ".uncompressed", base + ".compressed"});
  ASSERT_EQ(encode.status, 0) << encode.err;
  EXPECT_LT(encode.max_rss_kib, most_kib) << "encode";
  const auto decode = quillmarsh::test::run(
      {QUILLMARSH_CODEC_EXE, "decode", base + ".compressed", base + ".decoded", n});
  ASSERT_EQ(decode.status, 0) << decode.err;
  EXPECT_LT(decode.max_rss_kib, most_kib) << "decode";
  EXPECT_TRUE(same_files(base + ".decoded", base + ".uncompressed"));
  const auto check = quillmarsh::test::run({QUILLMARSH_EXE, base});
  EXPECT_EQ(check.status, 0);
  EXPECT_NE(check.out.find("Success! No mismatches.\n"), std::string::npos) << check.out;
  EXPECT_LT(check.max_rss_kib, most_kib) << "Quillmarsh";
}

}  // namespace
