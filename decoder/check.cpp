// Checking a stream against the bytes it should decode to.
//
// With the expected bytes known, every decision's context and outcome are
// known before it is made, so a block is not decoded: the known-outcome loop
// walks the coder through it with those outcomes and only confirms that the
// code value agrees with each of them. It keeps the decoder's distance form
// (see selecting.h): an MPS needs dist >= Ps and subtracts Ps, an LPS needs
// dist < Ps and keeps it. Both at once are a single condition, dist < R
// (unsigned), which every decision keeps once it holds and every wrong
// decision breaks for good: after a wrong MPS, dist - Ps wraps to above any
// R, and after a wrong LPS dist is at least the old Ps, which becomes R.
// So one comparison per byte, before the renormalisation that would shift
// the evidence out, checks all eight decisions.
//
// That leaves the range as the only serial chain from one decision to the
// next, one table load each (known_outcome.h); the distance, the contexts'
// adaptation and the stream position hang off it. Each context is used at
// most once per byte, so its adaptation feeds back only a byte later. A
// block that fails is decoded again from where it started, to find the first
// byte that differs and the byte decoding makes there.
//
// Where the data is well predicted the decoder's branching loop, which takes
// whole runs of predicted bytes in one step, is as fast or faster; such
// blocks are decoded and compared.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "export.h"
#include "known_outcome.h"
#include "model.h"
#include "quillmarsh/decoder.h"
#include "window.h"

namespace quillmarsh {

namespace {

using namespace detail;

// The loop's tables, addressed by outcome key.
//
// The columns of known_outcome.h as two byte planes, the ranges after each
// decision and then the doublings, so that both come from one column pointer
// and the range itself, and the range's load is a plain byte load. After an
// MPS both depend only on the MPS part, range - prob, so all MPS columns
// share one stretch indexed by it, each starting at 128 - prob. After an LPS
// both are constant; those columns are shared by the probs that agree.
struct lps_outcome {
  unsigned next, doublings;
  friend constexpr bool operator==(lps_outcome, lps_outcome) = default;
};

constexpr lps_outcome lps_outcome_of(unsigned prob) {
  const range_step step =
      known_outcomes.columns[distinct_probs.size + distinct_probs.find(prob)][0];
  return {step.next, step.doublings};
}

using lps_outcome_list = distinct_list<lps_outcome, evolution_table.size()>;

constexpr lps_outcome_list make_lps_outcomes() {
  lps_outcome_list l;
  for (const evolution_row& row : evolution_table) l.add(lps_outcome_of(row.prob));
  return l;
}

inline constexpr lps_outcome_list lps_outcomes = make_lps_outcomes();

struct alignas(64) column_planes {
  static constexpr std::size_t column = full_range - min_range;
  static constexpr std::size_t size = full_range + lps_outcomes.size * column;
  std::array<std::uint8_t, 2 * size> bytes{};
};

constexpr column_planes make_column_planes() {
  column_planes p;
  // MPS parts below 38 never occur; their bytes stay 0.
  for (unsigned split = min_range - 90; split < full_range; ++split) {
    const unsigned s = doublings(split);
    p.bytes[split] = static_cast<std::uint8_t>((split << s) - min_range);
    p.bytes[column_planes::size + split] = static_cast<std::uint8_t>(s);
  }
  for (unsigned i = 0; i < lps_outcomes.size; ++i)
    for (std::size_t q = 0; q < column_planes::column; ++q) {
      const std::size_t at = full_range + i * column_planes::column + q;
      p.bytes[at] = static_cast<std::uint8_t>(lps_outcomes.value[i].next);
      p.bytes[column_planes::size + at] =
          static_cast<std::uint8_t>(lps_outcomes.value[i].doublings);
    }
  return p;
}

inline constexpr column_planes planes = make_column_planes();

constexpr std::size_t column_start(unsigned key) {
  const unsigned prob = outcome_prob(key);
  if (!outcome_lps(key)) return min_range - prob;
  return full_range + lps_outcomes.find(lps_outcome_of(prob)) * column_planes::column;
}

// The planes give what the columns of known_outcome.h give.
constexpr bool planes_agree_with_the_columns() {
  for (unsigned key = 0; key < outcome_count; ++key) {
    const std::size_t start = column_start(key);
    for (std::size_t q = 0; q < column_planes::column; ++q) {
      const range_step step = column_of[key][q];
      const std::size_t at = start + q;
      if (planes.bytes[at] != step.next || planes.bytes[column_planes::size + at] != step.doublings)
        return false;
    }
  }
  return true;
}
static_assert(planes_agree_with_the_columns());

// The contexts live in the loop as pairs of keys, one pair per context: the
// outcome key of coding a 0 there, then of coding a 1. The pair's place and
// the bit are both bits of the half-byte so far, so one load addressed by
// them gives the key. Each pair is a 32-bit store of its own: stores of
// neighbouring pairs into one word made the loads of the next byte wait.
using key = std::uint16_t;

constexpr std::uint32_t key_pair(unsigned index) {
  const std::uint32_t first = outcome(index, 0), second = outcome(index, 1);
  return std::endian::native == std::endian::little ? first | second << 16 : first << 16 | second;
}

struct alignas(64) check_tables {
  std::array<const std::uint8_t*, outcome_count> column{};
  // What the distance loses: Ps at a scale of 56 doublings for an MPS,
  // nothing for an LPS.
  std::array<std::uint64_t, outcome_count> mps_part{};
  // The context's pair after the decision: where it took no doubling, and
  // where it did (the same after an LPS, which always moves on).
  std::array<std::uint32_t, outcome_count> stays{};
  std::array<std::uint32_t, outcome_count> moves{};
};

constexpr check_tables make_check_tables() {
  check_tables t;
  for (unsigned k = 0; k < outcome_count; ++k) {
    t.column[k] = planes.bytes.data() + column_start(k);
    t.mps_part[k] = outcome_lps(k) ? 0 : std::uint64_t{outcome_prob(k)} << 56;
    t.stays[k] = key_pair(known_outcomes.successor[k][0]);
    t.moves[k] = key_pair(known_outcomes.successor[k][1]);
  }
  return t;
}

inline constexpr check_tables tables = make_check_tables();

// The coder between bytes, as the loop keeps it.
struct known_registers {
  std::uint64_t window;    // code value in bits 63-56, the rest reloaded per byte
  std::uint64_t consumed;  // doublings so far
  std::size_t q;           // range - 128
};

// The range after a decision: the chain's one load, as a byte load indexed
// by the range itself. Compilers add q to the column pointer first when the
// same address feeds another load, which puts an add on the chain.
QUILLMARSH_INLINE std::size_t next_q(const std::uint8_t* column, std::size_t q) {
#if QUILLMARSH_X86_64_ASM
  __asm__("movzbl (%[c],%[q]), %k[q]" : [q] "+r"(q) : [c] "r"(column), "m"(*column));
  return q;
#else
  return column[q];
#endif
}

// One decision: the key at pairs[at] codes it, and the context's pair, at
// pairs[pair_at], moves on. z counts the doublings since the byte began.
QUILLMARSH_INLINE void check_decision(key* pairs, std::size_t at, std::size_t pair_at,
                                      std::size_t& q, std::size_t& z, std::uint64_t& dist) {
  const std::size_t k = pairs[at];
  const std::uint8_t* const column = tables.column[k];
  const std::size_t s = column[column_planes::size + q];
  dist -= tables.mps_part[k] >> z;
  in_register(dist);
  z += s;
  q = next_q(column, q);
  // Both successors are loaded before the doublings are known and one is
  // selected: the context's adaptation is on the path to its next use.
  const std::uint32_t pair = select_if(static_cast<unsigned>(s), tables.moves[k], tables.stays[k]);
  std::memcpy(pairs + pair_at, &pair, sizeof pair);
}

// Runs `count` expected bytes through the coder; returns nonzero if the code
// value disagreed with any of their decisions, in which case the registers,
// pairs and last bytes are garbage.
QUILLMARSH_LOOP_FUNCTION std::uint64_t check_known(key* pairs, known_registers& r, unsigned& last1,
                                                   unsigned& last2, const std::uint8_t* data,
                                                   std::size_t size, const std::uint8_t* expected,
                                                   std::size_t count) noexcept {
  unsigned back1 = last1, back2 = last2;
  std::size_t q = r.q;
  std::uint64_t window = r.window, consumed = r.consumed, failed = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t w = (window & code_value_bits) | lookahead(data, size, consumed + 8);
    const unsigned x = expected[i];
    const std::size_t diff = x ^ back2;
    back2 = back1;
    back1 = x;
    std::uint64_t dist = (std::uint64_t{q + min_range} << 56) - w - 1;
    std::size_t z = 0;
    // The pair of the node at depth d starts at 2 * (2^d - 1 + the bits so
    // far), and the key for the bit coded there follows the bits so far.
    const std::size_t h0 = diff >> 7, h1 = diff >> 6, h2 = diff >> 5, h3 = diff >> 4;
    check_decision(pairs, 0 + h0, 0, q, z, dist);
    check_decision(pairs, 2 + h1, 2 + 2 * h0, q, z, dist);
    check_decision(pairs, 6 + h2, 6 + 2 * h1, q, z, dist);
    check_decision(pairs, 14 + h3, 14 + 2 * h2, q, z, dist);
    const std::size_t l3 = diff & 15, l0 = l3 >> 3, l1 = l3 >> 2, l2 = l3 >> 1;
    constexpr std::size_t low = 2 * half_byte_contexts;
    check_decision(pairs, low + 0 + l0, low, q, z, dist);
    check_decision(pairs, low + 2 + l1, low + 2 + 2 * l0, q, z, dist);
    check_decision(pairs, low + 6 + l2, low + 6 + 2 * l1, q, z, dist);
    check_decision(pairs, low + 14 + l3, low + 14 + 2 * l2, q, z, dist);
    // A byte takes at most 56 doublings, so R at this scale is exact.
    const std::uint64_t top = std::uint64_t{q + min_range} << 56;
    failed |= static_cast<std::uint64_t>(dist >= top >> z);
    dist = ((dist + 1) << z) - 1;
    window = (top - dist - 1) & code_value_bits;
    consumed += z;
  }
  r = {window, consumed, q};
  last1 = back1;
  last2 = back2;
  return failed;
}

}  // namespace

std::size_t decoder::check_blocks(const std::uint8_t* expected, std::size_t n,
                                  std::uint8_t& decoded, bool known_only) noexcept {
  // One block by the known-outcome loop: true, with the decoder moved past
  // it, where every byte agrees; false, with the decoder untouched, otherwise.
  auto check_known_block = [this](const std::uint8_t* want, std::size_t count) {
    alignas(64) key pairs[2 * context_count];
    for (unsigned con = 0; con < context_count; ++con) {
      const std::uint32_t pair = key_pair(index(contexts_[con]));
      std::memcpy(pairs + 2 * con, &pair, sizeof pair);
    }
    known_registers r{window_, consumed_, range_ - min_range};
    unsigned back1 = back1_, back2 = back2_;
    if (check_known(pairs, r, back1, back2, src_.data(), src_.size(), want, count)) return false;
    // Only the code value of the window matters: each byte reloads the rest.
    window_ = r.window;
    branching_ = suits_branching(r.consumed - consumed_, count);
    consumed_ = r.consumed;
    range_ = static_cast<std::uint32_t>(r.q + min_range);
    back1_ = static_cast<std::uint8_t>(back1);
    back2_ = static_cast<std::uint8_t>(back2);
    for (unsigned con = 0; con < context_count; ++con)
      contexts_[con] = make_context(pairs[2 * con] / 2);
    return true;
  };

  std::uint8_t out[block_size];
  for (std::size_t done = 0; done < n;) {
    const std::size_t count = std::min(n - done, block_size);
    const std::uint8_t* const want = expected + done;
    // The range of 256 before the first decision has no column; the
    // decoder takes that block.
    const bool known = range_ < full_range && (known_only || !branching_);
    if (!known || !check_known_block(want, count)) {
      decode_blocks<false>(out, count, x86_form::bmi2);
      if (std::memcmp(out, want, count) != 0) {
        const std::size_t p =
            static_cast<std::size_t>(std::mismatch(out, out + count, want).first - out);
        decoded = out[p];
        return done + p;
      }
    }
    done += count;
  }
  return n;
}

QUILLMARSH_EXPORT bool checker::check(std::span<const std::uint8_t> expected) noexcept {
  if (differs_ || expected.empty()) return !differs_;
  const std::size_t agree = dec_.check_blocks(expected.data(), expected.size(), decoded_, false);
  position_ += static_cast<std::int64_t>(agree);
  differs_ = agree < expected.size();
  return !differs_;
}

QUILLMARSH_EXPORT check_result check(std::span<const std::uint8_t> src,
                                     std::span<const std::uint8_t> expected) noexcept {
  checker c(src);
  c.check(expected);
  return c.result();
}

}  // namespace quillmarsh
