// Decoding and checking a stream that arrives in pieces.
//
// The decoder's loops read the stream from one buffer and take positions past
// its end as 0, so they are run on a window of the stream: the caller's piece
// itself while the decoder needs nothing from before it, and otherwise the
// few bytes kept from earlier pieces, topped up from the new one. Output is
// kept only where it is determined: after a byte the code value reaches
// stream bit consumed + 7, so the byte is determined when that bit has
// arrived. A byte takes at most 56 bits, so while more than that lie beyond
// the code value whole runs are decoded at once; closer to the end of what
// has arrived a few bytes are decoded aside and kept only if they turn out
// to be determined.

#include <algorithm>
#include <cassert>
#include <cstring>

#include "export.h"
#include "model.h"
#include "quillmarsh/decoder.h"

namespace quillmarsh {
namespace {

using detail::stream_window;

constexpr std::uint64_t most_bits_per_byte = 8 * detail::max_doublings;

// The stream position of the byte that holds the code value's first bit,
// the first byte kept. The decoder reads nothing before the bit past the
// code value, but its window starts no later than this byte, so that the
// stream bits it counts from the window's start are never fewer than none.
std::uint64_t first_kept(const stream_window& w) {
  return w.consumed() / 8;
}

// How many bits of the window the code value reaches: the byte decoded last
// is determined once they have all arrived.
std::uint64_t reach(const stream_window& w) {
  return w.consumed() - 8 * w.base_ + 8;
}

// Drops the held bytes the decoder no longer needs.
void compact(stream_window& w) {
  const std::uint64_t first = first_kept(w);
  if (first <= w.held_base_) return;
  const auto drop =
      static_cast<std::size_t>(std::min<std::uint64_t>(first - w.held_base_, w.held_size_));
  std::memmove(w.held_, w.held_ + drop, w.held_size_ - drop);
  w.held_size_ -= drop;
  w.held_base_ += drop;
}

// Produces output bytes done .. want-1 from the `size` stream bytes the
// decoder points at, as far as they determine them (all of them once the
// stream has ended). bulk(done, k) produces k determined bytes straight from
// the decoder; commit(done, bytes, k) takes k determined bytes decoded aside.
// Either returns false to stop, which sets `stopped`.
template <typename Bulk, typename Commit>
void produce(stream_window& w, std::size_t size, std::size_t& done, std::size_t want, bool& stopped,
             Bulk& bulk, Commit& commit) {
  const std::uint64_t bits = 8 * std::uint64_t{size};
  // Decoding aside starts with one byte and doubles while the bytes turn out
  // determined; after one that is not, it only halves.
  std::size_t trial = 1;
  bool overshot = false;
  while (done < want && !stopped) {
    const std::size_t left = want - done;
    if (w.ended_) {
      stopped = !bulk(done, left);
      done += left;
      return;
    }
    const std::uint64_t reached = reach(w);
    if (reached > bits) return;
    if (const std::uint64_t safe = (bits - reached) / most_bits_per_byte; safe > 0) {
      const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(safe, left));
      stopped = !bulk(done, k);
      done += k;
      continue;
    }
    trial = std::min(trial, left);
    const decoder before = w.dec_;
    std::uint8_t aside[detail::block_size];
    w.dec_.decode(aside, trial);
    if (reach(w) <= bits) {
      stopped = !commit(done, aside, trial);
      done += trial;
      if (!overshot) trial = std::min(2 * trial, detail::block_size);
      continue;
    }
    w.dec_ = before;
    if (trial == 1) return;
    trial /= 2;
    overshot = true;
  }
}

// One call: takes stream bytes from `in` and produces output bytes 0 .. want-1
// as far as the stream so far determines them.
template <typename Bulk, typename Commit>
stream_progress run(stream_window& w, std::span<const std::uint8_t> in, std::size_t want,
                    bool& stopped, Bulk&& bulk, Commit&& commit) {
  if (w.ended_) in = {};
  if (w.fed_ == 0 && !in.empty()) w.start(in[0]);
  const std::uint64_t in_at = w.fed_;  // stream position of in[0]
  std::size_t taken = 0, done = 0;

  // While the decoder needs bytes from before `in`, it reads the held ones,
  // topped up from `in`. Each round leaves its code value at most 8 bytes
  // from the end of what it read, so at most three rounds pass before that
  // lies in `in`.
  for (;;) {
    compact(w);
    const std::size_t n = std::min(stream_window::hold - w.held_size_, in.size() - taken);
    if (n > 0) std::memcpy(w.held_ + w.held_size_, in.data() + taken, n);
    w.held_size_ += n;
    taken += n;
    w.fed_ += n;
    w.point_at(w.held_, w.held_size_, w.held_base_);
    produce(w, w.held_size_, done, want, stopped, bulk, commit);
    if (stopped || done == want || taken == in.size()) {
      compact(w);
      return {taken, done};
    }
    if (first_kept(w) >= in_at) break;
  }

  // Then straight from `in`, keeping what the decoder still needs of it.
  w.point_at(in.data(), in.size(), in_at);
  produce(w, in.size(), done, want, stopped, bulk, commit);
  const auto first =
      static_cast<std::size_t>(std::min<std::uint64_t>(first_kept(w) - in_at, in.size()));
  const std::size_t keep = std::min(in.size() - first, stream_window::hold);
  if (keep > 0) std::memcpy(w.held_, in.data() + first, keep);
  w.held_base_ = in_at + first;
  w.held_size_ = keep;
  taken = std::max(taken, first + keep);
  w.fed_ = in_at + taken;
  w.point_at(w.held_, w.held_size_, w.held_base_);
  return {taken, done};
}

}  // namespace

QUILLMARSH_EXPORT stream_decoder::stream_decoder(std::int32_t count) noexcept
    : count_(std::max(count, 0)), left_(count_) {}

QUILLMARSH_EXPORT stream_progress stream_decoder::decode(std::span<const std::uint8_t> in,
                                                         std::span<std::uint8_t> out) noexcept {
  const auto want = static_cast<std::size_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(left_), out.size()));
  std::uint8_t* const dst = out.data();
  bool stopped = false;
  stream_progress p = run(
      w_, in, want, stopped,
      [&](std::size_t done, std::size_t k) {
        w_.dec_.decode(dst + done, k);
        return true;
      },
      [&](std::size_t done, const std::uint8_t* bytes, std::size_t k) {
        std::memcpy(dst + done, bytes, k);
        return true;
      });
  left_ -= static_cast<std::int64_t>(p.out);
  // Stream bytes after the ones the output needs are ignored.
  if (left_ == 0 && !w_.ended_) p.in = in.size();
  return p;
}

QUILLMARSH_EXPORT stream_progress stream_checker::check(
    std::span<const std::uint8_t> stream, std::span<const std::uint8_t> expected) noexcept {
  if (differs_) return {stream.size(), expected.size()};
  const std::uint8_t* const want = expected.data();
  const auto differ_at = [this](std::size_t at, std::uint8_t byte) {
    differs_ = true;
    position_ += static_cast<std::int64_t>(at);
    decoded_ = byte;
    return false;
  };
  bool stopped = false;
  const stream_progress p = run(
      w_, stream, expected.size(), stopped,
      [&](std::size_t done, std::size_t k) {
        std::uint8_t byte = 0;
        const std::size_t agree = w_.check(want + done, k, byte);
        return agree == k || differ_at(done + agree, byte);
      },
      [&](std::size_t done, const std::uint8_t* bytes, std::size_t k) {
        const std::size_t agree =
            static_cast<std::size_t>(std::mismatch(bytes, bytes + k, want + done).first - bytes);
        return agree == k || differ_at(done + agree, bytes[agree]);
      });
  if (differs_) return {stream.size(), expected.size()};
  position_ += static_cast<std::int64_t>(p.out);
  return p;
}

}  // namespace quillmarsh
