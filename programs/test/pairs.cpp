/*
 * Checks pairs by decoding each stream and comparing the result with its reference file one piece
 * at a time, so the full output is never held in memory. check_pairs spreads the pairs over
 * threads that share only the counters, the progress display and a result list with one slot per
 * pair. It counts the outcomes once all threads have finished. A pair that cannot be read becomes
 * an outcome of its own and does not end the run.
 */
#include "pairs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "files.h"
#include "pair_files.h"
#include "progress.h"
#include "quillmarsh/decoder.h"

namespace quillmarsh::tester {
namespace {

constexpr std::size_t piece = std::size_t{64} << 10;

}  // namespace

pair_outcome check_pair(const std::string& base) {
  pair_outcome r;
  r.base = base;
  auto unreadable = [&](std::string why) {
    r.how = pair_outcome::status::unreadable;
    r.error = std::move(why);
    return r;
  };
  const std::string ref_path = base + ".uncompressed";
  // Opened before the stream because its size decides both how much is decoded and how much of the
  // stream is read.
  prog::opened_file ref = prog::open_regular_file(ref_path);
  if (ref.status != prog::open_status::ok)
    return unreadable(ref_path + ": " +
                      (ref.status == prog::open_status::not_regular ? "not a regular file"
                                                                    : std::strerror(ref.error)));
  if (ref.size > max_count)
    return unreadable(ref_path + ": more than " + std::to_string(max_count) + " bytes");

  std::int64_t stream_size = 0;
  std::string error;
  // Nothing after the positions the decoder can read matters.
  const auto stream = read_regular(base + ".compressed", read_bound(ref.size), stream_size, error);
  if (!stream) return unreadable(error);

  decoder dec(*stream);
  // Small files get small buffers; an empty one gets none and skips the loop.
  std::vector<std::uint8_t> want(std::min(piece, static_cast<std::size_t>(ref.size)));
  std::vector<std::uint8_t> got(want.size());
  // The decoder carries its position from call to call, so the pieces must be taken in order. A
  // file of 150000 bytes takes 65536, 65536 and then 18928.
  for (std::int64_t done = 0; done < ref.size;) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(piece, ref.size - done));
    int err = 0;
    const std::size_t read = prog::read_full(ref.fd.get(), want.data(), n, err);
    if (read != n)
      return unreadable(ref_path + ": read only " +
                        std::to_string(done + static_cast<std::int64_t>(read)) + " of " +
                        std::to_string(ref.size) + " bytes" +
                        (err ? std::string(": ") + std::strerror(err) : ""));
    dec.decode(got.data(), n);
    // Compares only the first n bytes: after a shorter last piece the buffers still hold bytes of
    // the one before.
    const auto at = static_cast<std::size_t>(
        std::mismatch(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n), want.begin())
            .first -
        got.begin());
    if (at < n) {
      r.how = pair_outcome::status::mismatch;
      // Counted from the start of the output: index 10 in the second piece is 65546.
      r.position = done + static_cast<std::int64_t>(at);
      r.decoded = got[at];
      r.expected = want[at];
      return r;
    }
    done += static_cast<std::int64_t>(n);
  }
  return r;
}

pairs_result check_pairs(const std::vector<std::string>& paths, unsigned jobs, progress& bar) {
  const found_pairs found = find_pairs(paths);
  pairs_result r;
  r.errors = found.errors;
  // Sized before the threads start, so each writes its own element without a lock and the results
  // keep the order of the bases.
  r.pairs.resize(found.bases.size());

  std::atomic<std::size_t> next{0}, done{0};
  std::mutex shown;
  auto work = [&] {
    // The atomic increment gives each index to exactly one thread.
    for (std::size_t i; (i = next++) < found.bases.size();) {
      try {
        r.pairs[i] = check_pair(found.bases[i]);
      } catch (const std::bad_alloc&) {
        r.pairs[i].base = found.bases[i];
        r.pairs[i].how = pair_outcome::status::unreadable;
        r.pairs[i].error = found.bases[i] + ": not enough memory";
      }
      const std::size_t d = ++done;
      const std::lock_guard<std::mutex> lock(shown);
      bar.show("checked " + std::to_string(d) + " of " + std::to_string(found.bases.size()) +
               " pairs");
    }
  };
  const std::size_t threads = std::min<std::size_t>(jobs, found.bases.size());
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread works as well: 4 jobs and 3 pairs start two threads.
  // With jobs 0 or 1 everything runs here.
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  // The threads use this function's locals by reference, so they must end before the bar is
  // cleared and the results are counted.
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
