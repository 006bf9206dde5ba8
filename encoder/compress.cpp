#include "quillmarsh/encoder.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "codegen.h"
#include "export.h"
#include "known_outcome.h"
#include "model.h"
#include "predicted_path.h"

namespace quillmarsh {

using detail::context;

namespace {

// A pending run of 0xFF bytes this long is kept as a count rather than
// written out, where nothing untaken lies before it.
constexpr std::uint64_t long_run = 4096;

// A count of stream bytes to append. The stream is held in memory, so a count
// that size_t cannot hold (pending 0xFF bytes can reach one on a 32-bit target)
// is a stream too long to hold, never a count to cut.
std::size_t stream_bytes(std::uint64_t n) {
  if (n > std::numeric_limits<std::size_t>::max())
    throw std::length_error("quillmarsh::encoder: stream too long to hold in memory");
  return static_cast<std::size_t>(n);
}

}  // namespace

QUILLMARSH_EXPORT encoder::encoder() noexcept
    : out_pos_(0),
      low_(0),
      width_(8),
      range_(detail::full_range),
      taken_(0),
      pending_ff_(0),
      given_(0),
      reads_(0),
      run_size_{},
      run_value_{},
      run_count_(0),
      cache_(0),
      have_cache_(false),
      branching_(true),
      ended_(false),
      padded_(false),
      back1_(0),
      back2_(0),
      count_(0) {
  std::fill(std::begin(contexts_), std::end(contexts_), detail::initial_context);
}

// Passes on the byte that leaves the top of `low`, given with its carry in
// bit 8. A byte cannot be written while a later carry may still increment it:
// the last candidate is held in cache_, and 0xFF bytes after it only counted,
// since a carry turns them all to 0x00 and increments cache_. No carry can pass
// a byte below 0xFF, so once such a byte arrives everything before it is final.
// The first byte has nothing before it and never receives a carry: the
// interval always lies inside the initial one. Inlined, as drain() is, into
// the loops: a call for each byte left about 3% of the selecting loop's time
// on random bytes.
QUILLMARSH_INLINE void encoder::emit(unsigned top) {
  if (top == 0xFF) {
    ++pending_ff_;
    return;
  }
  const unsigned carry = top >> 8;
  if (pending_ff_ != 0) [[unlikely]]
    flush_pending(carry);
  else if (have_cache_)
    out_.push_back(static_cast<std::uint8_t>(cache_ + carry));
  taken_ += pending_ff_ + 1;
  pending_ff_ = 0;
  cache_ = static_cast<std::uint8_t>(top);
  have_cache_ = true;
}

// Whether flush_pending() keeps the cached byte and the pending run as
// counts rather than writing them out: end() reserves room by the same test.
bool encoder::pending_as_runs() const noexcept {
  return pending_ff_ >= long_run && out_pos_ == out_.size() && run_count_ + 2u <= max_runs;
}

// Passes on the cached byte and the pending run after it. A run that has
// grown long over earlier calls is kept as a count where nothing untaken
// lies before it, so that a stream handed out as it is made never holds it.
void encoder::flush_pending(unsigned carry) {
  const auto run = static_cast<std::uint8_t>(carry ? 0x00 : 0xFF);
  if (pending_as_runs()) {
    out_.clear();
    out_pos_ = 0;
    if (have_cache_) add_run(static_cast<std::uint8_t>(cache_ + carry), 1);
    add_run(run, pending_ff_);
    return;
  }
  if (have_cache_) out_.push_back(static_cast<std::uint8_t>(cache_ + carry));
  out_.insert(out_.end(), stream_bytes(pending_ff_), run);
}

void encoder::add_run(std::uint8_t value, std::uint64_t count) noexcept {
  if (count == 0) return;
  if (run_count_ > 0 && run_value_[run_count_ - 1] == value) {
    run_size_[run_count_ - 1] += count;
    return;
  }
  run_value_[run_count_] = value;
  run_size_[run_count_] = count;
  ++run_count_;
}

namespace {

// Everything the selecting loop needs of an outcome, in one row: its column
// (see known_outcome.h), what low gains beyond q, and its successor by
// doublings, as the offset of the successor's row. A context is kept as the
// offset of its row for bit 0, and the bit adds one row, so that the context
// and its bit reach all of it through one address. An LPS passes over the
// MPS part, range - prob = q + (128 - prob), an MPS nothing; the gain is a
// mask, as compilers turn a condition on the outcome back into a branch,
// which mispredicts as often as the data is random.
struct alignas(32) outcome_row {
  const detail::range_step* column;
  std::uint32_t gain_base, gain_mask;  // gain = (q + gain_base) & gain_mask
  std::uint16_t next[detail::max_doublings + 1];
};

constexpr unsigned row_size = sizeof(outcome_row);

constexpr unsigned row_of(unsigned index) {
  return 2 * index * row_size;
}
static_assert(sizeof(outcome_row) == 32 && row_of(detail::entry_count) <= 0xFFFF);

struct outcome_rows {
  outcome_row row[detail::outcome_count];
};

constexpr outcome_rows make_outcome_rows() {
  outcome_rows t{};
  for (unsigned key = 0; key < detail::outcome_count; ++key) {
    outcome_row& o = t.row[key];
    const bool lps = detail::outcome_lps(key);
    o.column = detail::column_of[key];
    o.gain_base = lps ? detail::min_range - detail::outcome_prob(key) : 0;
    o.gain_mask = lps ? ~0u : 0;
    for (unsigned s = 0; s <= detail::max_doublings; ++s)
      o.next[s] = static_cast<std::uint16_t>(row_of(detail::known_outcomes.successor[key][s]));
  }
  return t;
}

constexpr outcome_rows rows = make_outcome_rows();

// The step from q in an outcome's column: returns its doublings and sets q
// to the range after it, less 128. Compilers load the two bytes through an
// address computed once and zero-extend the new q again, which puts two more
// instructions on the chain from q to q; the assembly takes q straight from
// the load, with the address in it.
QUILLMARSH_INLINE std::size_t take_step(const detail::range_step* column, std::size_t& q) {
#if QUILLMARSH_X86_64_ASM
  static_assert(sizeof(detail::range_step) == 2);
  std::size_t s;
  __asm__(
      "movzbl %c[os](%[col],%[q],2), %k[s]\n\t"
      "movzbl %c[on](%[col],%[q],2), %k[q]"
      : [s] "=&r"(s), [q] "+r"(q)
      : [col] "r"(column),
        "m"(detail::known_outcomes.columns), [os] "i"(offsetof(detail::range_step, doublings)),
        [on] "i"(offsetof(detail::range_step, next)));
  return s;
#else
  const detail::range_step step = column[q];
  q = step.next;
  return step.doublings;
#endif
}

// One decision at the given depth of a half-byte's context tree, whose nodes
// hold row offsets. The bit is known, so the context and the outcome are
// too, and the step (see known_outcome.h) is one load from q, the range less
// 128: nothing else lies on the chain from one decision's range to the next.
// The doublings it gives move low and choose the context's successor off
// that chain.
template <unsigned depth>
QUILLMARSH_INLINE void encode_selecting(std::uint16_t* tree, unsigned& half, unsigned bits,
                                        std::uint64_t& low, unsigned& width, std::size_t& q) {
  const unsigned bit = bits >> (3 - depth) & 1;
  const unsigned con = (1u << depth) - 1 + half;
  // The bit's row, in the two instructions that take the bit alone.
  constexpr unsigned at = std::countr_zero(sizeof(outcome_row)) - (3 - depth);
  const std::size_t bit_row = (std::size_t{bits} << at) & sizeof(outcome_row);
  const outcome_row& o = *reinterpret_cast<const outcome_row*>(
      reinterpret_cast<const char*>(rows.row) + tree[con] + bit_row);
  const std::size_t before = q;
  const std::size_t s = take_step(o.column, q);
  low = (low + ((before + o.gain_base) & o.gain_mask)) << s;
  width += static_cast<unsigned>(s);
  tree[con] = o.next[s];
  half = half * 2 + bit;
}

// The same decision for well-predicted data, where the MPS is the rule: the
// model's step, which branches on the LPS and mostly only narrows the range.
template <unsigned depth>
QUILLMARSH_INLINE void encode_branching(context* tree, unsigned& half, unsigned bits,
                                        std::uint64_t& low, unsigned& width, unsigned& range) {
  const unsigned bit = bits >> (3 - depth) & 1;
  const unsigned con = (1u << depth) - 1 + half;
  detail::code_decision(tree + con, range, bit ^ detail::mps(tree[con]),
                        [&](unsigned gain, unsigned shifts) {
                          low = (low + gain) << shifts;
                          width += shifts;
                        });
  half = half * 2 + bit;
}

struct registers {
  std::uint64_t low;
  unsigned width, range, back1, back2;
};

// The selecting loop's registers: the range is kept less 128, as `q`, the
// index its steps take, and as wide as the addresses it indexes.
struct selecting_registers {
  std::uint64_t low;
  std::size_t q;
  unsigned width, back1, back2;
};

template <bool branching, unsigned depth, typename Node, typename Registers>
QUILLMARSH_INLINE void decide(Node* tree, unsigned& half, unsigned bits, Registers& r) {
  if constexpr (branching)
    encode_branching<depth>(tree, half, bits, r.low, r.width, r.range);
  else
    encode_selecting<depth>(tree, half, bits, r.low, r.width, r.q);
}

// How many of the next `bytes` (at least one) are whole bytes along the
// predicted path, as the decoder takes them in one step (see
// predicted_path.h): they go on while their difference byte is the path's
// and the range has room. Takes them off the range and moves the last two
// bytes on; 0 if the next byte is not one.
QUILLMARSH_INLINE std::size_t predicted_run(std::span<const std::uint8_t> bytes, const context* ctx,
                                            registers& r) {
  const detail::predicted_byte path = detail::predicted_byte_of(
      ctx, [ctx](unsigned node, unsigned con) { return node * 2 + detail::mps(ctx[con]); });
  if ((bytes[0] ^ r.back2) != path.diff) return 0;
  const std::size_t most =
      detail::predicted_bytes_room(r.range, detail::min_range, path.sum, bytes.size());
  std::size_t k = 0;
  for (; k < most && (bytes[k] ^ r.back2) == path.diff; ++k) {
    r.back2 = r.back1;
    r.back1 = bytes[k];
  }
  r.range -= static_cast<unsigned>(k) * path.sum;
  return k;
}

// low is drained after a half-byte once it holds this many unemitted bits or
// more: below it, the most doublings of a half-byte and the carry above them
// still fit its 64 bits.
constexpr unsigned drain_width = 36;
static_assert((drain_width - 1) + 4 * detail::max_doublings + 1 <= 64);

// Encodes bytes with one of the two decision loops, on contexts in the form
// it takes; `drain` takes whole bytes off `low`. The branching loop takes
// each run of predicted bytes in one step; the byte after a run is not one
// and is coded bit by bit.
template <bool branching, typename Node, typename Registers, typename Drain>
QUILLMARSH_INLINE void encode_bytes(std::span<const std::uint8_t> bytes, Node* ctx, Registers& r,
                                    Drain&& drain) {
  Node* const low_tree = ctx + detail::half_byte_contexts;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if constexpr (branching) {
      i += predicted_run(bytes.subspan(i), ctx, r);
      if (i == bytes.size()) break;
    }
    const unsigned x = bytes[i];
    const unsigned diff = x ^ r.back2;
    r.back2 = r.back1;
    r.back1 = x;
    unsigned half = 0;
    decide<branching, 0>(ctx, half, diff >> 4, r);
    decide<branching, 1>(ctx, half, diff >> 4, r);
    decide<branching, 2>(ctx, half, diff >> 4, r);
    decide<branching, 3>(ctx, half, diff >> 4, r);
    if (r.width >= drain_width) drain(r.low, r.width);
    half = 0;
    decide<branching, 0>(low_tree, half, diff & 15, r);
    decide<branching, 1>(low_tree, half, diff & 15, r);
    decide<branching, 2>(low_tree, half, diff & 15, r);
    decide<branching, 3>(low_tree, half, diff & 15, r);
    if (r.width >= drain_width) drain(r.low, r.width);
  }
}

template <typename Drain>
QUILLMARSH_LOOP_FUNCTION void encode_branching_block(std::span<const std::uint8_t> bytes,
                                                     context* ctx, registers& r, Drain&& drain) {
  encode_bytes<true>(bytes, ctx, r, drain);
}

// The selecting loop keeps each context as its row offset and the range
// less 128, the forms its steps take; both convert back for the next block.
// A range of 256, before the first decision, has no step; the caller keeps
// that block for the branching loop.
//
// The registers are copied in and out, and `drain` gets copies of its own:
// the steps are read from byte tables, and a byte load may alias anything
// whose address has left the function, which would keep low and the range in
// memory across every decision.
template <typename Drain>
QUILLMARSH_LOOP_FUNCTION void encode_selecting_block(std::span<const std::uint8_t> bytes,
                                                     context* ctx, registers& out, Drain&& drain) {
  assert(out.range >= detail::min_range && out.range < detail::full_range);
  std::uint16_t tree[detail::context_count];
  for (unsigned con = 0; con < detail::context_count; ++con)
    tree[con] = static_cast<std::uint16_t>(row_of(detail::index(ctx[con])));
  selecting_registers r{out.low, out.range - detail::min_range, out.width, out.back1, out.back2};
  encode_bytes<false>(bytes, tree, r, [&drain](std::uint64_t& low, unsigned& width) {
    std::uint64_t l = low;
    unsigned w = width;
    drain(l, w);
    low = l;
    width = w;
  });
  out = {r.low, r.width, static_cast<unsigned>(r.q) + detail::min_range, r.back1, r.back2};
  for (unsigned con = 0; con < detail::context_count; ++con)
    ctx[con] = detail::make_context(tree[con] / (2 * row_size));
}

}  // namespace

// Takes bytes off the top of `low` until fewer than 16 unemitted bits remain.
QUILLMARSH_INLINE void encoder::drain(std::uint64_t& low, unsigned& width) {
  while (width >= 16) {
    emit(static_cast<unsigned>(low >> (width - 8)));
    width -= 8;
    low &= (std::uint64_t{1} << width) - 1;
  }
}

// Coder registers, kept in locals while encoding:
//   low    the low end of the interval [low, low + range) of code values that
//          encode the input so far. Bits [0, width) are stream bits not yet
//          emitted; bit `width` is a carry not yet passed on.
//   range  as in the decoder, 128 to 256 between decisions; the selecting
//          loop keeps it less 128, the index of its steps.
// A decision adds less than 256 to low, so once width is 16 or more the top
// byte can only receive a carry of 1 from below, which emit() handles; how
// often low is drained keeps it within 64 bits (drain_width).
QUILLMARSH_EXPORT void encoder::encode(std::span<const std::uint8_t> src) {
  if (ended_) throw std::logic_error("quillmarsh::encoder: the stream has ended");
  if (src.size() > static_cast<std::uint64_t>(max_count - count_))
    throw std::length_error("quillmarsh::encoder: input longer than 2147483647 bytes");

  registers r{low_, width_, range_, back1_, back2_};
  auto drain_low = [this](std::uint64_t& low, unsigned& width) { drain(low, width); };

  // As in the decoder, each block is encoded by the loop that suited the
  // block before. Both write the same stream. The selecting loop has no step
  // for the range of 256 before the first decision.
  for (std::size_t at = 0; at < src.size(); at += detail::block_size) {
    const auto piece = src.subspan(at, std::min(detail::block_size, src.size() - at));
    const std::uint64_t start = 8 * (taken_ + pending_ff_) + r.width;
    if (branching_ || r.range == detail::full_range)
      encode_branching_block(piece, contexts_, r, drain_low);
    else
      encode_selecting_block(piece, contexts_, r, drain_low);
    const std::uint64_t taken_bits = 8 * (taken_ + pending_ff_) + r.width - start;
    branching_ = detail::suits_branching(taken_bits, piece.size());
  }

  low_ = r.low;
  width_ = r.width;
  range_ = r.range;
  fold_zeros();
  back1_ = static_cast<std::uint8_t>(r.back1);
  back2_ = static_cast<std::uint8_t>(r.back2);
  count_ += static_cast<std::int64_t>(src.size());
}

QUILLMARSH_EXPORT void encoder::end(stream_end end) {
  if (ended_) return;
  // Room for everything below first, so that nothing is changed where it
  // cannot be had: the last bytes of `low` and the cached byte, and the
  // pending run unless it is long enough to be kept as a count.
  out_.reserve(out_.size() + 24 + (pending_as_runs() ? 0 : stream_bytes(pending_ff_)));
  const std::int64_t reads = decoder_bytes_read();
  // Every code value in [low, low + range) decodes the input. The one with the
  // most trailing zero bits ends the stream earliest, since the decoder
  // supplies the zeros itself; rounding up may also carry into pending 0xFF
  // bytes and turn them to zeros.
  const std::uint64_t high = low_ + range_;
  std::uint64_t code = low_;
  for (unsigned t = width_; t > 0; --t) {
    const std::uint64_t step = std::uint64_t{1} << t;
    const std::uint64_t rounded = (low_ + step - 1) & ~(step - 1);
    if (rounded < high) {
      code = rounded;
      break;
    }
  }

  // Align the remaining bits to a byte boundary and pass them all on; nothing
  // can carry after that.
  const unsigned pad = (8 - width_ % 8) % 8;
  code <<= pad;
  for (unsigned width = width_ + pad; width >= 8;) {
    emit(static_cast<unsigned>(code >> (width - 8)));
    width -= 8;
    code &= (std::uint64_t{1} << width) - 1;
  }
  if (pending_ff_ != 0)
    flush_pending(0);
  else if (have_cache_)
    out_.push_back(cache_);
  pending_ff_ = 0;
  have_cache_ = false;
  width_ = 0;
  // The emitted bits end within the positions the decoder reads, so the
  // padded form is the shortest one followed by zeros.
  reads_ = reads;
  padded_ = end == stream_end::padded;
  ended_ = true;
  if (available() == 0) *this = encoder();
}

// Stream bytes not yet taken that are all zeros become a count: final only
// once a byte other than 0 follows them, they may wait for long, and a
// count costs nothing to hold or to look through.
void encoder::fold_zeros() noexcept {
  if (out_pos_ == out_.size()) return;
  if (run_count_ == max_runs && run_value_[max_runs - 1] != 0) return;
  if (std::any_of(out_.begin() + static_cast<std::ptrdiff_t>(out_pos_), out_.end(),
                  [](std::uint8_t b) { return b != 0; }))
    return;
  add_run(0, out_.size() - out_pos_);
  out_.clear();
  out_pos_ = 0;
}

// The final bytes before the run of zeros they end with.
std::uint64_t encoder::final_size() const noexcept {
  std::uint64_t before = 0;
  for (unsigned r = 0; r < run_count_; ++r) before += run_size_[r];
  for (std::size_t i = out_.size(); i > out_pos_; --i)
    if (out_[i - 1] != 0) return before + (i - out_pos_);
  for (unsigned r = run_count_; r > 0; --r) {
    if (run_value_[r - 1] != 0) return before;
    before -= run_size_[r - 1];
  }
  return 0;
}

QUILLMARSH_EXPORT std::uint64_t encoder::available() const noexcept {
  if (ended_ && padded_) return static_cast<std::uint64_t>(reads_) - given_;
  return final_size();
}

QUILLMARSH_EXPORT std::size_t encoder::take(std::span<std::uint8_t> dst) noexcept {
  const std::uint64_t ready = available();
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(ready, dst.size()));
  std::size_t done = 0;
  while (done < n && run_count_ > 0) {
    const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(run_size_[0], n - done));
    std::memset(dst.data() + done, run_value_[0], k);
    done += k;
    if ((run_size_[0] -= k) > 0) break;
    --run_count_;
    std::copy(run_size_ + 1, run_size_ + 1 + run_count_, run_size_);
    std::copy(run_value_ + 1, run_value_ + 1 + run_count_, run_value_);
  }
  const std::size_t k = std::min(out_.size() - out_pos_, n - done);
  if (k > 0) std::memcpy(dst.data() + done, out_.data() + out_pos_, k);
  out_pos_ += k;
  done += k;
  // The padded form's zeros past what was emitted.
  if (done < n) std::memset(dst.data() + done, 0, n - done);
  given_ += n;

  if (ended_ && n == ready) {
    *this = encoder();
    return n;
  }
  // All that is left is zeros: kept as one count.
  if (n == ready) fold_zeros();
  if (out_pos_ == out_.size()) {
    out_.clear();
    out_pos_ = 0;
  }
  return n;
}

QUILLMARSH_EXPORT std::vector<std::uint8_t> encoder::finish(stream_end end) {
  this->end(end);
  std::vector<std::uint8_t> stream;
  if (!ended_) return stream;  // an empty stream, and the encoder has started over
  if (given_ == 0 && run_count_ == 0 && out_pos_ == 0) {
    // The whole stream, made without take(), is in out_ already.
    while (!out_.empty() && out_.back() == 0) out_.pop_back();
    if (padded_) out_.resize(static_cast<std::size_t>(reads_), 0);
    stream = std::move(out_);
  } else {
    stream.resize(stream_bytes(available()));
    take(stream);
  }
  *this = encoder();
  return stream;
}

QUILLMARSH_EXPORT std::vector<std::uint8_t> compress(std::span<const std::uint8_t> src,
                                                     stream_end end) {
  if (src.size() > static_cast<std::size_t>(max_count))
    throw std::length_error("quillmarsh::compress: input longer than 2147483647 bytes");
  encoder enc;
  // Capacity that is never written costs no memory, so leave room for
  // incompressible input rather than grow and copy. Only a hint: where the
  // address space has no room for that much (32-bit hosts), the stream grows
  // as it needs.
  try {
    enc.reserve(src.size() + src.size() / 16 + 64);
  } catch (const std::exception&) {
  }
  enc.encode(src);
  return enc.finish(end);
}

}  // namespace quillmarsh
