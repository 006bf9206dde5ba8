// The decoding and checking loops read the stream in place, part of them in
// assembly, which sanitizers do not see into: here the stream lies against
// pages that cannot be read, so a read outside it ends the test with a
// fault. Every loop, every way the stream can end against the block it is
// decoding, and both the end and the start of the stream against a guard.
#include <gtest/gtest.h>

#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "datagen.h"
#include "decoder_access.h"
#include "quillmarsh/decoder.h"
#include "quillmarsh/encoder.h"
#include "reference_decoder.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using access = quillmarsh::detail::decoder_access;

// `size` bytes of readable memory with an unreadable page on each side,
// placed so that either its end or its start touches one.
class guarded {
 public:
  explicit guarded(std::size_t size) : size_(size) {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t inner = (size + page_ - 1) / page_ * page_;
    total_ = inner + 2 * page_;
    void* p = mmap(nullptr, total_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    base_ = static_cast<std::uint8_t*>(p);
    if (inner > 0 && mprotect(base_ + page_, inner, PROT_READ | PROT_WRITE) != 0) return;
    inner_ = inner;
  }
  ~guarded() {
    if (base_) munmap(base_, total_);
  }
  guarded(const guarded&) = delete;
  guarded& operator=(const guarded&) = delete;

  bool ok() const { return base_ && inner_ == (size_ + page_ - 1) / page_ * page_; }
  // The bytes against the guard after them, or against the one before.
  std::span<const std::uint8_t> place(const bytes& data, bool at_end) {
    std::uint8_t* at = base_ + page_ + (at_end ? inner_ - size_ : 0);
    if (size_ > 0) std::memcpy(at, data.data(), size_);
    return {at, size_};
  }

 private:
  std::size_t size_, page_ = 0, total_ = 0, inner_ = 0;
  std::uint8_t* base_ = nullptr;
};

TEST(Guarded, NoLoopReadsOutsideTheStream) {
  std::vector<quillmarsh::detail::decode_form> forms = {
      {"as chosen",
       [](quillmarsh::decoder& d, std::uint8_t* p, std::size_t n) noexcept { d.decode(p, n); }},
  };
  forms.insert(forms.end(), std::begin(quillmarsh::detail::other_decode_forms),
               std::end(quillmarsh::detail::other_decode_forms));
  // Hard data takes the selecting loops, tiles the branching one; each
  // stream is cut to lengths around the room a block's loop reads ahead.
  const bytes hard = quillmarsh::compress(quillmarsh::datagen::random_bytes(6000, 7));
  const bytes easy = quillmarsh::compress(quillmarsh::datagen::tiles(30000, 7));
  for (const bytes* whole : {&hard, &easy}) {
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{9}, std::size_t{255},
          std::size_t{1000}, std::size_t{1807}, std::size_t{1808}, std::size_t{1809},
          std::size_t{1823}, std::size_t{4001}, whole->size()}) {
      const bytes data(whole->begin(),
                       whole->begin() + static_cast<std::ptrdiff_t>(std::min(size, whole->size())));
      const std::int32_t count = 5000;
      const bytes expected = quillmarsh::reference::decompress(data, count).out;
      guarded mem(data.size());
      ASSERT_TRUE(mem.ok());
      for (const bool at_end : {true, false}) {
        const auto src = mem.place(data, at_end);
        SCOPED_TRACE(testing::Message() << "stream of " << src.size() << " bytes, guard "
                                        << (at_end ? "after" : "before") << " it");
        for (const auto& [name, decode] : forms) {
          quillmarsh::decoder dec(src);
          bytes out(static_cast<std::size_t>(count));
          decode(dec, out.data(), out.size());
          EXPECT_EQ(out, expected) << name;
        }
        EXPECT_TRUE(quillmarsh::check(src, expected).agrees);
        quillmarsh::decoder dec(src);
        std::uint8_t byte = 0;
        EXPECT_EQ(access::check(dec, expected.data(), expected.size(), byte,
                                access::check_loops::known_only),
                  expected.size());
      }
    }
  }
}

}  // namespace
