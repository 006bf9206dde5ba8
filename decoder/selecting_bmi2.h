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
// - The child is chosen by the decision's difference bit, read from the
//   parity flag: an entry's low byte is an even code whose parity is the
//   mps, so that adding the LPS borrow to the entry gives the code odd
//   parity exactly where the difference bit is 1. One `adc` turns the
//   borrow into the choice of the child, in the tree's own order, where the
//   other form first puts the children in the order of the context's mps;
//   the code plus the LPS is also the row of the entry's successors.
//
// - Stream bits come in at the end of each byte instead of by a reload of
//   the window: the byte shifts the distance left by its doublings z and
//   takes the next z stream bits, complemented (the distance is R - W - 1),
//   into its low end. `bits` holds the complemented stream from the window's
//   last bit on, so that the shift by 63 - z is defined for z = 0; the
//   window's last bit does no harm there, as the distance's low bit is that
//   bit complemented already (R is a multiple of 2^7 whenever a byte ends:
//   no decision subtracts a Ps scaled down by more than 7 * 7 doublings).
//   The stream position is kept as the address in bits of the window's last
//   bit less 64, so that the load (8 bytes on) and the shift come from it
//   directly.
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
// tab = the successors; m = 0xFF, for `andn`.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "codegen.h"
#include "model.h"
#include "selecting.h"

namespace quillmarsh::detail {

// The code of each entry index: the even bytes, in order, of the parity of
// its mps (odd for 1).
struct bmi2_codes {
  std::uint8_t code[entry_count];
  std::uint8_t index[256];  // of each code
};

constexpr bmi2_codes make_bmi2_codes() {
  bmi2_codes t{};
  unsigned next[2] = {0, 0};  // the next code of each parity to give
  for (unsigned i = 0; i < entry_count; ++i) {
    const unsigned parity = mps(make_context(i));
    unsigned& c = next[parity];
    while (static_cast<unsigned>(std::popcount(c)) % 2 != parity) c += 2;
    t.code[i] = static_cast<std::uint8_t>(c);
    t.index[c] = static_cast<std::uint8_t>(i);
    c += 2;
  }
  return t;
}

inline constexpr bmi2_codes bmi2_code = make_bmi2_codes();

// An entry of this form: prob in bits 63-56, the code in bits 7-0.
constexpr std::uint64_t bmi2_entry(unsigned index) {
  return std::uint64_t{evolution_table[index / 2].prob} << 56 | bmi2_code.code[index];
}

constexpr unsigned bmi2_index(std::uint64_t entry) {
  return bmi2_code.index[entry & 0xFF];
}

// The successors of an entry by its code, the LPS and whether an MPS keeps
// R's leading bit, at 2 * (code + lps) + stays: after an MPS that doubles,
// after one that does not (the entry itself), after an LPS (twice).
struct bmi2_successors {
  std::uint64_t successor[512];
};

constexpr bmi2_successors make_bmi2_successors() {
  bmi2_successors t{};
  for (unsigned i = 0; i < entry_count; ++i) {
    const context c = make_context(i);
    std::uint64_t* row = t.successor + 2 * bmi2_code.code[i];
    row[0] = bmi2_entry(index(after_mps(c)));
    row[1] = bmi2_entry(i);
    row[2] = row[3] = bmi2_entry(index(after_lps(c)));
  }
  return t;
}

inline constexpr bmi2_successors bmi2_successor_table = make_bmi2_successors();

// The assembly takes P with `andn` of 0xFF, the difference bit as the
// parity of the code plus the LPS (odd: 1), and the row from that sum.
constexpr bool bmi2_entries_are_as_the_assembly_reads_them() {
  for (unsigned i = 0; i < entry_count; ++i) {
    const std::uint64_t e = bmi2_entry(i);
    if ((e & ~std::uint64_t{0xFF}) != std::uint64_t{evolution_table[i / 2].prob} << 56)
      return false;
    if (bmi2_index(e) != i || e % 2 != 0 || (e & 0xFF) + 1 > 0xFF) return false;
    for (unsigned lps = 0; lps < 2; ++lps) {
      const unsigned odd = static_cast<unsigned>(std::popcount((e & 0xFF) + lps)) % 2;
      if (odd != (mps(make_context(i)) ^ lps)) return false;
    }
  }
  return true;
}
static_assert(bmi2_entries_are_as_the_assembly_reads_them());

// A byte reads its stream bits with one 8-byte load at most 16 bytes past
// the block's first stream byte plus 7 for each byte before it.
inline constexpr std::size_t bmi2_stream_room = 7 * block_size + 16;

// What the loop keeps in memory: the contexts (both trees), the stream bits
// of the current byte and the end of the output. `stream` holds a copy of
// the block's stream, zero-padded, when the stream ends before the loop
// could stop reading it.
struct alignas(64) bmi2_frame {
  std::uint64_t tree[2 * half_byte_contexts];
  std::uint64_t bits;
  std::uint8_t* end;
  std::uint8_t stream[bmi2_stream_room];
};

// How far into the frame the loop addresses it from: each field it reads
// is then within a one-byte displacement.
inline constexpr std::ptrdiff_t frame_middle = 128;

constexpr std::ptrdiff_t from_frame_middle(std::size_t offset) {
  return static_cast<std::ptrdiff_t>(offset) - frame_middle;
}
static_assert(offsetof(bmi2_frame, tree) == 0 &&
              from_frame_middle(offsetof(bmi2_frame, end)) + 8 <= 128);

#if QUILLMARSH_SELECT_ASM
// clang-format off
#define QUILLMARSH_BMI2_OP(x) "%[" x "]"
#define QUILLMARSH_BMI2_OP32(x) "%k[" x "]"
// Ps of the entry in E.
#define QUILLMARSH_BMI2_PS(E)                                                       \
  "lzcnt %[r], %[z]\n\t"                                                            \
  "andn " QUILLMARSH_BMI2_OP(E) ", %[m], %[p]\n\t" /* p = P */                      \
  "shrx %[z], %[p], %[p]\n\t"                      /* p = Ps */
// The decision from Ps: R and the distance are chosen by the borrow of
// dist - Ps, which `adc` then adds to E, leaving the difference bit in the
// parity flag (odd: 1) and the successor's row in E.
#define QUILLMARSH_BMI2_DECIDE(D, T, E)                                             \
  "sub %[p], %[r]\n\t"                             /* r = R - Ps */                 \
  "shlx %[z], %[r], %[s]\n\t"                                                       \
  "shr $63, %[s]\n\t"                              /* s = 1 if an MPS stays */      \
  "mov " QUILLMARSH_BMI2_OP(D) ", " QUILLMARSH_BMI2_OP(T) "\n\t"                    \
  "sub %[p], " QUILLMARSH_BMI2_OP(T) "\n\t"        /* dist - Ps; a borrow: LPS */   \
  "cmovb " QUILLMARSH_BMI2_OP(D) ", " QUILLMARSH_BMI2_OP(T) "\n\t"                  \
  "cmovb %[p], %[r]\n\t"                                                            \
  "adc $0, " QUILLMARSH_BMI2_OP(E) "\n\t"          /* E += lps */                   \
  "lea (%[s]," QUILLMARSH_BMI2_OP(E) ",2), %k[z]\n\t" /* 2 * (code + lps) + s */
// The successor stored in the node's place, at `self`.
#define QUILLMARSH_BMI2_ADAPT(self)                                                 \
  "mov (%[tab],%[z],8), %[z]\n\t"                                                   \
  "mov %[z], " self "\n\t"
// The next node's position: 2 * h, and 2 more where the difference bit is 1.
#define QUILLMARSH_BMI2_STEP(E)                                                     \
  "lea 2(%[h],%[h]), " QUILLMARSH_BMI2_OP32(E) "\n\t"                               \
  "lea (%[h],%[h]), %k[h]\n\t"                                                      \
  "cmovnp " QUILLMARSH_BMI2_OP(E) ", %[h]\n\t"
// A node with children: the first is loaded with Ps, the second taken in
// its place where the difference bit is 1. The root's are at fixed places.
#define QUILLMARSH_BMI2_ROOT(b)                                                     \
  "mov " b "(%[f]), %[e0]\n\t"                                                      \
  "xor %k[h], %k[h]\n\t"                                                            \
  QUILLMARSH_BMI2_PS("e0")                                                          \
  "mov " b "+8(%[f]), %[e1]\n\t"                                                    \
  QUILLMARSH_BMI2_DECIDE("da", "db", "e0")                                          \
  "cmovnp " b "+16(%[f]), %[e1]\n\t"                                                \
  QUILLMARSH_BMI2_ADAPT(b "(%[f])")                                                 \
  "mov $2, %k[e0]\n\t"                                                              \
  "cmovnp %[e0], %[h]\n\t"
#define QUILLMARSH_BMI2_NODE(D, T, E, C, self, first)                               \
  QUILLMARSH_BMI2_PS(E)                                                             \
  "mov " first "(%[f],%[h],8), " QUILLMARSH_BMI2_OP(C) "\n\t"                       \
  QUILLMARSH_BMI2_DECIDE(D, T, E)                                                   \
  "cmovnp " first "+8(%[f],%[h],8), " QUILLMARSH_BMI2_OP(C) "\n\t"                  \
  QUILLMARSH_BMI2_ADAPT(self "(%[f],%[h],4)") QUILLMARSH_BMI2_STEP(E)
// A half-byte whose tree starts `b` bytes into the frame, up to its last
// decision's difference bit; the distance ends in da, as it started.
#define QUILLMARSH_BMI2_HALF(b)                                                     \
  QUILLMARSH_BMI2_ROOT(b)                                                           \
  QUILLMARSH_BMI2_NODE("db", "da", "e1", "e0", b "+%c[n1]", b "+%c[n2]")            \
  QUILLMARSH_BMI2_NODE("da", "db", "e0", "e1", b "+%c[n2]", b "+%c[n3]")            \
  QUILLMARSH_BMI2_PS("e1") QUILLMARSH_BMI2_DECIDE("db", "da", "e1")                 \
  QUILLMARSH_BMI2_ADAPT(b "+%c[n3](%[f],%[h],4)")
// clang-format on

// Decodes difference bytes into dst up to f->end. `range` and `dist` are R
// and the distance at z = 0; `at` is the stream position as above.
//
// The frame is addressed from 128 bytes in, so that every offset into it,
// both trees, `bits` and `end`, takes a one-byte displacement.
//
// The registers are fixed: the operands of the 32-bit instructions and the
// most used ones where those need no prefix byte, and r12 and r13, which
// take an extra byte as a base, where no address is formed from them. The
// loop is about 750 bytes, and on a core shared with other work the
// instructions' size costs time too (3 to 4% against letting the compiler
// choose, measured with g++).
QUILLMARSH_INLINE void decide_bytes_bmi2(bmi2_frame* f, std::uint64_t& range, std::uint64_t& dist,
                                         std::uint64_t& at, std::uint8_t* dst) {
  register std::uint64_t r asm("r11") = range, da asm("r12") = dist, db asm("r13");
  register std::uint64_t e0 asm("rbx"), e1 asm("rdi"), z asm("rcx"), p asm("rsi"), s asm("rax"),
      h asm("rdx");
  register std::uint64_t cc asm("r14") = at;
  register std::uint8_t* out asm("r15") = dst;
  register std::uint8_t* frame asm("r8") = reinterpret_cast<std::uint8_t*>(f) + frame_middle;
  register const bmi2_successors* tab asm("r9") = &bmi2_successor_table;
  register std::uint64_t m asm("r10") = 0xFF;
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
      // The half-bytes: the upper one's bits, as twice them, shifted into
      // the output byte's upper half, the lower one's themselves added.
      QUILLMARSH_BMI2_HALF("%c[upper]")
      QUILLMARSH_BMI2_STEP("e1")
      "shl $3, %k[h]\n\t"
      "mov %b[h], (%[dst])\n\t"
      QUILLMARSH_BMI2_HALF("%c[lower]")
      "lea 1(%[h]), %k[e1]\n\t"
      "cmovnp %[e1], %[h]\n\t"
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
      : [r] "+r"(r), [da] "+r"(da), [db] "=&r"(db), [e0] "=&r"(e0), [e1] "=&r"(e1),
        [z] "=&r"(z), [p] "=&r"(p), [s] "=&r"(s), [h] "=&r"(h), [cc] "+r"(cc), [dst] "+r"(out)
      : [f] "r"(frame), [tab] "r"(tab), [m] "r"(m), [upper] "i"(from_frame_middle(0)),
        [lower] "i"(from_frame_middle(sizeof(std::uint64_t) * half_byte_contexts)),
        [bits] "i"(from_frame_middle(offsetof(bmi2_frame, bits))),
        [end] "i"(from_frame_middle(offsetof(bmi2_frame, end))), [n1] "i"(node_offset(1)),
        [n2] "i"(node_offset(2)), [n3] "i"(node_offset(3))
      : "cc", "memory");
  range = r;
  dist = da;
  at = cc;
}

#undef QUILLMARSH_BMI2_OP
#undef QUILLMARSH_BMI2_OP32
#undef QUILLMARSH_BMI2_PS
#undef QUILLMARSH_BMI2_DECIDE
#undef QUILLMARSH_BMI2_ADAPT
#undef QUILLMARSH_BMI2_STEP
#undef QUILLMARSH_BMI2_ROOT
#undef QUILLMARSH_BMI2_NODE
#undef QUILLMARSH_BMI2_HALF
#endif

}  // namespace quillmarsh::detail
