// Risk: a stream of any content and an output length of up to 1 MiB makes the
// decoder read or write out of bounds, hit undefined behaviour, or decode
// differently from the plain reference decoder, in any form of its
// selecting loop.
//
// Input: bytes 0-2 hold a 24-bit value v, bytes 3-4 a selector s; the output
// length is v >> (4 + 2 * popcount(s ^ 0x5A5A)), capped at a shift of 24, so
// at most 1 MiB. Long outputs need s near 0x5A5A, rare among mutations (which
// favour runs of 00 and FF), so most runs stay short; and there is no
// comparison the fuzzer could learn to satisfy every time.
// Byte 5 says where to split an incremental decode; the rest is the stream.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "decoder_access.h"
#include "quillmarsh/decoder.h"
#include "reference_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const std::uint32_t v = data[0] | data[1] << 8 | data[2] << 16;
  const int shift = 4 + 2 * std::popcount(static_cast<unsigned>((data[3] | data[4] << 8) ^ 0x5A5A));
  const auto count = static_cast<std::int32_t>(v >> std::min(shift, 24));
  const std::size_t split = static_cast<std::size_t>(count) * data[5] / 255;
  // Copied into a buffer of its own exact size, so a read past it is caught.
  const std::vector<std::uint8_t> stream(data + 6, data + size);

  std::vector<std::uint8_t> out(static_cast<std::size_t>(count));
  quillmarsh::decompress(stream, out.data(), count);
  const auto ref = quillmarsh::reference::decompress(stream, count);
  if (out != ref.out) std::abort();

  quillmarsh::decoder dec(stream);
  std::vector<std::uint8_t> pieces(out.size());
  dec.decode(pieces.data(), split);
  dec.decode(pieces.data() + split, pieces.size() - split);
  if (pieces != out) std::abort();
  if (dec.bytes_read() != ref.bytes_read ||
      static_cast<std::uint64_t>(ref.bytes_read) > quillmarsh::read_bound(count))
    std::abort();

  // The other forms of the decision loops: the plain C++ that targets without
  // the assembly run, and the assembly as processors without lzcnt and
  // without BMI2 run it.
  for (const auto& form : quillmarsh::detail::other_decode_forms) {
    quillmarsh::decoder alt(stream);
    std::vector<std::uint8_t> other(out.size());
    form.decode(alt, other.data(), other.size());
    if (other != out) std::abort();
  }
  return 0;
}
