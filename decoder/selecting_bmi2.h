// The selecting loop for processors with BMI2: a whole block of bytes in one
// block of assembly, the form of decoder/selecting.h with fewer operations
// on each decision and on each byte.
//
// On hard data the decoder is bound by how many operations it issues, so
// this form exists to issue fewer: three-operand shifts (`shlx`, `shrx`) and
// `andn` save the copies the baseline instructions need, and the coder's
// state, the stream position and the output pointer stay in registers from
// the first byte of the block to the last. It keeps selecting.h's distance
// form, renormalised once per byte, and differs in three ways:
//
// - The child is chosen by the decision's difference bit. An entry is
//   P | (2 * entry index + 1), so adding the LPS borrow to it leaves that
//   bit in bit 1 (the mps is bit 1, and the 1 below it carries into it
//   exactly when the LPS is taken): it selects the child in the tree's own
//   order and extends the path, where the other form first puts the
//   children in the order of the context's mps. The sum less one is also
//   2 * entry index + lps, the row of the entry's successors.
//
// - Stream bits come in at the end of each byte instead of by a reload of
//   the window: the byte shifts the distance left by its doublings z and
//   takes the next z stream bits, complemented (the distance is R - W - 1),
//   into its low end. `bits` holds the complemented stream from the window's
//   last bit on, so that the shift by 63 - z is defined for z = 0; the
//   window's last bit does no harm there, as the distance's low bit is that
//   bit complemented already (R is a multiple of 2^7 whenever a byte ends:
//   no decision subtracts a Ps scaled down by more than 7 * 7 doublings).
//   The stream position is kept as an address in bits, one bit before the
//   window's last bit, so that the load and the shift come from it directly.
//
// - The output is the difference bytes; the caller turns them into bytes
//   (each the difference byte xor the byte two before), eight at a time.
//
// Registers: r = R; da, db = dist, the decision's and the next one's; e0,
// e1 = the node's entry and its chosen child's; p = P, then Ps; z = R's
// leading zeros, then the successor's row and the successor; s = whether an
// MPS keeps R's leading bit (1: it does not double), then a temporary; h =
// 2 * the half-byte's bits so far, which finds a node's entry at 4 * h and
// its children's at 8 * h; cc = the stream position; dst; f = the frame;
// tab = the successor rows; m = 0xFF, for `andn`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codegen.h"
#include "model.h"
#include "selecting.h"

namespace quillmarsh::detail {

// An entry of this form: prob in bits 63-56, 2 * entry index + 1 in bits 7-0.
constexpr std::uint64_t bmi2_entry(unsigned index) {
  return std::uint64_t{evolution_table[index / 2].prob} << 56 | (2 * index + 1);
}

constexpr unsigned bmi2_index(std::uint64_t entry) {
  return static_cast<unsigned>(entry & 0xFF) / 2;
}

// The successors of an entry, successor[index][2 * lps + stays]: after an MPS
// that doubles, after one that does not (the entry itself), after an LPS.
struct bmi2_successors {
  std::uint64_t successor[entry_count][4];
};

constexpr bmi2_successors make_bmi2_successors() {
  bmi2_successors t{};
  for (unsigned i = 0; i < entry_count; ++i) {
    const context c = make_context(i);
    t.successor[i][0] = bmi2_entry(index(after_mps(c)));
    t.successor[i][1] = bmi2_entry(i);
    t.successor[i][2] = t.successor[i][3] = bmi2_entry(index(after_lps(c)));
  }
  return t;
}

inline constexpr bmi2_successors bmi2_successor_table = make_bmi2_successors();

// The assembly takes P with `andn` of 0xFF, the difference bit from bit 1 of
// the entry plus the LPS, and the row from the entry plus the LPS less one.
constexpr bool bmi2_entries_are_as_the_assembly_reads_them() {
  for (unsigned i = 0; i < entry_count; ++i) {
    const std::uint64_t e = bmi2_entry(i);
    if ((e & ~std::uint64_t{0xFF}) != std::uint64_t{evolution_table[i / 2].prob} << 56)
      return false;
    if (bmi2_index(e) != i) return false;
    for (unsigned lps = 0; lps < 2; ++lps) {
      const std::uint64_t sum = (e & 0xFF) + lps;
      if ((sum >> 1 & 1) != (mps(make_context(i)) ^ lps)) return false;
      if (sum - 1 != 2 * i + lps) return false;
    }
  }
  return 2 * entry_count + 1 <= 0xFF;
}
static_assert(bmi2_entries_are_as_the_assembly_reads_them());
static_assert(sizeof bmi2_successor_table.successor[0] == 4 * sizeof(std::uint64_t));

// A byte reads its stream bits with one 8-byte load at most 16 bytes past
// the block's first stream byte plus 7 for each byte before it.
inline constexpr std::size_t bmi2_stream_room = 7 * block_size + 16;

// What the loop keeps in memory: the contexts (both trees), the stream bits
// of the current byte and the end of the output. `stream` holds a copy of
// the block's stream, zero-padded, when the stream ends before the loop
// could stop reading it.
struct alignas(64) bmi2_frame {
  std::uint64_t tree[2 * half_byte_contexts + 2];
  std::uint64_t bits;
  std::uint8_t* end;
  std::uint8_t stream[bmi2_stream_room];
};

#if QUILLMARSH_SELECT_ASM
// clang-format off
#define QUILLMARSH_BMI2_OP(x) "%[" x "]"
#define QUILLMARSH_BMI2_OP32(x) "%k[" x "]"
// Ps of the entry in E.
#define QUILLMARSH_BMI2_PS(E)                                                       \
  "lzcnt %[r], %[z]\n\t"                                                            \
  "andn " QUILLMARSH_BMI2_OP(E) ", %[m], %[p]\n\t" /* p = P */                      \
  "shrx %[z], %[p], %[p]\n\t"                      /* p = Ps */
// The decision, from Ps, its successor and the difference bit in E: R and
// the distance are chosen by the borrow of dist - Ps; the successor's row
// adds whether an MPS keeps R's leading bit; `self` is the node's offset.
#define QUILLMARSH_BMI2_DECIDE(D, T, E, self)                                       \
  "sub %[p], %[r]\n\t"                             /* r = R - Ps */                 \
  "shlx %[z], %[r], %[s]\n\t"                                                       \
  "mov " QUILLMARSH_BMI2_OP(D) ", " QUILLMARSH_BMI2_OP(T) "\n\t"                    \
  "sub %[p], " QUILLMARSH_BMI2_OP(T) "\n\t"        /* dist - Ps; a borrow: LPS */   \
  "cmovb " QUILLMARSH_BMI2_OP(D) ", " QUILLMARSH_BMI2_OP(T) "\n\t"                  \
  "cmovb %[p], %[r]\n\t"                                                            \
  "adc $0, " QUILLMARSH_BMI2_OP(E) "\n\t"          /* E += lps */                   \
  "shr $63, %[s]\n\t"                              /* s = 1 if an MPS stays */      \
  "lea -2(%[s]," QUILLMARSH_BMI2_OP(E) ",2), %k[z]\n\t" /* 4 * index + 2 * lps + s */ \
  "mov (%[tab],%[z],8), %[z]\n\t"                                                   \
  "mov %[z], " self "(%[f],%[h],4)\n\t"                                             \
  "and $2, " QUILLMARSH_BMI2_OP32(E) "\n\t"        /* E = 2 * difference bit */
// A node with children: the first is loaded with Ps, the second taken in
// its place where the difference bit is 1.
#define QUILLMARSH_BMI2_NODE(D, T, E, C, self, first)                               \
  QUILLMARSH_BMI2_PS(E)                                                             \
  "mov " first "(%[f],%[h],8), " QUILLMARSH_BMI2_OP(C) "\n\t"                       \
  QUILLMARSH_BMI2_DECIDE(D, T, E, self)                                             \
  "cmovnz " first "+8(%[f],%[h],8), " QUILLMARSH_BMI2_OP(C) "\n\t"                  \
  "lea (" QUILLMARSH_BMI2_OP(E) ",%[h],2), %k[h]\n\t"
#define QUILLMARSH_BMI2_LEAF(D, T, E, self)                                         \
  QUILLMARSH_BMI2_PS(E) QUILLMARSH_BMI2_DECIDE(D, T, E, self)                       \
  "lea (" QUILLMARSH_BMI2_OP(E) ",%[h],2), %k[h]\n\t"
// A half-byte whose tree starts `b` bytes into the frame; the distance ends
// in da, as it started, after four decisions.
#define QUILLMARSH_BMI2_HALF(b)                                                     \
  "mov " b "(%[f]), %[e0]\n\t"                                                      \
  "xor %k[h], %k[h]\n\t"                                                            \
  QUILLMARSH_BMI2_NODE("da", "db", "e0", "e1", b, b "+8")                           \
  QUILLMARSH_BMI2_NODE("db", "da", "e1", "e0", b "+%c[n1]", b "+%c[n2]")            \
  QUILLMARSH_BMI2_NODE("da", "db", "e0", "e1", b "+%c[n2]", b "+%c[n3]")            \
  QUILLMARSH_BMI2_LEAF("db", "da", "e1", b "+%c[n3]")
// clang-format on

// Decodes difference bytes into dst up to f->end. `range` and `dist` are R
// and the distance at z = 0; `at` is the stream position as above.
QUILLMARSH_INLINE void decide_bytes_bmi2(bmi2_frame* f, std::uint64_t& range, std::uint64_t& dist,
                                         std::uint64_t& at, std::uint8_t* dst) {
  std::uint64_t db, e0, e1, z, p, s, h;
  __asm__(
      ".p2align 5\n"
      "1:\n\t"
      // The complemented stream from the window's last bit on.
      "mov %[cc], %[s]\n\t"
      "shr $3, %[s]\n\t"
      "mov %[cc], %[h]\n\t"
      "and $7, %k[h]\n\t"
      "movbe 8(%[s]), %[s]\n\t"
      "not %[s]\n\t"
      "shlx %[h], %[s], %[s]\n\t"
      "mov %[s], %c[bits](%[f])\n\t"
      // The half-bytes, the upper one's bits kept in the output byte.
      QUILLMARSH_BMI2_HALF("0")
      "shl $3, %k[h]\n\t"
      "mov %b[h], (%[dst])\n\t"
      QUILLMARSH_BMI2_HALF("%c[lower]")
      "shr $1, %k[h]\n\t"
      "or %b[h], (%[dst])\n\t"
      // Back to z = 0, taking z stream bits; s = 63 - z.
      "lzcnt %[r], %[z]\n\t"
      "bsr %[r], %[s]\n\t"
      "shlx %[z], %[r], %[r]\n\t"
      "shlx %[z], %[da], %[da]\n\t"
      "shrx %[s], %c[bits](%[f]), %[s]\n\t"
      "or %[s], %[da]\n\t"
      "add %[z], %[cc]\n\t"
      "add $1, %[dst]\n\t"
      "cmp %c[end](%[f]), %[dst]\n\t"
      "jne 1b\n\t"
      : [r] "+r"(range), [da] "+r"(dist), [db] "=&r"(db), [e0] "=&r"(e0), [e1] "=&r"(e1),
        [z] "=&r"(z), [p] "=&r"(p), [s] "=&r"(s), [h] "=&r"(h), [cc] "+r"(at), [dst] "+r"(dst),
        "+m"(*f)
      : [f] "r"(f), [tab] "r"(&bmi2_successor_table), [m] "r"(std::uint64_t{0xFF}),
        "m"(bmi2_successor_table), [bits] "i"(offsetof(bmi2_frame, bits)),
        [end] "i"(offsetof(bmi2_frame, end)),
        [lower] "i"(sizeof(std::uint64_t) * half_byte_contexts), [n1] "i"(node_offset(1)),
        [n2] "i"(node_offset(2)), [n3] "i"(node_offset(3))
      : "cc", "memory");
}

#undef QUILLMARSH_BMI2_OP
#undef QUILLMARSH_BMI2_OP32
#undef QUILLMARSH_BMI2_PS
#undef QUILLMARSH_BMI2_DECIDE
#undef QUILLMARSH_BMI2_NODE
#undef QUILLMARSH_BMI2_LEAF
#undef QUILLMARSH_BMI2_HALF
#endif

}  // namespace quillmarsh::detail
