#include "check.h"

#include <algorithm>
#include <memory>

#include "quillmarsh/decoder.h"
#include "report.h"

namespace quillmarsh::driver {

// The output never exists whole: each piece is decoded into a buffer that stays
// in the cache and is compared there. Holding all of it would cost its size in
// memory, a page fault for every page and a second pass over memory to compare.
std::string check(std::span<const std::uint8_t> stream, std::span<const std::uint8_t> reference) {
  const auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(check_piece);
  decoder dec(stream);
  for (std::size_t pos = 0; pos < reference.size();) {
    const std::size_t n = std::min(check_piece, reference.size() - pos);
    dec.decode(piece.get(), n);
    const std::size_t p = first_mismatch({piece.get(), n}, reference.subspan(pos, n));
    if (p < n) return mismatch_report(reference, pos + p, piece[p]);
    pos += n;
  }
  return success_report;
}

}  // namespace quillmarsh::driver
