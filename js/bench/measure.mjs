// Throughput of the package on the native benchmark's data, the same in
// Node and in a browser: decompress, check and compress of 8 MiB of tiles,
// text and random bytes, the median of several runs, in MiB/s.
const SIZE = 8 << 20;
// The native benchmark's kinds and seeds.
const kinds = [['tiles', 0, 1], ['text', 1, 2], ['random', 2, 3]];

async function generator(url) {
  const create = (await import(url)).default;
  if (typeof process === 'object' && process.versions?.node) {
    const { readFile } = await import('node:fs/promises');
    return create({ wasmBinary: await readFile(new URL(url.replace(/\.js$/, '.wasm'))) });
  }
  return create();
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[sorted.length >> 1];
}

function time(runs, call) {
  call();  // warm-up
  const times = [];
  for (let i = 0; i < runs; ++i) {
    const start = performance.now();
    call();
    times.push(performance.now() - start);
  }
  return SIZE / (1 << 20) / (median(times) / 1000);
}

export async function measure(packageUrl, datagenUrl, runs = 5) {
  const q = await import(packageUrl);
  const gen = await generator(datagenUrl);
  const ptr = gen._malloc(SIZE);
  const results = {};
  for (const [name, kind, seed] of kinds) {
    if (gen._datagen_fill(kind, SIZE, seed, ptr) !== 0) throw new Error(`no data of kind ${name}`);
    const data = gen.HEAPU8.slice(ptr, ptr + SIZE);
    const stream = q.compress(data);
    if (!q.check(stream, data).ok) throw new Error(`${name}: the round trip fails`);
    results[name] = {
      decompress: time(runs, () => q.decompress(stream, SIZE)),
      check: time(runs, () => q.check(stream, data)),
      compress: time(runs, () => q.compress(data)),
    };
  }
  gen._free(ptr);
  return results;
}
