#include "shrink.h"

#include <algorithm>
#include <chrono>

#include "quillmarsh/decoder.h"

namespace quillmarsh::tester {
namespace {

using clock = std::chrono::steady_clock;

class shrinker {
 public:
  shrinker(subject& s, const shrink_budget& budget, const std::function<void(const shrunk&)>& each)
      : s_(s), encoder_(s.is_encoder()), budget_(budget), each_(each), start_(clock::now()) {}

  shrunk run(bytes data, std::int32_t count, verdict v) {
    cur_.data = std::move(data);
    cur_.count = encoder_ ? static_cast<std::int32_t>(cur_.data.size()) : count;
    cur_.v = std::move(v);
    recut();
    if (by_count()) lower_count();
    const bool hang = cur_.v.kind == failure::hang;
    for (bool progress = true; progress && !spent();) {
      progress = drop_from_end();
      // Each try that still hangs costs a whole time limit.
      if (hang) break;
      progress |= drop_chunks(false);
      progress |= drop_chunks(true);
      progress |= lower_bytes();
      if (by_count()) progress |= lower_count();
    }
    return cur_;
  }

 private:
  // Failures the count is cut for by halves: those without a first wrong
  // byte to cut it at, and a wrong size, which any count may show.
  bool by_count() const {
    return !encoder_ && (cur_.v.first_wrong < 0 || cur_.v.kind == failure::wrong_size);
  }

  bool spent() const {
    return cur_.tries >= budget_.tries ||
           std::chrono::duration<double>(clock::now() - start_).count() >= budget_.seconds;
  }

  // Smaller count first, then a shorter stream, then lower bytes.
  bool plainer(const bytes& data, std::int32_t count) const {
    if (count != cur_.count) return count < cur_.count;
    if (data.size() != cur_.data.size()) return data.size() < cur_.data.size();
    return data < cur_.data;
  }

  // Tries a candidate and keeps it if the subject still fails it the same way.
  bool attempt(bytes data, std::int32_t count) {
    if (encoder_) count = static_cast<std::int32_t>(data.size());
    if (!plainer(data, count)) return false;
    if (spent()) {
      cur_.budget_spent = true;
      return false;
    }
    const bytes expected = encoder_ ? data : decompress(data, count);
    verdict v = s_.check(data, count, expected);
    ++cur_.tries;
    const bool same = v.kind == cur_.v.kind;
    if (same) {
      cur_.data = std::move(data);
      cur_.count = count;
      cur_.v = std::move(v);
    }
    if (each_) each_(cur_);
    if (same) recut();
    return same;
  }

  // The stream without what decoding `count` bytes never reads, and without
  // the zero bytes it ends with (positions past the end read as zero).
  bytes trimmed(const bytes& data, std::int32_t count) const {
    if (encoder_) return bytes(data.begin(), data.begin() + count);
    auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(data.size()),
                                                             decompress_bytes_read(data, count)));
    while (n > 0 && data[n - 1] == 0) --n;
    return bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
  }

  void recut() {
    const std::int64_t wrong = cur_.v.first_wrong;
    if (wrong >= 0 && wrong + 1 < cur_.count) {
      const auto count = static_cast<std::int32_t>(wrong + 1);
      if (attempt(trimmed(cur_.data, count), count)) return;
    }
    if (!encoder_) {
      bytes t = trimmed(cur_.data, cur_.count);
      if (t.size() < cur_.data.size()) attempt(std::move(t), cur_.count);
    }
  }

  // For failures without a first wrong byte: as few bytes as still fail.
  bool lower_count() {
    bool progress = false;
    // Down to a count of 0: a step of at least 1 while there is a byte left.
    auto half = [](std::int32_t c) { return c > 0 ? std::max(c / 2, 1) : 0; };
    for (std::int32_t step = half(cur_.count); step >= 1 && !spent();) {
      const std::int32_t count = cur_.count - step;
      if (count >= 0 && attempt(trimmed(cur_.data, count), count)) {
        progress = true;
        step = std::min(step, half(cur_.count));
      } else {
        step /= 2;
      }
    }
    return progress;
  }

  bool drop_from_end() {
    bool progress = false;
    for (std::size_t chunk = std::max<std::size_t>(1, cur_.data.size() / 2);
         chunk >= 1 && !cur_.data.empty() && !spent();) {
      const std::size_t keep = cur_.data.size() - std::min(chunk, cur_.data.size());
      if (attempt(bytes(cur_.data.begin(), cur_.data.begin() + static_cast<std::ptrdiff_t>(keep)),
                  cur_.count)) {
        progress = true;
        chunk = std::min(chunk, std::max<std::size_t>(1, cur_.data.size() / 2));
      } else if (chunk == 1) {
        break;
      } else {
        chunk /= 2;
      }
    }
    return progress;
  }

  // Removes (or, with `zero`, clears) chunks of halving size, from the end
  // backwards.
  bool drop_chunks(bool zero) {
    bool progress = false;
    for (std::size_t chunk = std::max<std::size_t>(1, cur_.data.size() / 2); !spent(); chunk /= 2) {
      for (std::size_t at = cur_.data.size(); at > 0 && !spent();) {
        at = at > chunk ? at - chunk : 0;
        const std::size_t end = std::min(at + chunk, cur_.data.size());
        if (at >= end) continue;
        bytes d = cur_.data;
        if (zero) {
          if (std::all_of(d.begin() + static_cast<std::ptrdiff_t>(at),
                          d.begin() + static_cast<std::ptrdiff_t>(end),
                          [](std::uint8_t b) { return b == 0; }))
            continue;
          std::fill(d.begin() + static_cast<std::ptrdiff_t>(at),
                    d.begin() + static_cast<std::ptrdiff_t>(end), 0);
        } else {
          d.erase(d.begin() + static_cast<std::ptrdiff_t>(at),
                  d.begin() + static_cast<std::ptrdiff_t>(end));
        }
        progress |= attempt(std::move(d), cur_.count);
      }
      if (chunk <= 1) break;
    }
    return progress;
  }

  bool lower_bytes() {
    bool progress = false;
    for (std::size_t i = 0; i < cur_.data.size() && !spent(); ++i) {
      for (bool lowered = true; lowered && i < cur_.data.size() && cur_.data[i] != 0;) {
        lowered = false;
        const unsigned b = cur_.data[i];
        for (unsigned to : {0u, b / 2, b - 1}) {
          if (to >= b || i >= cur_.data.size() || cur_.data[i] != b) continue;
          bytes d = cur_.data;
          d[i] = static_cast<std::uint8_t>(to);
          if (attempt(std::move(d), cur_.count)) {
            lowered = progress = true;
            break;
          }
        }
      }
    }
    return progress;
  }

  subject& s_;
  const bool encoder_;
  const shrink_budget& budget_;
  const std::function<void(const shrunk&)>& each_;
  const clock::time_point start_;
  shrunk cur_;
};

}  // namespace

shrunk shrink(subject& s, bytes data, std::int32_t count, verdict v, const shrink_budget& budget,
              const std::function<void(const shrunk&)>& each) {
  const bool hang = v.kind == failure::hang;
  const double timeout = s.timeout();
  if (hang) s.set_timeout(std::min(timeout, budget.hang_timeout));
  shrinker k(s, budget, each);
  shrunk best;
  try {
    best = k.run(data, count, v);
  } catch (...) {
    s.set_timeout(timeout);
    throw;
  }
  if (!hang) return best;
  s.set_timeout(timeout);
  if (best.tries == 0) return best;
  // What hung within the shorter limit must hang within the real one too.
  const bytes expected = s.is_encoder() ? best.data : decompress(best.data, best.count);
  verdict again = s.check(best.data, best.count, expected);
  ++best.tries;
  if (again.kind == failure::hang) {
    best.v = std::move(again);
    return best;
  }
  shrunk original;
  original.data = std::move(data);
  original.count = count;
  original.v = std::move(v);
  original.tries = best.tries;
  return original;
}

}  // namespace quillmarsh::tester
