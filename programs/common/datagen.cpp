/*
 * Generates repeatable test data from a seed. Each generator seeds its own rng and consumes draws
 * in a fixed order, so adding, dropping or reordering a draw changes the bytes that follow for the
 * same seed. The generators of variable-length items append until they have at least n bytes, then
 * cut to n. Pictures take two steps: marsh paints pixels and planar_tiles packs them, which tiles
 * repeats with successive seeds.
 */
#include "datagen.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace quillmarsh::datagen {
namespace {

// splitmix64: small, fast, and identical everywhere.
struct rng {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    return z ^ (z >> 31);
  }
  // n must not be 0, as it is the divisor.
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
};

// The order and number of words are part of the output: any change alters the text for existing
// seeds. Each word must start with a lower-case ASCII letter, since text capitalises it by
// arithmetic.
const char* const words[] = {
    "the",     "marsh",   "water",   "reed",    "light", "wind",    "over",   "and",   "a",
    "of",      "in",      "slow",    "heron",   "mud",   "evening", "grey",   "still", "where",
    "to",      "under",   "bank",    "channel", "tide",  "low",     "birds",  "rise",  "from",
    "quiet",   "between", "path",    "is",      "was",   "that",    "it",     "with",  "on",
    "sky",     "cold",    "green",   "brown",   "old",   "boat",    "river",  "edge",  "long",
    "grass",   "mist",    "morning", "come",    "go",    "see",     "when",   "they",  "we",
    "feather", "stone",   "pool",    "deep",    "field", "along",   "beyond", "after", "every",
};
constexpr unsigned word_count = sizeof words / sizeof words[0];

}  // namespace

bytes random_bytes(std::size_t n, std::uint64_t seed) {
  rng r{seed};
  bytes out(n);
  // One draw fills eight bytes, lowest first by shifting, so the host's byte order does not
  // matter. For n = 10 the second draw gives only two bytes.
  for (std::size_t i = 0; i < n; i += 8) {
    const std::uint64_t v = r.next();
    for (std::size_t k = 0; k < 8 && i + k < n; ++k)
      out[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
  return out;
}

bytes text(std::size_t n, std::uint64_t seed) {
  rng r{seed};
  std::string out;
  out.reserve(n + 80);
  std::size_t line = 0;
  bool capital = true;
  while (out.size() < n) {
    std::string w = words[r.below(word_count)];
    if (capital) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    capital = false;
    // One word in twenty ends a sentence and one in twenty gets a comma, on average.
    const unsigned p = r.below(20);
    if (p == 0) {
      w += '.';
      capital = true;
    } else if (p == 1) {
      w += ',';
    }
    // The 1 stands for the space before the word. With line at 66, a word of 5 makes exactly 72
    // and stays; one of 6 starts a new line.
    if (line + 1 + w.size() > 72) {
      out += '\n';
      line = 0;
    } else if (line > 0) {
      out += ' ';
      ++line;
    }
    out += w;
    line += w.size();
  }
  out.resize(n);
  return bytes(out.begin(), out.end());
}

// Integer arithmetic only, so every platform draws the same pixels.
picture marsh(unsigned width, unsigned height, std::uint64_t seed) {
  rng r{seed};
  picture p;
  p.width = width;
  p.height = height;
  p.pixels.assign(std::size_t{width} * height, 0);
  // Signed, because the distances and hill offsets below go negative.
  const long w = width, h = height;
  const long sun_x = w * (55 + static_cast<long>(r.below(30))) / 100;
  const long sun_y = h * 22 / 100, sun_r = h * 11 / 100;
  const long hill_phase = r.below(128);
  const long horizon = h * 62 / 100, shore = h * 70 / 100;

  auto at = [&](long x, long y) -> std::uint8_t& {
    return p.pixels[static_cast<std::size_t>(y * w + x)];
  };
  // Layers are painted back to front: each later test overwrites c, so the order of the tests
  // decides what hides what.
  for (long y = 0; y < h; ++y) {
    for (long x = 0; x < w; ++x) {
      std::uint8_t c = 0;  // sky
      // A band of ordered dither where the sky darkens towards the hills.
      if (y > horizon - h * 12 / 100 && (x + 2 * y) % 4 == 0) c = 1;
      const long d2 = (x - sun_x) * (x - sun_x) + (y - sun_y) * (y - sun_y);
      if (d2 < sun_r * sun_r) c = 2;
      if (d2 >= sun_r * sun_r && d2 < (sun_r + 1) * (sun_r + 1)) c = 3;
      // Rolling hills: a row of parabolic arcs.
      const long t = (x * 384 / w + hill_phase) % 128 - 64;
      // t runs from -64 to 63 three times across the width. An arc is h/12 high at t = 0 and flat
      // at t = -64; for h = 256 its peak is 21 pixels above the horizon.
      if (y > horizon - h * (4096 - t * t) / (4096 * 12)) c = 2;
      if (y > shore) {
        c = 1;  // water, with ripples and the sun's reflection
        if ((y + (x / 6) % 3) % 5 == 0) c = 2;
        // The reflection narrows towards the viewer: for h = 256, sun_r is 28 and shore 179, so
        // half falls from 27 just below the shore to 19 on the bottom row.
        const long half = sun_r * (h - (y - shore)) / h;
        if (x > sun_x - half && x < sun_x + half && y % 3 == 0) c = 3;
      }
      at(x, y) = c;
    }
  }
  // Reeds: thin stems from the bottom edge with a dark head near the top.
  for (long i = 0; i < w / 6; ++i) {
    const long x = r.below(width);
    const long top = shore - 4 + r.below(static_cast<unsigned>(h / 5));
    for (long y = top; y < h; ++y) at(x, y) = 3;
    // The head widens the stem to two columns for six rows, stopping at the picture's edges.
    for (long y = top; y < std::min(top + 6, h); ++y)
      if (x + 1 < w) at(x + 1, y) = 3;
  }
  return p;
}

bytes planar_tiles(const picture& p) {
  bytes out;
  out.reserve(p.pixels.size() / 4);
  for (unsigned ty = 0; ty < p.height / 8; ++ty)
    for (unsigned tx = 0; tx < p.width / 8; ++tx)
      for (unsigned row = 0; row < 8; ++row) {
        std::uint8_t lo = 0, hi = 0;
        for (unsigned k = 0; k < 8; ++k) {
          const std::uint8_t c = p.pixels[std::size_t{ty * 8 + row} * p.width + tx * 8 + k];
          // Pixels 3, 0, 1, 2 followed by four zeros give lo = 0xA0 and hi = 0x90.
          lo = static_cast<std::uint8_t>(lo << 1 | (c & 1));
          hi = static_cast<std::uint8_t>(hi << 1 | (c >> 1));
        }
        out.push_back(lo);
        out.push_back(hi);
      }
  return out;
}

bytes binary(std::size_t n, std::uint64_t seed) {
  static constexpr std::uint8_t opcodes[] = {0x48, 0x89, 0x8B, 0xE8, 0xC3, 0x0F, 0x83, 0xFF};
  rng r{seed};
  bytes out;
  // The longest piece is 15 zeros, so the overshoot past n fits in the extra 16 bytes.
  out.reserve(n + 16);
  while (out.size() < n) {
    switch (r.below(4)) {
      case 0:
        // len is drawn once, before the loop, and lies between 1 and 6.
        for (unsigned k = 0, len = 1 + r.below(6); k < len; ++k)
          out.push_back(opcodes[r.below(sizeof opcodes)]);
        break;
      case 1: {
        const std::uint32_t word = r.below(4) == 0 ? 0x00400000 + r.below(0x10000) : r.below(300);
        for (unsigned k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(word >> (8 * k)));
        break;
      }
      case 2:
        out.insert(out.end(), r.below(16), 0);
        break;
      default:
        out.push_back(static_cast<std::uint8_t>(r.next()));
        break;
    }
  }
  out.resize(n);
  return out;
}

bytes runs(std::size_t n, std::uint64_t seed) {
  rng r{seed};
  bytes out;
  out.reserve(n + 512);
  while (out.size() < n) {
    const unsigned pick = r.below(4);
    const auto value = static_cast<std::uint8_t>(pick == 0 ? 0x00 : pick == 1 ? 0xFF : r.next());
    // The inner draw picks the scale, so about half the runs are 1 to 8 bytes long and the rest 1
    // to 400.
    out.insert(out.end(), 1 + r.below(r.below(2) ? 8 : 400), value);
  }
  out.resize(n);
  return out;
}

bytes tiles(std::size_t n, std::uint64_t seed) {
  bytes out;
  out.reserve(n);
  while (out.size() < n) {
    // A picture gives 256 * 256 / 4 = 16384 bytes, so n = 20000 takes one whole and 3616 bytes of
    // the next. Neighbouring seeds share pictures: the second one for seed 1 is the first for seed
    // 2.
    const bytes t = planar_tiles(marsh(256, 256, seed++));
    out.insert(out.end(), t.begin(),
               t.begin() + static_cast<std::ptrdiff_t>(std::min(t.size(), n - out.size())));
  }
  return out;
}

}  // namespace quillmarsh::datagen
