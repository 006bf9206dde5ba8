// Throughput of the decoder and encoder against the plain bit-by-bit
// reference implementations, on three kinds of data:
//   tiles   planar tile pictures, highly compressible
//   text    prose, mildly compressible
//   random  incompressible bytes; decoding means decoding their stream, and
//   noise   decoding a stream of random bytes (output the model finds typical)
// "decisions" counts decoded or encoded bits per second; bytes per second are
// output bytes for decoding and input bytes for encoding.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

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
  };
  return classes[kind];
}

const char* const names[] = {"tiles", "text", "random", "noise"};

void report(benchmark::State& state, std::size_t n) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
  state.counters["decisions"] = benchmark::Counter(static_cast<double>(state.iterations() * n * 8),
                                                   benchmark::Counter::kIsRate);
  state.SetLabel(names[state.range(0)]);
}

void decompress(benchmark::State& state) {
  const data_class& c = get(static_cast<int>(state.range(0)));
  bytes out(c.data.size());
  for (auto _ : state) {
    quillmarsh::decompress(c.stream, out.data(), static_cast<std::int32_t>(out.size()));
    benchmark::DoNotOptimize(out.data());
  }
  if (out != c.data) state.SkipWithError("decoded bytes differ");
  report(state, out.size());
}

void reference_decompress(benchmark::State& state) {
  const data_class& c = get(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = quillmarsh::reference::decompress(c.stream, static_cast<std::int32_t>(c.data.size()));
    benchmark::DoNotOptimize(r.out.data());
  }
  report(state, c.data.size());
}

void compress(benchmark::State& state) {
  const data_class& c = get(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto s = quillmarsh::compress(c.data);
    benchmark::DoNotOptimize(s.data());
  }
  report(state, c.data.size());
}

void reference_compress(benchmark::State& state) {
  const data_class& c = get(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto s = quillmarsh::reference::compress(c.data);
    benchmark::DoNotOptimize(s.data());
  }
  report(state, c.data.size());
}

BENCHMARK(decompress)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(reference_decompress)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(compress)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(reference_compress)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
