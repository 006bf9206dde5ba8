// Risk: checking a stream against the bytes it should decode to gives
// something other than decoding and comparing: the library's check (whole,
// in pieces, or with the known-outcome loop on every block) misses a
// difference, finds one that is not there, or names the wrong position or
// byte; or Quillmarsh's report, built from pieces as the reference arrives,
// differs from the report for the whole buffers: bytes before the mismatch
// taken from the wrong piece, or a read outside a buffer; or the stream,
// drawn in pieces of its own, gives the streaming checker or decoder other
// bytes than the whole stream gives. The plain reference decoder is the
// oracle.
//
// Input: bytes 0-1 the reference length (their low 13 bits: up to 8191
// bytes, 32 of the check's 256-byte blocks, so that the slow oracle keeps
// the runs fast), bytes 3-4 where the reference differs from the decoded
// output, byte 5 how (0: not at all), byte 6 seeds the sizes of the pieces
// of the reference and byte 2 those of the stream; the rest is the stream.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "check.h"
#include "decoder_access.h"
#include "quillmarsh/decoder.h"
#include "reference_decoder.h"

namespace {

// The report for the whole buffers, written out as the program's output
// format states it.
std::string whole_report(const std::vector<std::uint8_t>& decoded,
                         const std::vector<std::uint8_t>& reference) {
  std::size_t p = 0;
  while (p < reference.size() && decoded[p] == reference[p]) ++p;
  if (p == reference.size()) return "Success! No mismatches.\n";
  std::string want = "****FAIL**** mismatch on byte " + std::to_string(p) + "\n";
  for (std::size_t j = p >= 3 ? p - 3 : 0; j <= p; ++j) {
    char line[64];
    std::snprintf(line, sizeof line, "byte %zu: decomp[%02X]->real[%02X]\n", j, decoded[j],
                  reference[j]);
    want += line;
  }
  return want;
}

// Piece sizes around the edges that matter: tiny pieces and the check's
// 256-byte blocks.
std::size_t piece_size(std::uint32_t& rng) {
  rng = rng * 1103515245 + 12345;
  const unsigned r = rng >> 16;
  static constexpr std::size_t sizes[] = {1, 2, 3, 7, 255, 256, 257, 511, 512, 513, 4096};
  return r % 4 == 0 ? 1 + r % 1000 : sizes[r / 4 % std::size(sizes)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 7) return 0;
  const std::size_t n = (std::size_t{data[0]} | std::size_t{data[1]} << 8) & 0x1FFF;
  const std::size_t at = ((std::size_t{data[3]} | std::size_t{data[4]} << 8) * n) >> 16;
  const std::vector<std::uint8_t> stream(data + 7, data + size);

  const std::vector<std::uint8_t> decoded =
      quillmarsh::reference::decompress(stream, static_cast<std::int32_t>(n)).out;
  std::vector<std::uint8_t> reference = decoded;
  if (n) reference[at] ^= data[5];
  const std::size_t p = data[5] && n ? at : n;

  const quillmarsh::check_result whole = quillmarsh::check(stream, reference);
  if (whole.agrees != (p == n) || whole.position != static_cast<std::int64_t>(p) ||
      whole.decoded != (p < n ? decoded[p] : 0))
    std::abort();

  quillmarsh::decoder dec(stream);
  std::uint8_t byte = 0;
  using access = quillmarsh::detail::decoder_access;
  if (access::check(dec, reference.data(), n, byte, access::check_loops::known_only) != p ||
      (p < n && byte != decoded[p]))
    std::abort();

  // Each piece of the stream in a buffer of its own size, valid until the
  // next is drawn, so that a read past one or a use after it is seen.
  std::uint32_t stream_rng = data[2];
  std::size_t drawn = 0;
  std::vector<std::uint8_t> piece;
  const auto next_piece = [&] {
    const std::size_t k = std::min(piece_size(stream_rng), stream.size() - drawn);
    piece.assign(stream.begin() + static_cast<std::ptrdiff_t>(drawn),
                 stream.begin() + static_cast<std::ptrdiff_t>(drawn + k));
    piece.shrink_to_fit();
    drawn += k;
    return std::span<const std::uint8_t>(piece);
  };

  quillmarsh::checker in_pieces(stream);
  quillmarsh::driver::checker check([&] { return std::optional(next_piece()); });
  std::uint32_t rng = data[6];
  for (std::size_t fed = 0; fed < n;) {
    const std::size_t k = std::min(piece_size(rng), n - fed);
    in_pieces.check(std::span(reference).subspan(fed, k));
    check.feed(std::span(reference).subspan(fed, k));
    fed += k;
  }
  const quillmarsh::check_result r = in_pieces.result();
  if (r.agrees != whole.agrees || r.position != whole.position || r.decoded != whole.decoded)
    std::abort();
  if (check.report() != whole_report(decoded, reference)) std::abort();

  // The streaming decoder, the stream in pieces and the output in others.
  drawn = 0;
  quillmarsh::stream_decoder streaming(static_cast<std::int32_t>(n));
  std::vector<std::uint8_t> out(n);
  std::size_t made = 0;
  while (!streaming.done()) {
    std::span<const std::uint8_t> in;
    if (drawn < stream.size()) {
      in = next_piece();
    } else {
      streaming.end();
    }
    do {
      const std::size_t room = std::min(piece_size(rng), n - made);
      const quillmarsh::stream_progress sp =
          streaming.decode(in, std::span(out).subspan(made, room));
      in = in.subspan(sp.in);
      made += sp.out;
    } while (!in.empty() || (streaming.ended() && !streaming.done()));
  }
  if (out != decoded) std::abort();
  return 0;
}
