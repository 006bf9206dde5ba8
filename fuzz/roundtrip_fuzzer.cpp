// Risk: some input does not come back through compress() and decompress(),
// plain or padded, or the padded length disagrees with the positions the
// decoder reads, or the encoder's pieces differ from one call.
//
// Input: byte 0 chooses where to split an incremental encode; the rest is the
// data.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "quillmarsh/encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::span<const std::uint8_t> x(data + 1, size - 1);
  const auto n = static_cast<std::int32_t>(x.size());

  const std::vector<std::uint8_t> s = quillmarsh::compress(x);
  if (!s.empty() && s.back() == 0) std::abort();
  if (!std::ranges::equal(quillmarsh::decompress(s, n), x)) std::abort();

  const std::vector<std::uint8_t> p = quillmarsh::compress(x, quillmarsh::stream_end::padded);
  if (static_cast<std::int64_t>(p.size()) != quillmarsh::decompress_bytes_read(s, n)) std::abort();
  if (!std::equal(s.begin(), s.end(), p.begin())) std::abort();
  if (!std::all_of(p.begin() + static_cast<std::ptrdiff_t>(s.size()), p.end(),
                   [](std::uint8_t b) { return b == 0; }))
    std::abort();
  if (!std::ranges::equal(quillmarsh::decompress(p, n), x)) std::abort();

  quillmarsh::encoder enc;
  const std::size_t split = x.size() * data[0] / 255;
  enc.encode(x.first(split));
  enc.encode(x.subspan(split));
  if (enc.decoder_bytes_read() != static_cast<std::int64_t>(p.size())) std::abort();
  if (enc.finish() != s) std::abort();
  return 0;
}
