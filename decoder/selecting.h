// The selecting decision loop: decodes a half-byte without a branch on the
// decision, for streams where the LPS is common and a branch on it would
// mispredict about every other time.
//
// Distance form. Instead of the window W (code value in bits 63-56, stream bits
// below) this loop keeps, with R = range << 56 and P = prob << 56,
//   dist = R - W,
// the distance from the code value to the top of the interval, which is > 0.
// The MPS owns the code values below R - P, so
//   LPS  <=>  W >= R - P  <=>  dist <= P,
// and the subtraction that gives the MPS case's new distance decides:
//   MPS: dist' = (dist - P) << m, R' = (R - P) << m, m the MPS doublings;
//   LPS: dist' = dist << s,       R' = lps range << 56, s the LPS doublings
// (after an LPS the interval is [R - P, R): its top, and so dist, stay put).
// Stream bits enter W as zeros at the bottom; both forms shift alike, so the
// per-byte reload converts to W and back.
//
// A range of 256 exists only before the first decision and does not fit this
// form (R would be 2^64); the caller uses the branching loop for that block.
//
// Contexts are packed 64-bit entries here, P | entry index: a context gives
// its P with one `and`, and both children of a tree node are loaded before the
// decision that chooses between them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codegen.h"
#include "model.h"

// The assembly needs 13 registers at once, which unoptimised builds cannot
// spare; they use the plain C++ decisions.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__) && defined(__OPTIMIZE__)
#define QUILLMARSH_SELECT_ASM 1
#else
#define QUILLMARSH_SELECT_ASM 0
#endif

namespace quillmarsh::detail {

// A packed entry: prob in bits 63-56, the entry index (2 * state + mps) in bits 7-0.
constexpr std::uint64_t packed(unsigned index) {
  return std::uint64_t{evolution_table[index / 2].prob} << 56 | index;
}

constexpr std::uint64_t packed_prob(std::uint64_t e) {
  return e & ~std::uint64_t{0xFF};
}

constexpr unsigned packed_index(std::uint64_t e) {
  return static_cast<unsigned>(e & 0xFF);
}

// What a decision needs of an entry beyond its P, by entry index. All 64-bit,
// so that one scaled index reaches every table.
struct select_tables {
  std::uint64_t lps_range56[entry_count];  // range after an LPS, in bits 63-56
  std::uint64_t lps_shifts[entry_count];   // doublings after an LPS
  // The packed successor by outcome, successor[index][m + 4 * lps] with m the
  // MPS doublings: the context itself after an MPS without doubling. One load
  // instead of a selection between the three.
  std::uint64_t successor[entry_count][8];
};

constexpr select_tables make_select_tables() {
  select_tables t{};
  for (unsigned i = 0; i < entry_count; ++i) {
    const context c = make_context(i);
    t.lps_range56[i] = std::uint64_t{lps_range(c)} << 56;
    t.lps_shifts[i] = lps_doublings(c);
    for (unsigned k = 0; k < 8; ++k) {
      const context next = k >= 4 ? after_lps(c) : k == 1 || k == 2 ? after_mps(c) : c;
      t.successor[i][k] = packed(index(next));
    }
  }
  return t;
}

inline constexpr select_tables select_table = make_select_tables();

struct distance_registers {
  std::uint64_t dist;      // R - W, see above
  std::uint64_t range;     // R = range << 56, 128 to 255 when a decision starts
  std::uint64_t consumed;  // doublings so far, as in the window form
};

// MPS doublings from the split in distance form, S = (range - prob) << 56 with
// range - prob from 38 to 255: two for a split below 64, one below 128.
constexpr unsigned mps_shifts56(std::uint64_t s) {
  return 2u >> (s >> 62);
}

// The same four decisions in plain C++: the reference for the assembly below
// and the code on other targets. `tree` holds the half-byte's 15 contexts.
QUILLMARSH_INLINE unsigned decide_half_portable(std::uint64_t* tree, distance_registers& r) {
  unsigned con = 0;
  for (unsigned depth = 0; depth < 4; ++depth) {
    const std::uint64_t e = tree[con];
    const std::uint64_t p = packed_prob(e);
    const unsigned c = packed_index(e);
    const unsigned lps = r.dist <= p;
    unsigned shifts;
    if (lps) {
      shifts = static_cast<unsigned>(select_table.lps_shifts[c]);
      r.dist <<= shifts;
      r.range = select_table.lps_range56[c];
    } else {
      const std::uint64_t s = r.range - p;
      shifts = mps_shifts56(s);
      r.dist = (r.dist - p) << shifts;
      r.range = s << shifts;
    }
    tree[con] = select_table.successor[c][lps ? 4 : shifts];
    r.consumed += shifts;
    con = child(con, (c & 1) ^ lps);
  }
  return con - half_byte_contexts;
}

#if QUILLMARSH_SELECT_ASM
// One decision, on x86-64, computing both outcomes and selecting with
// conditional moves driven by the flags of dist - P. Compilers turn such
// selections back into branches or spill the coder state around them, so the
// four decisions of a half-byte are one block with everything in registers.
//
// Operands: e the node's packed entry (then its P), r = R, d = dist,
// h = 2 * (the half-byte's bits so far), cons = consumed, tree, tab = the
// tables; temporaries c (entry index, later the LPS flag), x (the new dist),
// st (the context's successor), em/el (the node's children, ordered as the
// MPS and the LPS choose them), t (mps, then the bit), rcx (doublings).
//
// `self` and `first` are byte offsets, from `tree` indexed by h, of the
// node's context and its first child.
// clang-format off
#define QUILLMARSH_DECIDE_HEAD                                                      \
  "movzbl %b[e], %k[c]\n\t"               /* entry index */                         \
  "and $-256, %[e]\n\t"                   /* e = P */                               \
  "sub %[e], %[r]\n\t"                    /* r = S = R - P */                       \
  "mov %[r], %%rcx\n\t"                                                             \
  "shr $62, %%rcx\n\t"                                                              \
  "mov $2, %k[x]\n\t"                                                               \
  "shr %%cl, %k[x]\n\t"                   /* MPS doublings: 2 >> (S >> 62) */       \
  "mov %k[x], %%ecx\n\t"                                                            \
  "shl %%cl, %[r]\n\t"                    /* r = R' if MPS */                       \
  "lea (%[x],%[c],8), %[st]\n\t"          /* st = 8 * index + MPS doublings */
#define QUILLMARSH_DECIDE_CHILDREN(first)                                           \
  "mov " #first "(%[tree],%[h],8), %[em]\n\t"                                       \
  "mov " #first "+8(%[tree],%[h],8), %[el]\n\t"                                     \
  "mov %[em], %[t]\n\t"                                                             \
  "test $1, %b[c]\n\t"                    /* mps 1: the MPS is bit 1 */             \
  "cmovne %[el], %[em]\n\t"                                                         \
  "cmovne %[t], %[el]\n\t"
#define QUILLMARSH_DECIDE_SELECT                                                    \
  "mov %k[c], %k[t]\n\t"                                                            \
  "and $1, %k[t]\n\t"                     /* t = mps */                             \
  "mov %[d], %[x]\n\t"                                                              \
  "sub %[e], %[x]\n\t"                    /* x = dist - P; below or equal: LPS */   \
  "cmovbe %[d], %[x]\n\t"                                                           \
  "cmovbe %c[ols](%[tab],%[c],8), %%ecx\n\t"                                        \
  "cmovbe %c[olr](%[tab],%[c],8), %[r]\n\t"
#define QUILLMARSH_DECIDE_TAIL(self)                                                \
  "setbe %b[c]\n\t"                       /* c = lps (its upper bits are 0) */      \
  "xor %k[c], %k[t]\n\t"                  /* t = bit */                             \
  "lea (%[st],%[c],4), %[st]\n\t"                                                   \
  "mov %c[osu](%[tab],%[st],8), %[st]\n\t" /* the context's successor */            \
  "shl %%cl, %[x]\n\t"                                                              \
  "mov %[x], %[d]\n\t"                                                              \
  "add %%rcx, %[cons]\n\t"                                                          \
  "mov %[st], " #self "(%[tree],%[h],4)\n\t"                                        \
  "add %[t], %[h]\n\t"                                                              \
  "add %[h], %[h]\n\t"
#define QUILLMARSH_DECIDE(self, first)                                              \
  QUILLMARSH_DECIDE_HEAD QUILLMARSH_DECIDE_CHILDREN(first) QUILLMARSH_DECIDE_SELECT \
  "cmovbe %[el], %[em]\n\t" QUILLMARSH_DECIDE_TAIL(self) "mov %[em], %[e]\n\t"
#define QUILLMARSH_DECIDE_LEAF(self) \
  QUILLMARSH_DECIDE_HEAD QUILLMARSH_DECIDE_SELECT QUILLMARSH_DECIDE_TAIL(self)
// clang-format on

QUILLMARSH_INLINE unsigned decide_half_asm(std::uint64_t* tree, distance_registers& r) {
  std::uint64_t e = tree[0];
  std::uint64_t h = 0, c, x, st, em, el, t, rcx;
  // Nodes at depth d start at index 2^d - 1 (byte offset 8 * (2^d - 1)), and
  // with h = 2 * bits so far the node is at 8 * (2^d - 1) + 4 * h, its first
  // child at 8 * (2^(d+1) - 1) + 8 * h.
  __asm__(
      QUILLMARSH_DECIDE(0, 8) QUILLMARSH_DECIDE(8, 24) QUILLMARSH_DECIDE(24, 56)
          QUILLMARSH_DECIDE_LEAF(56)
      : [e] "+r"(e), [r] "+r"(r.range), [d] "+r"(r.dist), [h] "+r"(h), [cons] "+m"(r.consumed),
        [c] "=&r"(c), [x] "=&r"(x), [st] "=&r"(st), [em] "=&r"(em), [el] "=&r"(el), [t] "=&r"(t),
        "=&c"(rcx), "+m"(*reinterpret_cast<std::uint64_t(*)[half_byte_contexts]>(tree))
      : [tree] "r"(tree), [tab] "r"(&select_table),
        "m"(select_table), [osu] "i"(offsetof(select_tables, successor)),
        [ols] "i"(offsetof(select_tables, lps_shifts)),
        [olr] "i"(offsetof(select_tables, lps_range56))
      : "cc");
  return static_cast<unsigned>(h >> 1);
}

#undef QUILLMARSH_DECIDE_HEAD
#undef QUILLMARSH_DECIDE_CHILDREN
#undef QUILLMARSH_DECIDE_SELECT
#undef QUILLMARSH_DECIDE_TAIL
#undef QUILLMARSH_DECIDE
#undef QUILLMARSH_DECIDE_LEAF
#endif

// Decodes the four bits of the half-byte whose 15 contexts start at `tree`;
// returns them, the first in bit 3. `portable` picks the plain C++ decisions
// even where the assembly exists (tests compare the two).
template <bool portable>
QUILLMARSH_INLINE unsigned decide_half(std::uint64_t* tree, distance_registers& r) {
#if QUILLMARSH_SELECT_ASM
  if constexpr (!portable) return decide_half_asm(tree, r);
#endif
  return decide_half_portable(tree, r);
}

}  // namespace quillmarsh::detail
