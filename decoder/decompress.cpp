#include "quillmarsh/decoder.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "codegen.h"
#include "model.h"

namespace quillmarsh {
namespace {

using detail::context;

constexpr std::uint64_t code_value_bits = 0xFF00000000000000;

std::uint64_t byte_swap(std::uint64_t v) {
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_bswap64(v);
#else
  v = (v & 0x00FF00FF00FF00FF) << 8 | (v >> 8 & 0x00FF00FF00FF00FF);
  v = (v & 0x0000FFFF0000FFFF) << 16 | (v >> 16 & 0x0000FFFF0000FFFF);
  return v << 32 | v >> 32;
#endif
}

std::uint64_t load_be64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = byte_swap(v);
  return v;
}

// The last few bytes of the stream, zero-filled, for the reload near its end.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#endif
std::uint64_t load_tail(std::span<const std::uint8_t> src, std::uint64_t at) {
  std::uint8_t tail[8] = {};
  if (at < src.size()) std::memcpy(tail, src.data() + at, src.size() - at);
  return load_be64(tail);
}

// Stream bits [pos, pos + 56) in the low 56 bits of the result, the first of
// them in bit 55. Bits past the end of the stream read as 0, however far out
// `pos` lies; only the last few bytes take the slow path.
QUILLMARSH_INLINE std::uint64_t lookahead(const std::uint8_t* data, std::size_t size, std::uint64_t pos) {
  const std::uint64_t at = pos >> 3;
  const std::uint64_t word = at + 8 <= size ? load_be64(data + at) : load_tail({data, size}, at);
  // At most 7 bits of the first byte are already consumed, leaving 57 or more.
  return (word << (pos & 7)) >> 8;
}

std::uint8_t byte_at(std::span<const std::uint8_t> src, std::size_t pos) {
  return pos < src.size() ? src[pos] : 0;
}

// Coder registers, kept in locals while decoding:
//   window    the 8-bit code value `val` in bits 63-56, and below it stream bits
//             [consumed + 8, consumed + 64) as far as they have been loaded;
//             zeros enter at the bottom as the window shifts.
//   range     size of the interval [0, range) the code value lies in; always
//             128 to 256 when a decision starts, so the code value is < range.
//   consumed  doublings so far; the window starts at stream bit consumed.
// A decision takes at most 7 doublings, a byte at most 56, so reloading the 56
// bits below the code value at the start of each byte never runs dry.
//
// Context con of a half-byte tree at depth d is (2^d - 1) + the bits decoded so
// far in this half-byte: the tree index follows from those bits alone.
struct registers {
  std::uint64_t window;
  std::uint64_t consumed;
  unsigned range;
};

// Two loops decode the same bits and differ only in how they treat the
// decision. On well-predicted streams the MPS is the rule, so a branch on the
// LPS is nearly free and lets the processor run ahead along the MPS path;
// there, the mps bits of all contexts are also kept in one register (`mps`)
// so that path is found without loads. On streams where the LPS is common
// that branch mispredicts half the time, and the other loop computes both
// outcomes and selects one without branching.

// One decision along the predicted path.
template <unsigned depth>
QUILLMARSH_INLINE void decide_predicted(context* ctx, unsigned tree, unsigned& half, registers& r,
                                        unsigned& val, std::uint32_t& mps) {
  const unsigned con = tree + (1u << depth) - 1 + half;
  const context c = ctx[con];
  const unsigned split = r.range - detail::prob(c);
  unsigned bit = mps >> con & 1;
  if (val >= split) [[unlikely]] {
    const unsigned s = detail::lps_doublings(c);
    r.window = (r.window - (std::uint64_t{split} << 56)) << s;
    r.range = detail::lps_range(c);
    r.consumed += s;
    val = static_cast<unsigned>(r.window >> 56);
    const context next = detail::after_lps(c);
    ctx[con] = next;
    mps ^= ((next ^ c) & 1u) << con;
    bit ^= 1;
  } else if (split < detail::min_range) [[unlikely]] {
    const unsigned s = detail::mps_doublings(split);
    r.window <<= s;
    r.range = split << s;
    r.consumed += s;
    val = static_cast<unsigned>(r.window >> 56);
    ctx[con] = detail::after_mps(c);
  } else {
    r.range = split;
  }
  half = half * 2 + bit;
}

// The selections of an unpredictable decision. Compilers tend to turn such
// selections back into branches; on x86-64 they are written as conditional
// moves driven by the one comparison.
struct outcome {
  unsigned shifts, range;
  std::uint64_t sub;
  context next;
  unsigned lps;
};

QUILLMARSH_INLINE outcome select(std::uint64_t window, std::uint64_t split56, outcome mps_case,
                                 unsigned lps_shifts, unsigned lps_range, context after_lps) {
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
  outcome o = mps_case;
  unsigned next = o.next;
  unsigned char lps;
  __asm__(
      "cmp %[split56], %[window]\n\t"
      "cmovae %[ls], %[s]\n\t"
      "cmovae %[lr], %[r]\n\t"
      "cmovae %[split56], %[sub]\n\t"
      "cmovae %[ln], %[n]\n\t"
      "setae %[lps]"
      : [s] "+r"(o.shifts), [r] "+r"(o.range), [sub] "+r"(o.sub), [n] "+r"(next), [lps] "=q"(lps)
      : [window] "r"(window), [split56] "r"(split56), [ls] "r"(lps_shifts), [lr] "r"(lps_range),
        [ln] "r"(static_cast<unsigned>(after_lps))
      : "cc");
  o.next = static_cast<context>(next);
  o.lps = lps;
  return o;
#else
  if (window >= split56) return {lps_shifts, lps_range, split56, after_lps, 1};
  return mps_case;
#endif
}

// One decision without a branch. `c` is the context at this depth; both of its
// children are loaded before the bit is known, so their loads overlap the
// decision instead of following it.
template <unsigned depth>
QUILLMARSH_INLINE void decide_unpredicted(context* tree, unsigned& half, context& c, registers& r) {
  constexpr unsigned base = (1u << depth) - 1;
  context c0 = 0, c1 = 0;
  if constexpr (depth < 3) {
    c0 = tree[2 * base + 1 + 2 * half];
    c1 = tree[2 * base + 2 + 2 * half];
  }
  detail::successors next = detail::successors_of(c);
  detail::in_registers(next.lps_shifts, next.lps_range, next.after_lps, next.after_mps);
  const unsigned split = r.range - detail::prob(c);
  const unsigned s_mps = detail::mps_doublings(split);
  const auto stay = static_cast<context>(s_mps ? next.after_mps : c);
  const outcome o =
      select(r.window, std::uint64_t{split} << 56, {s_mps, split << s_mps, 0, stay, 0},
             next.lps_shifts, next.lps_range, static_cast<context>(next.after_lps));
  r.range = o.range;
  r.window = (r.window - o.sub) << o.shifts;
  r.consumed += o.shifts;
  tree[base + half] = o.next;
  const unsigned bit = detail::mps(c) ^ o.lps;
  half = half * 2 + bit;
  if constexpr (depth < 3) c = bit ? c1 : c0;
}

// Loads of a tree's first contexts may not overtake the stores the previous
// byte made to the same tree: where they alias, the processor would discard
// and replay its work. Tying the tree's address to the decisions before it
// (consumed never reaches 2^63) holds the loads back until those are done.
QUILLMARSH_INLINE context* ordered(context* tree, const registers& r) {
  return tree + (r.consumed >> 63);
}

// ---- D-form selecting loop ----
struct select_tables {
  std::uint64_t lps_range56[detail::entry_count];  // range after an LPS, in bits 63-56
  std::uint64_t lps_shifts[detail::entry_count];   // doublings after an LPS
  std::uint64_t after_lps[detail::entry_count];    // packed successor after an LPS
  std::uint64_t after_mps[detail::entry_count];    // packed successor after a renormalising MPS
};

// A packed entry: prob in bits 63-56, the entry index (2 * state + mps) in bits 7-0.
constexpr std::uint64_t packed(unsigned index) {
  return std::uint64_t{detail::evolution_table[index / 2].prob} << 56 | index;
}

constexpr select_tables make_select_tables() {
  select_tables t{};
  for (unsigned i = 0; i < detail::entry_count; ++i) {
    const auto c = static_cast<context>(i | detail::evolution_table[i / 2].prob << 8);
    t.lps_range56[i] = std::uint64_t{detail::lps_range(c)} << 56;
    t.lps_shifts[i] = detail::lps_doublings(c);
    t.after_lps[i] = packed(detail::index(detail::after_lps(c)));
    t.after_mps[i] = packed(detail::index(detail::after_mps(c)));
  }
  return t;
}
inline constexpr select_tables sel = make_select_tables();

struct dregs {
  std::uint64_t dist;  // range56 - window
  std::uint64_t range;  // range << 56
  std::uint64_t consumed;
};

#define QM_DECIDE_HEAD \
  "movzbl %b[e], %k[c]\n\t" \
  "and $-256, %[e]\n\t" \
  "sub %[e], %[r]\n\t" \
  "mov %[r], %%rcx\n\t" \
  "shr $62, %%rcx\n\t" \
  "mov $2, %k[x]\n\t" \
  "shr %%cl, %k[x]\n\t" \
  "mov %k[x], %%ecx\n\t" \
  "shl %%cl, %[r]\n\t" \
  "lea (%[e],%[c]), %[st]\n\t" \
  "test %%ecx, %%ecx\n\t" \
  "cmovne %c[onm](%[tab],%[c],8), %[st]\n\t"
#define QM_DECIDE_CHILDREN(first) \
  "mov " #first "(%[tree],%[h],8), %[em]\n\t" \
  "mov " #first "+8(%[tree],%[h],8), %[el]\n\t" \
  "mov %[em], %[t]\n\t" \
  "test $1, %b[c]\n\t" \
  "cmovne %[el], %[em]\n\t" \
  "cmovne %[t], %[el]\n\t"
#define QM_DECIDE_COMPARE \
  "mov %k[c], %k[t]\n\t" \
  "and $1, %k[t]\n\t" \
  "mov %[d], %[x]\n\t" \
  "sub %[e], %[x]\n\t" \
  "cmovbe %[d], %[x]\n\t" \
  "cmovbe %c[ols](%[tab],%[c],8), %%ecx\n\t" \
  "cmovbe %c[olr](%[tab],%[c],8), %[r]\n\t" \
  "cmovbe %c[onl](%[tab],%[c],8), %[st]\n\t"
#define QM_DECIDE_TAIL(self) \
  "setbe %b[c]\n\t" \
  "xor %k[c], %k[t]\n\t" \
  "shl %%cl, %[x]\n\t" \
  "mov %[x], %[d]\n\t" \
  "add %%rcx, %[cons]\n\t" \
  "mov %[st], " #self "(%[tree],%[h],4)\n\t" \
  "add %[t], %[h]\n\t" \
  "add %[h], %[h]\n\t"
#define QM_DECIDE(self, first) \
  QM_DECIDE_HEAD QM_DECIDE_CHILDREN(first) QM_DECIDE_COMPARE "cmovbe %[el], %[em]\n\t" \
  QM_DECIDE_TAIL(self) "mov %[em], %[e]\n\t"
#define QM_DECIDE_LEAF(self) QM_DECIDE_HEAD QM_DECIDE_COMPARE QM_DECIDE_TAIL(self)

// Decodes the four bits of a half-byte whose tree starts at `tree`; returns
// them, the first in bit 3.
QUILLMARSH_INLINE unsigned decide_half(std::uint64_t* tree, dregs& r) {
  std::uint64_t e = tree[0];
  std::uint64_t h = 0, c, x, st, em, el, t, rcx;
  __asm__(QM_DECIDE(0, 8) QM_DECIDE(8, 24) QM_DECIDE(24, 56) QM_DECIDE_LEAF(56)
          : [e] "+r"(e), [r] "+r"(r.range), [d] "+r"(r.dist), [h] "+r"(h), [cons] "+m"(r.consumed),
            [c] "=&r"(c), [x] "=&r"(x), [st] "=&r"(st), [em] "=&r"(em), [el] "=&r"(el), [t] "=&r"(t),
            "=&c"(rcx), "+m"(*reinterpret_cast<std::uint64_t(*)[detail::half_byte_contexts]>(tree))
          : [tree] "r"(tree), [tab] "r"(&sel), "m"(sel), [onm] "i"(offsetof(select_tables, after_mps)),
            [ols] "i"(offsetof(select_tables, lps_shifts)), [olr] "i"(offsetof(select_tables, lps_range56)),
            [onl] "i"(offsetof(select_tables, after_lps))
          : "cc");
  return static_cast<unsigned>(h >> 1);
}

}  // namespace

decoder::decoder(std::span<const std::uint8_t> src) noexcept
    : src_(src),
      window_(std::uint64_t{byte_at(src, 0)} << 56 | lookahead(src.data(), src.size(), 8)),
      consumed_(0),
      range_(detail::full_range) {
  std::fill(std::begin(contexts_), std::end(contexts_), detail::initial_context);
}

void decoder::decode(std::uint8_t* dst, std::size_t n) noexcept {
  registers r{window_, consumed_, range_};
  unsigned back1 = back1_;
  unsigned back2 = back2_;
  context* const ctx = contexts_;
  const std::uint8_t* const data = src_.data();
  const std::size_t size = src_.size();

  // Blocks of `block` bytes; each is decoded by the loop that suited the one
  // before. The stream bits a block took tell how predictable it was: an LPS
  // costs at least one, an MPS usually none, so a stream that takes under
  // three quarters of a bit per decoded bit is mostly MPS (measured: the
  // branching loop wins below that, the selecting one above). The choice changes speed only: both
  // loops decode every bit alike.
  constexpr std::size_t block = 256;
  while (n > 0) {
    const std::size_t count = std::min(n, block);
    const std::uint64_t start = r.consumed;
    if (predicted_ || r.range == detail::full_range) {
      std::uint32_t mps = 0;
      for (unsigned con = 0; con < detail::context_count; ++con)
        mps |= std::uint32_t{detail::mps(ctx[con])} << con;
      unsigned val = static_cast<unsigned>(r.window >> 56);
      for (std::size_t i = 0; i < count; ++i) {
        r.window = (r.window & code_value_bits) | lookahead(data, size, r.consumed + 8);
        unsigned high = 0, low = 0;
        decide_predicted<0>(ctx, 0, high, r, val, mps);
        decide_predicted<1>(ctx, 0, high, r, val, mps);
        decide_predicted<2>(ctx, 0, high, r, val, mps);
        decide_predicted<3>(ctx, 0, high, r, val, mps);
        decide_predicted<0>(ctx, detail::half_byte_contexts, low, r, val, mps);
        decide_predicted<1>(ctx, detail::half_byte_contexts, low, r, val, mps);
        decide_predicted<2>(ctx, detail::half_byte_contexts, low, r, val, mps);
        decide_predicted<3>(ctx, detail::half_byte_contexts, low, r, val, mps);
        const unsigned out = ((high << 4 | low) ^ back2) & 0xFF;
        dst[i] = static_cast<std::uint8_t>(out);
        back2 = back1;
        back1 = out;
      }
    } else {
      std::uint64_t t8[detail::context_count];
      for (unsigned con = 0; con < detail::context_count; ++con) t8[con] = packed(detail::index(ctx[con]));
      dregs d{(std::uint64_t{r.range} << 56) - r.window, std::uint64_t{r.range} << 56, r.consumed};
      for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t w = d.range - d.dist;
        w = (w & code_value_bits) | lookahead(data, size, d.consumed + 8);
        d.dist = d.range - w;
        const unsigned high = decide_half(t8 + (d.consumed >> 63), d);
        const unsigned low = decide_half(t8 + detail::half_byte_contexts + (d.consumed >> 63), d);
        const unsigned out = ((high << 4 | low) ^ back2) & 0xFF;
        dst[i] = static_cast<std::uint8_t>(out);
        back2 = back1;
        back1 = out;
      }
      r.window = d.range - d.dist;
      r.range = static_cast<unsigned>(d.range >> 56);
      r.consumed = d.consumed;
      for (unsigned con = 0; con < detail::context_count; ++con) ctx[con] = detail::make_context(t8[con] & 0xFF);
    }
    predicted_ = (r.consumed - start) * 4 < count * 8 * 3;
    dst += count;
    n -= count;
  }

  window_ = r.window;
  consumed_ = r.consumed;
  range_ = r.range;
  back1_ = static_cast<std::uint8_t>(back1);
  back2_ = static_cast<std::uint8_t>(back2);
}

std::int64_t decoder::bytes_read() const noexcept {
  // Bytes 0 and 1 are read up front; each further byte is read as soon as the
  // last of the eight bits before it has been taken.
  return 2 + static_cast<std::int64_t>(consumed_ / 8);
}

void decompress(std::span<const std::uint8_t> src, std::uint8_t* dst, std::int32_t count) noexcept {
  if (count <= 0) return;
  decoder(src).decode(dst, static_cast<std::size_t>(count));
}

std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> src, std::int32_t count) {
  std::vector<std::uint8_t> out(count > 0 ? static_cast<std::size_t>(count) : 0);
  decompress(src, out.data(), count);
  return out;
}

std::int64_t decompress_bytes_read(std::span<const std::uint8_t> src, std::int32_t count) noexcept {
  decoder dec(src);
  std::uint8_t scratch[4096];
  for (std::int64_t left = count; left > 0;) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, sizeof scratch));
    dec.decode(scratch, n);
    left -= static_cast<std::int64_t>(n);
  }
  return dec.bytes_read();
}

}  // namespace quillmarsh
