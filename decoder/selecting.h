// The selecting decision loop: decodes a half-byte without a branch on the
// decision, for streams where the LPS is common and a branch on it would
// mispredict about every other time.
//
// Distance form, renormalised once per byte. Within a byte this loop keeps
//   R = range << (56 - z)   and   dist = R - W - 1,
// where z is the number of doublings since the byte began (R's leading zero
// count) and W the window (code value and stream bits below it) scaled
// alike: the interval is never doubled inside a byte, the probabilities are
// scaled down to it instead, Ps = P >> z with P = prob << 56. dist + 1, the
// distance from the code value to the top of the interval, is > 0, and
// the MPS owns the values below R - Ps, so
//   LPS  <=>  dist < Ps,
//   MPS: dist' = dist - Ps, R' = R - Ps;   LPS: dist' = dist, R' = Ps
// (after an LPS the interval is [R - Ps, R): its top, and so dist, stay put).
// Keeping the distance less one makes the LPS the borrow of dist - Ps, which
// instructions can add without first turning it into a value.
// This is exact: a byte takes at most 56 doublings, so every Ps keeps all bits
// of prob, and the window holds the 56 stream bits that can come into play.
// The doublings still decide a context's successor: an MPS doubles when
// R - Ps lost R's leading bit.
//
// At the end of each byte R and dist are shifted back to z = 0 and the window
// is reloaded; the per-byte reload converts to W and back.
//
// A range of 256 exists only before the first decision and does not fit this
// form (R would be 2^64); the caller uses the branching loop for that block.
//
// Contexts are packed 64-bit entries here, P | 4 * entry index: a context gives
// its P with one `and`, and both children of a tree node are loaded before the
// decision that chooses between them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "codegen.h"
#include "model.h"

// The assembly needs 13 registers at once, which unoptimised builds cannot
// spare; they use the plain C++ decisions.
#if QUILLMARSH_X86_64_ASM && defined(__OPTIMIZE__)
#define QUILLMARSH_SELECT_ASM 1
#else
#define QUILLMARSH_SELECT_ASM 0
#endif

namespace quillmarsh::detail {

// A packed entry: prob in bits 63-56 and four times the entry index
// (2 * state + mps) in bits 15-0, the offset of its row of successors in
// units of 8 bytes; the mps is bit 2.
constexpr std::uint64_t packed(unsigned index) {
  return std::uint64_t{evolution_table[index / 2].prob} << 56 | 4 * index;
}

constexpr std::uint64_t packed_prob(std::uint64_t e) {
  return e & ~std::uint64_t{0xFFFF};
}

constexpr unsigned packed_index(std::uint64_t e) {
  return static_cast<unsigned>(e & 0xFFFF) / 4;
}

// The assembly takes P with `and $-65536`, four times the index with
// `movzwl` and the mps with `test $4`.
constexpr bool packed_entries_are_as_the_assembly_reads_them() {
  for (unsigned i = 0; i < entry_count; ++i) {
    const std::uint64_t e = packed(i);
    if (packed_prob(e) != std::uint64_t{evolution_table[i / 2].prob} << 56) return false;
    if ((e & 0xFFFF) != 4 * i || (e >> 2 & 1) != mps(make_context(i))) return false;
  }
  return 4 * entry_count <= 0xFFFF;
}
static_assert(packed_entries_are_as_the_assembly_reads_them());

// The successor of a context by outcome, successor[index][2 * stays + lps]:
// after an MPS that doubles (k = 0), after one that does not (k = 2, the
// context itself) and after an LPS (k = 1 or 3). One load instead of a
// selection between the three.
struct select_tables {
  std::uint64_t successor[entry_count][4];
};

constexpr select_tables make_select_tables() {
  select_tables t{};
  for (unsigned i = 0; i < entry_count; ++i) {
    const context c = make_context(i);
    t.successor[i][0] = packed(index(after_mps(c)));
    t.successor[i][2] = packed(i);
    t.successor[i][1] = t.successor[i][3] = packed(index(after_lps(c)));
  }
  return t;
}

inline constexpr select_tables select_table = make_select_tables();

// The assembly finds successor[index][k] at 8 * (4 * index + k), and the node
// of a tree at 8 * (its number), counting in bytes from the table or tree.
static_assert(sizeof select_table.successor[0] == 4 * sizeof(std::uint64_t));
static_assert(sizeof(std::uint64_t) == 8);

struct distance_registers {
  std::uint64_t dist;   // R - W - 1, see above
  std::uint64_t range;  // R, of 2^(63 - z) or more and below 2^(64 - z)
};

// The same four decisions in plain C++: the reference for the assembly below
// and the code on other targets. `tree` holds the half-byte's 15 contexts.
QUILLMARSH_INLINE unsigned decide_half_portable(std::uint64_t* tree, distance_registers& r) {
  unsigned con = 0;
  for (unsigned depth = 0; depth < 4; ++depth) {
    const std::uint64_t e = tree[con];
    const unsigned c = packed_index(e);
    const unsigned z = static_cast<unsigned>(std::countl_zero(r.range));
    const std::uint64_t ps = packed_prob(e) >> z;
    const std::uint64_t s = r.range - ps;
    const unsigned lps = r.dist < ps;
    // Whether s kept R's leading bit: then an MPS did not double.
    const unsigned stays = static_cast<unsigned>((s << z) >> 63);
    if (lps) {
      r.range = ps;
    } else {
      r.dist -= ps;
      r.range = s;
    }
    tree[con] = select_table.successor[c][2 * stays + lps];
    con = child(con, (c & 1) ^ lps);
  }
  return con - half_byte_contexts;
}

#if QUILLMARSH_SELECT_ASM
// One decision, on x86-64, computing both outcomes and selecting with
// conditional moves driven by the borrow of dist - Ps. Compilers turn such
// selections back into branches or spill the coder state around them, so the
// four decisions of a half-byte are one block with everything in registers.
//
// The serial chain of a decision is R -> z -> Ps -> dist - Ps -> the selected
// R, dist and child, four single-cycle steps; everything else hangs off it.
// z comes from `lzcnt`. Processors without it run that encoding as `bsr`,
// so they get an explicit `bsr`, whose result b = 63 - z gives the same
// shifts as ~b since shifts count modulo 64; its latency of several cycles
// costs them about a quarter of this loop's speed.
//
// Operands: e the node's packed entry (then its Ps), r = R, d = dist,
// h = 4 * (the half-byte's bits so far), tree, tab = the tables; temporaries
// c (4 * entry index, then the next h), x (R - Ps, then the new R), t, st (the
// context's successor), em/el (the node's children, ordered as the MPS and
// the LPS choose them), rcx (z, then the LPS's h).
//
// `self` and `first` are byte offsets, from `tree` indexed by h, of the
// node's context and its first child, given as immediate operands (n0 to n3:
// the offset of the first node at each depth).
// clang-format off
#define QUILLMARSH_DECIDE_HEAD(zeros)                                               \
  "movzwl %w[e], %k[c]\n\t"               /* c = 4 * entry index */                 \
  "and $-65536, %[e]\n\t"                 /* e = P */                               \
  zeros                                   /* rcx = z */                             \
  "shr %%cl, %[e]\n\t"                    /* e = Ps */                              \
  "mov %[r], %[x]\n\t"                                                              \
  "sub %[e], %[x]\n\t"                    /* x = R - Ps */                          \
  "mov %[x], %[t]\n\t"                                                              \
  "shl %%cl, %[t]\n\t"                                                              \
  "shr $63, %[t]\n\t"                     /* t = 1 if an MPS does not double */     \
  "lea (%[c],%[t],2), %[st]\n\t"          /* st = 4 * index + 2 * t */
#define QUILLMARSH_DECIDE_CHILDREN(first)                                           \
  "mov " first "(%[tree],%[h],4), %[em]\n\t"                                        \
  "mov " first "+8(%[tree],%[h],4), %[el]\n\t"                                      \
  "mov %[em], %[t]\n\t"                                                             \
  "test $4, %b[c]\n\t"                    /* mps 1: the MPS is bit 1 */             \
  "cmovne %[el], %[em]\n\t"                                                         \
  "cmovne %[t], %[el]\n\t"
#define QUILLMARSH_DECIDE_SELECT                                                    \
  "and $4, %k[c]\n\t"                     /* c = 4 * mps */                         \
  "lea (%[c],%[h],2), %[c]\n\t"           /* c = h after an MPS */                  \
  "mov %[c], %%rcx\n\t"                                                             \
  "xor $4, %%ecx\n\t"                     /* rcx = h after an LPS */                \
  "mov %[d], %[t]\n\t"                                                              \
  "sub %[e], %[t]\n\t"                    /* t = dist - Ps; a borrow: LPS */        \
  "cmovae %[t], %[d]\n\t"                                                           \
  "cmovb %[e], %[x]\n\t"                                                            \
  "mov %[x], %[r]\n\t"                                                              \
  "cmovb %%rcx, %[c]\n\t"
#define QUILLMARSH_DECIDE_TAIL(self)                                                \
  "adc $0, %[st]\n\t"                     /* st += lps */                           \
  "mov %c[osu](%[tab],%[st],8), %[st]\n\t" /* the context's successor */            \
  "mov %[st], " self "(%[tree],%[h],2)\n\t"                                         \
  "mov %[c], %[h]\n\t"
#define QUILLMARSH_DECIDE(zeros, self, first)                                       \
  QUILLMARSH_DECIDE_HEAD(zeros) QUILLMARSH_DECIDE_CHILDREN(first)                   \
  QUILLMARSH_DECIDE_SELECT "cmovb %[el], %[em]\n\t" QUILLMARSH_DECIDE_TAIL(self)   \
  "mov %[em], %[e]\n\t"
#define QUILLMARSH_DECIDE_LEAF(zeros, self) \
  QUILLMARSH_DECIDE_HEAD(zeros) QUILLMARSH_DECIDE_SELECT QUILLMARSH_DECIDE_TAIL(self)
#define QUILLMARSH_DECIDE_HALF(zeros)                                               \
  QUILLMARSH_DECIDE(zeros, "%c[n0]", "%c[n1]") QUILLMARSH_DECIDE(zeros, "%c[n1]", "%c[n2]") \
  QUILLMARSH_DECIDE(zeros, "%c[n2]", "%c[n3]") QUILLMARSH_DECIDE_LEAF(zeros, "%c[n3]")
// clang-format on

// Bytes from a tree's start to its first node at `depth`.
constexpr std::size_t node_offset(unsigned depth) {
  return sizeof(std::uint64_t) * ((1u << depth) - 1);
}

template <bool lzcnt>
QUILLMARSH_INLINE unsigned decide_half_asm(std::uint64_t* tree, distance_registers& r) {
  std::uint64_t e = tree[0];
  std::uint64_t h = 0, c, x, st, em, el, t, rcx;
  // Nodes at depth d start at index 2^d - 1 (byte offset 8 * (2^d - 1)), and
  // with h = 4 * bits so far the node is at 8 * (2^d - 1) + 2 * h, its first
  // child at 8 * (2^(d+1) - 1) + 4 * h.
#define QUILLMARSH_DECIDE_OPERANDS                                                             \
  : [e] "+r"(e), [r] "+r"(r.range), [d] "+r"(r.dist), [h] "+r"(h), [c] "=&r"(c), [x] "=&r"(x), \
    [st] "=&r"(st), [em] "=&r"(em), [el] "=&r"(el), [t] "=&r"(t), "=&c"(rcx),                  \
    "+m"(*reinterpret_cast<std::uint64_t(*)[half_byte_contexts]>(tree))                        \
  : [tree] "r"(tree), [tab] "r"(&select_table), "m"(select_table),                             \
    [osu] "i"(offsetof(select_tables, successor)), [n0] "i"(node_offset(0)),                   \
    [n1] "i"(node_offset(1)), [n2] "i"(node_offset(2)), [n3] "i"(node_offset(3))               \
  : "cc"
  if constexpr (lzcnt)
    __asm__(QUILLMARSH_DECIDE_HALF("lzcnt %[r], %%rcx\n\t") QUILLMARSH_DECIDE_OPERANDS);
  else
    __asm__(QUILLMARSH_DECIDE_HALF("bsr %[r], %%rcx\n\tnot %%ecx\n\t") QUILLMARSH_DECIDE_OPERANDS);
#undef QUILLMARSH_DECIDE_OPERANDS
  return static_cast<unsigned>(h >> 2);
}

#undef QUILLMARSH_DECIDE_HEAD
#undef QUILLMARSH_DECIDE_CHILDREN
#undef QUILLMARSH_DECIDE_SELECT
#undef QUILLMARSH_DECIDE_TAIL
#undef QUILLMARSH_DECIDE
#undef QUILLMARSH_DECIDE_LEAF
#undef QUILLMARSH_DECIDE_HALF
#endif

// R's leading zero count, for the renormalisation at the end of each byte.
template <bool lzcnt>
QUILLMARSH_INLINE unsigned leading_zeros(std::uint64_t v) {
#if QUILLMARSH_SELECT_ASM
  if constexpr (lzcnt) {
    std::uint64_t z;
    __asm__("lzcnt %[v], %[z]" : [z] "=r"(z) : [v] "r"(v) : "cc");
    return static_cast<unsigned>(z);
  }
#endif
  return static_cast<unsigned>(std::countl_zero(v));
}

// Decodes the four bits of the half-byte whose 15 contexts start at `tree`;
// returns them, the first in bit 3. `portable` picks the plain C++ decisions
// even where the assembly exists (tests compare the two); `lzcnt` says that
// the processor has that instruction.
template <bool portable, bool lzcnt>
QUILLMARSH_INLINE unsigned decide_half(std::uint64_t* tree, distance_registers& r) {
#if QUILLMARSH_SELECT_ASM
  if constexpr (!portable) return decide_half_asm<lzcnt>(tree, r);
#endif
  return decide_half_portable(tree, r);
}

}  // namespace quillmarsh::detail
