// Throughput of the decoder, the checker and the encoder against the plain
// bit-by-bit reference implementations, on these kinds of data:
//   tiles     planar tile pictures, highly compressible
//   text      prose, mildly compressible
//   random    incompressible bytes; decoding means decoding their stream
//   noise     decoding a stream of random bytes (output the model finds typical)
//   zeros     a run of zero bytes, the best-predicted data there is
//   binaries  this machine's shared libraries (skipped where it has none)
// "decisions" counts decoded, checked or encoded bits per second and
// "cycles" the processor's cycles for each (x86-64 only); bytes per second
// are output bytes for decoding and checking, input bytes for encoding.
// `check` is the comparison of a stream with the bytes it should decode to,
// beside `decompress_compare`, which does the same by decoding and comparing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "binaries.h"
#include "datagen.h"
#include "quillmarsh/decoder.h"
#include "quillmarsh/encoder.h"
#include "reference_decoder.h"
#include "reference_encoder.h"

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr std::size_t size = 8 << 20;

struct data_class {
  bytes data;    // what the encoder encodes and the decoder must produce
  bytes stream;  // what the decoder decodes
};

const data_class& get(int kind) {
  static const data_class classes[] = {
      [] {
        bytes d = quillmarsh::datagen::tiles(size, 1);
        return data_class{d, quillmarsh::compress(d)};
      }(),
      [] {
        bytes d = quillmarsh::datagen::text(size, 2);
        return data_class{d, quillmarsh::compress(d)};
      }(),
      [] {
        bytes d = quillmarsh::datagen::random_bytes(size, 3);
        return data_class{d, quillmarsh::compress(d)};
      }(),
      [] {
        bytes s = quillmarsh::datagen::random_bytes(size, 4);
        return data_class{quillmarsh::decompress(s, size), s};
      }(),
      [] {
        bytes d(size, 0);
        return data_class{d, quillmarsh::compress(d)};
      }(),
      [] {
        bytes d = quillmarsh::bench::binaries(size);
        return data_class{d, quillmarsh::compress(d)};
      }(),
  };
  return classes[kind];
}

const char* const names[] = {"tiles", "text", "random", "noise", "zeros", "binaries"};

// The kinds, by their numbers above, that each benchmark runs on.
void all_kinds(benchmark::internal::Benchmark* b) {
  for (int kind : {0, 1, 2, 3, 4, 5}) b->Arg(kind);
}
void encoded_kinds(benchmark::internal::Benchmark* b) {
  for (int kind : {0, 1, 2, 4, 5}) b->Arg(kind);
}

const data_class* usable(benchmark::State& state) {
  const data_class& c = get(static_cast<int>(state.range(0)));
  if (c.data.empty()) {
    state.SkipWithError("no such data on this machine");
    return nullptr;
  }
  return &c;
}

// The processor's clock in Hz, from a chain of dependent additions (one a
// cycle whatever else runs beside it on a shared core), measured once; 0
// where there is no such chain to time.
double clock_hz() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static const double hz = [] {
    constexpr long adds = 100'000'000;
    long n = adds;
    std::uint64_t x = 0;
    const auto t0 = std::chrono::steady_clock::now();
    __asm__ volatile(
        "1: add $1, %[x]\n\tadd $1, %[x]\n\tadd $1, %[x]\n\tadd $1, %[x]\n\t"
        "sub $4, %[n]\n\tjnz 1b"
        : [n] "+r"(n), [x] "+r"(x)
        :
        : "cc");
    return adds / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }();
  return hz;
#else
  return 0;
#endif
}

// The time from its construction on, which each benchmark starts just
// before its loop and reads through report() straight after it, before the
// result is checked: Google Benchmark shows an inverted rate as seconds.
struct loop_timer {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

void report(benchmark::State& state, std::size_t n, const loop_timer& timer) {
  const double seconds = timer.seconds();
  const auto decisions = static_cast<double>(state.iterations() * n * 8);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
  state.counters["decisions"] = benchmark::Counter(decisions, benchmark::Counter::kIsRate);
  if (const double hz = clock_hz(); hz > 0) state.counters["cycles"] = seconds * hz / decisions;
  state.SetLabel(names[state.range(0)]);
}

void decompress(benchmark::State& state) {
  const data_class* c = usable(state);
  if (!c) return;
  bytes out(c->data.size());
  const loop_timer timer;
  for (auto _ : state) {
    quillmarsh::decompress(c->stream, out.data(), static_cast<std::int32_t>(out.size()));
    benchmark::DoNotOptimize(out.data());
  }
  report(state, out.size(), timer);
  if (out != c->data) state.SkipWithError("decoded bytes differ");
}

void decompress_compare(benchmark::State& state) {
  const data_class* c = usable(state);
  if (!c) return;
  bytes out(c->data.size());
  bool same = true;
  const loop_timer timer;
  for (auto _ : state) {
    quillmarsh::decompress(c->stream, out.data(), static_cast<std::int32_t>(out.size()));
    same = std::memcmp(out.data(), c->data.data(), out.size()) == 0;
    benchmark::DoNotOptimize(same);
  }
  report(state, out.size(), timer);
  if (!same) state.SkipWithError("decoded bytes differ");
}

void check(benchmark::State& state) {
  const data_class* c = usable(state);
  if (!c) return;
  quillmarsh::check_result r{};
  const loop_timer timer;
  for (auto _ : state) {
    r = quillmarsh::check(c->stream, c->data);
    benchmark::DoNotOptimize(r);
  }
  report(state, c->data.size(), timer);
  if (!r.agrees) state.SkipWithError("the check found a difference");
}

void reference_decompress(benchmark::State& state) {
  const data_class* c = usable(state);
  if (!c) return;
  const loop_timer timer;
  for (auto _ : state) {
    auto r =
        quillmarsh::reference::decompress(c->stream, static_cast<std::int32_t>(c->data.size()));
    benchmark::DoNotOptimize(r.out.data());
  }
  report(state, c->data.size(), timer);
}

void compress(benchmark::State& state) {
  const data_class* c = usable(state);
  if (!c) return;
  const loop_timer timer;
  for (auto _ : state) {
    auto s = quillmarsh::compress(c->data);
    benchmark::DoNotOptimize(s.data());
  }
  report(state, c->data.size(), timer);
}

void reference_compress(benchmark::State& state) {
  const data_class* c = usable(state);
  if (!c) return;
  const loop_timer timer;
  for (auto _ : state) {
    auto s = quillmarsh::reference::compress(c->data);
    benchmark::DoNotOptimize(s.data());
  }
  report(state, c->data.size(), timer);
}

BENCHMARK(decompress)->Apply(all_kinds)->Unit(benchmark::kMillisecond);
BENCHMARK(decompress_compare)->Apply(all_kinds)->Unit(benchmark::kMillisecond);
BENCHMARK(check)->Apply(all_kinds)->Unit(benchmark::kMillisecond);
BENCHMARK(reference_decompress)->Apply(all_kinds)->Unit(benchmark::kMillisecond);
BENCHMARK(compress)->Apply(encoded_kinds)->Unit(benchmark::kMillisecond);
BENCHMARK(reference_compress)->Apply(encoded_kinds)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
