/*
 * Checks stored pairs against this decoder on several threads and counts the outcomes. check_pairs
 * finds the pairs and lets its workers draw indices from a shared counter; each hands one pair to
 * check_pair and writes only that slot of the result, so the order found is kept. Counting waits
 * until the workers have joined.
 */
#include "pairs.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "pair_files.h"
#include "quillmarsh/decoder.h"

namespace quillmarsh::tester {
namespace {

// The reference is read and checked this many bytes at a time, as
// Quillmarsh reads it.
constexpr std::size_t piece = std::size_t{64} << 10;

}  // namespace

pair_outcome check_pair(const std::string& base) {
  pair_outcome r;
  r.base = base;
  // Returns a copy of `r`, so each failure can leave in one statement.
  auto unreadable = [&](std::string why) {
    r.how = pair_outcome::status::unreadable;
    r.error = std::move(why);
    return r;
  };
  std::string error;
  auto ref = prog::open_reference(base, error);
  if (!ref) return unreadable(error);
  const std::uint64_t size = ref->reported_size();
  const auto stream = prog::load_stream(base, static_cast<std::int32_t>(size), error);
  if (!stream) return unreadable(error);

  quillmarsh::checker check(stream->bytes());
  std::uint64_t fed = 0;
  // The callback returns false at the first wrong byte to stop reading.
  const prog::read_end end =
      ref->read_pieces(piece, size, [&](std::span<const std::uint8_t> expected) {
        if (check.check(expected)) {
          fed += expected.size();
          return true;
        }
        const check_result c = check.result();
        r.how = pair_outcome::status::mismatch;
        r.position = c.position;
        r.decoded = c.decoded;
        // `position` counts from the start of the output, `fed` the bytes of earlier pieces:
        // position 65540 after 65536 bytes is index 4 here.
        r.expected =
            expected[static_cast<std::size_t>(static_cast<std::uint64_t>(c.position) - fed)];
        return false;
      });
  // The first mismatch is the answer, whatever follows it.
  if (r.how == pair_outcome::status::mismatch) return r;
  if (end.error != 0 || end.got < size)
    return unreadable(base + ".uncompressed: " + prog::short_read(end.got, size, end.error));
  return r;
}

pairs_result check_pairs(const std::vector<std::string>& paths, unsigned jobs,
                         prog::progress& bar) {
  const prog::found_pairs found = prog::find_pairs(paths);
  pairs_result r;
  r.errors = found.errors;
  r.errors.insert(r.errors.end(), found.halves.begin(), found.halves.end());
  r.halves = found.halves.size();
  r.pairs.resize(found.bases.size());

  std::atomic<std::size_t> next{0}, done{0};
  std::mutex shown;
  auto work = [&] {
    for (std::size_t i; (i = next++) < found.bases.size();) {
      try {
        r.pairs[i] = check_pair(found.bases[i]);
      } catch (const std::bad_alloc&) {
        // An exception that left a thread would end the program, so lack of memory becomes this
        // pair's outcome.
        r.pairs[i].base = found.bases[i];
        r.pairs[i].how = pair_outcome::status::unreadable;
        r.pairs[i].error = found.bases[i] + ": not enough memory";
      }
      const std::size_t d = ++done;
      // progress does no locking itself.
      const std::lock_guard<std::mutex> lock(shown);
      bar.show("checked " + std::to_string(d) + " of " + std::to_string(found.bases.size()) +
               " pairs");
    }
  };
  const std::size_t threads = std::min<std::size_t>(jobs, found.bases.size());
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread works too.
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  bar.clear();

  for (const auto& p : r.pairs) {
    r.passed += p.how == pair_outcome::status::passed;
    r.mismatched += p.how == pair_outcome::status::mismatch;
    r.unreadable += p.how == pair_outcome::status::unreadable;
  }
  return r;
}

}  // namespace quillmarsh::tester
