#include "content.h"

#include <string_view>

namespace quillmarsh::tester {
namespace {

// Only the engine's own output: the standard's distributions may draw
// differently from one library to the next.
unsigned below(std::mt19937_64& rng, unsigned n) {
  return static_cast<unsigned>(rng() % n);
}

// A picture of 2-bit pixels made of bands, discs and dither, stored as 8x8
// tiles, each row as its low bit-plane byte then its high one, as tile-based
// graphics hardware reads them.
bytes tiles(std::size_t n, std::mt19937_64& rng) {
  bytes out;
  out.reserve(n + 16);
  while (out.size() < n) {
    const unsigned band = 3 + below(rng, 20), cx = below(rng, 128), cy = below(rng, 128);
    const unsigned r2 = 100 + below(rng, 1500), dither = below(rng, 4);
    for (unsigned tile = 0; tile < 256 && out.size() < n; ++tile) {
      for (unsigned row = 0; row < 8; ++row) {
        std::uint8_t lo = 0, hi = 0;
        for (unsigned k = 0; k < 8; ++k) {
          const unsigned x = (tile % 16) * 8 + k, y = (tile / 16) * 8 + row;
          const int dx = static_cast<int>(x) - static_cast<int>(cx);
          const int dy = static_cast<int>(y) - static_cast<int>(cy);
          unsigned c = (y / band) & 3;
          if (static_cast<unsigned>(dx * dx + dy * dy) < r2) c = 3 - c;
          if (dither && (x + y) % (dither + 1) == 0) c ^= 1;
          lo = static_cast<std::uint8_t>(lo << 1 | (c & 1));
          hi = static_cast<std::uint8_t>(hi << 1 | (c >> 1));
        }
        out.push_back(lo);
        out.push_back(hi);
      }
    }
  }
  out.resize(n);
  return out;
}

bytes text(std::size_t n, std::mt19937_64& rng) {
  static constexpr std::string_view words[] = {
      "decoder", "stream",  "byte", "bit",  "table", "state", "the",   "of",    "and",
      "context", "renorm",  "top",  "val",  "is",    "a",     "to",    "every", "when",
      "reads",   "writes",  "zero", "past", "end",   "row",   "probe", "flip",  "count",
      "output",  "earlier", "it",   "in",   "that",  "not",   "one",   "two",   "eight",
  };
  bytes out;
  out.reserve(n + 16);
  std::size_t line = 0;
  while (out.size() < n) {
    const std::string_view w = words[below(rng, sizeof words / sizeof words[0])];
    if (line + w.size() > 70) {
      out.push_back('\n');
      line = 0;
    } else if (line > 0) {
      out.push_back(' ');
    }
    out.insert(out.end(), w.begin(), w.end());
    line += w.size() + 1;
    if (below(rng, 12) == 0) out.push_back(below(rng, 3) ? ',' : '.');
  }
  out.resize(n);
  return out;
}

// Something like machine code and its data: little-endian words with small
// values, a few recurring opcodes, pointers into a small range and zero
// padding.
bytes binary(std::size_t n, std::mt19937_64& rng) {
  static constexpr std::uint8_t opcodes[] = {0x48, 0x89, 0x8B, 0xE8, 0xC3, 0x0F, 0x83, 0xFF};
  bytes out;
  out.reserve(n + 16);
  while (out.size() < n) {
    switch (below(rng, 4)) {
      case 0:
        for (unsigned k = 0, len = 1 + below(rng, 6); k < len; ++k)
          out.push_back(opcodes[below(rng, sizeof opcodes)]);
        break;
      case 1: {
        const std::uint32_t word =
            below(rng, 4) == 0 ? 0x00400000 + below(rng, 0x10000) : below(rng, 300);
        for (unsigned k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(word >> (8 * k)));
        break;
      }
      case 2:
        out.insert(out.end(), below(rng, 16), 0);
        break;
      default:
        out.push_back(static_cast<std::uint8_t>(rng()));
        break;
    }
  }
  out.resize(n);
  return out;
}

// Runs of one byte value, mostly 00 and FF, of lengths from 1 to a few hundred.
bytes runs(std::size_t n, std::mt19937_64& rng) {
  bytes out;
  out.reserve(n + 512);
  while (out.size() < n) {
    const unsigned pick = below(rng, 4);
    const auto value = static_cast<std::uint8_t>(pick == 0 ? 0x00 : pick == 1 ? 0xFF : rng());
    out.insert(out.end(), 1 + below(rng, below(rng, 2) ? 8 : 400), value);
  }
  out.resize(n);
  return out;
}

}  // namespace

const char* name(content_kind k) {
  switch (k) {
    case content_kind::tiles:
      return "tiles";
    case content_kind::text:
      return "text";
    case content_kind::binary:
      return "binary";
    case content_kind::runs:
      return "runs";
  }
  return "content";
}

bytes make_content(content_kind k, std::size_t n, std::mt19937_64& rng) {
  switch (k) {
    case content_kind::tiles:
      return tiles(n, rng);
    case content_kind::text:
      return text(n, rng);
    case content_kind::binary:
      return binary(n, rng);
    case content_kind::runs:
      return runs(n, rng);
  }
  return bytes(n);
}

}  // namespace quillmarsh::tester
