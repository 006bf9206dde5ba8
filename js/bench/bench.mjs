// Throughput of the package in Node and in headless Chromium, side by side
// with the native library in the same run:
//   node js/bench/bench.mjs WASM_BUILD [--native BENCH_PROGRAM] [--runs N]
// WASM_BUILD is the wasm preset's build (build/wasm); BENCH_PROGRAM the
// native benchmark (build/bench/bin/quillmarsh-bench), run on the same data.
// Prints MiB/s for 8 MiB of each kind, and the ratios to native.
import { execFileSync } from 'node:child_process';
import { pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';

import { findChromium, launch, serve } from '../tools/browser.mjs';
import { measure } from './measure.mjs';

const { values, positionals } = parseArgs({
  allowPositionals: true,
  options: { native: { type: 'string' }, runs: { type: 'string', default: '5' } },
});
const [build] = positionals;
if (!build) {
  console.error('usage: node bench.mjs WASM_BUILD [--native BENCH_PROGRAM] [--runs N]');
  process.exit(2);
}
const runs = Number(values.runs);
const results = {};

if (values.native) {
  const out = execFileSync(values.native, [
    '--benchmark_filter=^(decompress|check|compress)/[012]$', `--benchmark_repetitions=${runs}`,
    '--benchmark_report_aggregates_only=true', '--benchmark_format=json',
  ], { encoding: 'utf8', maxBuffer: 1 << 24, stdio: ['ignore', 'pipe', 'inherit'] });
  const names = ['tiles', 'text', 'random'];
  results.native = {};
  for (const b of JSON.parse(out).benchmarks) {
    const m = /^(decompress|check|compress)\/([012])_median$/.exec(b.name);
    if (!m) continue;
    (results.native[names[m[2]]] ??= {})[m[1]] = b.bytes_per_second / (1 << 20);
  }
}

const root = pathToFileURL(`${build}/`);
results.node = await measure(new URL('js/package/index.js', root).href, new URL('js/bench/datagen.js', root).href, runs);

const chromium = findChromium();
if (chromium) {
  const server = await serve(build);
  const browser = await launch(chromium);
  try {
    const page = await browser.page();
    await page.open(`${server.origin}/js/bench/index.html`);
    results.chromium = await page.evaluate(
      `import('/js/bench/measure.mjs').then((m) => m.measure('/js/package/index.js', '/js/bench/datagen.js', ${runs}))`);
  } finally {
    await browser.close();
    server.close();
  }
} else {
  console.error('no chromium: Node alone');
}

const where = Object.keys(results);
console.log(`MiB/s, median of ${runs} runs of 8 MiB` + (results.native ? '; in brackets the ratio to native' : ''));
console.log(['', ...where].join('\t'));
for (const kind of ['tiles', 'text', 'random'])
  for (const call of ['decompress', 'check', 'compress']) {
    const cells = where.map((w) => {
      const v = results[w][kind][call];
      const ratio = results.native && w !== 'native' ? ` (${(v / results.native[kind][call]).toFixed(2)}x)` : '';
      return `${v.toFixed(1)}${ratio}`;
    });
    console.log([`${call} ${kind}`, ...cells].join('\t'));
  }
