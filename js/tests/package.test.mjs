// The package's functions in Node, as a user calls them, against the
// decoding rules' reference rows and the native library's own streams.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Worker } from 'node:worker_threads';

import { examplePair, fromBuild, hex, moduleUrl, randomBytes, toHex } from './support.mjs';

const q = await import(moduleUrl(fromBuild('QUILLMARSH_JS_PACKAGE')));

// The rules' reference results, and how many stream positions each reads.
const reference = [
  ['12 34 56 78 9A', 8, '0E EF E5 11 0B FE E5 11', 6],
  ['FF FF FF FF FF FF FF FF', 8, 'FF 77 CC CC 55 DD 24 EC', 11],
  ['00 00', 8, '00 00 00 00 00 00 00 00', 4],
  ['80 01', 8, '64 F2 9E 59 61 33 0B 59', 8],
  ['A5', 4, '7F 65 05 0F', 5],
  ['FF'.repeat(40), 8, 'FF 77 CC CC 55 DD 00 00', null],
  ['', 1, '00', 3],
  ['12 34', 0, '', 2],
];

test('decompress, decompressBytesRead and check give the reference results', () => {
  for (const [stream, count, output, read] of reference) {
    const src = hex(stream);
    assert.equal(toHex(q.decompress(src, count)), output, stream);
    if (read !== null) assert.equal(q.decompressBytesRead(src, count), read, stream);
    assert.ok(q.decompressBytesRead(src, count) <= q.readBound(count), stream);
    assert.deepEqual(q.check(src, hex(output)), { ok: true, position: count, byte: null }, stream);
  }
  assert.deepEqual([0, 1, 8, q.MAX_COUNT].map(q.readBound), [2, 9, 58, 2 + 7 * q.MAX_COUNT]);
});

test('compress makes the native encoder\'s streams, and they decode back', () => {
  // These shipped examples were made by the native encoder.
  for (const name of ['marsh', 'text']) {
    const { stream, data } = examplePair(name);
    assert.equal(toHex(q.compress(data)), toHex(stream), name);
    assert.deepEqual(q.decompress(stream, data.length), data, name);
  }
});

test('round trips in both stream forms, across the pieces calls are made in', () => {
  const tiles = new Uint8Array(2_500_000).map((_, i) => ((i >> 4) & 0x3c) ^ (i & 1 ? 0xff : 0));
  const cases = {
    empty: new Uint8Array(0),
    one: Uint8Array.of(0xa5),
    zeros: new Uint8Array(70_000),
    random: randomBytes(1_200_000, 7),
    tiles,
  };
  for (const [name, data] of Object.entries(cases)) {
    const trimmed = q.compress(data);
    const padded = q.compress(data, { padded: true });
    assert.equal(padded.length, q.decompressBytesRead(trimmed, data.length), name);
    assert.ok(trimmed.length <= padded.length, name);
    assert.deepEqual(padded.subarray(0, trimmed.length), trimmed, name);
    assert.ok(padded.subarray(trimmed.length).every((b) => b === 0), name);
    assert.deepEqual(q.decompress(trimmed, data.length), data, name);
    assert.deepEqual(q.check(padded, data), { ok: true, position: data.length, byte: null }, name);
  }
  assert.equal(q.compress(new Uint8Array(5000)).length, 0, 'all-zero data gives an empty stream');
});

test('check finds the first byte that differs and what decoding makes there', () => {
  const data = randomBytes(3_000_000, 11);
  const stream = q.compress(data);
  const decoded = q.decompress(stream, data.length);
  for (const position of [0, 1, 1_048_575, 1_048_576, data.length - 1]) {
    const wrong = data.slice();
    wrong[position] ^= 0x10;
    assert.deepEqual(q.check(stream, wrong), { ok: false, position, byte: decoded[position] }, `${position}`);
  }
  // Expected bytes past what a short stream holds meet its zero positions.
  const short = stream.subarray(0, 100);
  const fromShort = q.decompress(short, 1000);
  const r = q.check(short, data.subarray(0, 1000));
  assert.equal(r.ok, false);
  assert.equal(r.byte, fromShort[r.position]);
  assert.deepEqual(fromShort.subarray(0, r.position), data.subarray(0, r.position));
  assert.deepEqual(q.check(stream, new Uint8Array(0)), { ok: true, position: 0, byte: null });
});

test('bytes come as any view of memory, at its offset, and results are the caller\'s', () => {
  const { stream, data } = examplePair('text');
  const inside = new Uint8Array(stream.length + 16).fill(0xee);
  inside.set(stream, 7);
  const forms = [
    Buffer.from(stream),
    new DataView(inside.buffer, 7, stream.length),
    inside.subarray(7, 7 + stream.length),
    stream.slice().buffer,
  ];
  for (const form of forms) {
    assert.deepEqual(q.decompress(form, data.length), data, form.constructor.name);
    assert.equal(q.check(form, data).ok, true, form.constructor.name);
  }
  assert.deepEqual(q.compress(new Int16Array(data.buffer.slice(0))), stream);
  const out = q.decompress(stream, data.length);
  assert.equal(out.constructor, Uint8Array);
  assert.equal(out.byteOffset, 0);
  assert.equal(out.buffer.byteLength, data.length, 'a buffer of its own, not the module\'s memory');
});

test('bad arguments throw TypeError or RangeError with a clear message', () => {
  const bytes = Uint8Array.of(1, 2);
  const cases = [
    [() => q.decompress('123456789A', 8), TypeError, /decompress: stream must be a Uint8Array, not a string/],
    [() => q.decompress([0x12, 0x34], 8), TypeError, /not an Array/],
    [() => q.decompress(null, 8), TypeError, /not null/],
    [() => q.decompress(bytes, -1), RangeError, /size must be a whole number from 0 to 2147483647, not -1/],
    [() => q.decompress(bytes, 1.5), RangeError, /not 1\.5/],
    [() => q.decompress(bytes, NaN), RangeError, /not NaN/],
    [() => q.decompress(bytes, 2 ** 31), RangeError, /not 2147483648/],
    [() => q.decompress(bytes, '8'), TypeError, /size must be a number, not a string/],
    [() => q.decompress(bytes), TypeError, /size must be a number, not undefined$/],
    [() => q.decompressBytesRead(bytes, -2), RangeError, /decompressBytesRead: size/],
    [() => q.readBound(-1), RangeError, /readBound: size/],
    [() => q.compress('text'), TypeError, /compress: data must be a Uint8Array, not a string/],
    [() => q.compress(bytes, true), TypeError, /options must be an object/],
    [() => q.compress(bytes, { padded: 'yes' }), TypeError, /options\.padded must be a boolean/],
    [() => q.check(bytes, 'AB'), TypeError, /check: expected must be a Uint8Array/],
    [() => q.check({}, bytes), TypeError, /check: stream must be a Uint8Array, not an Object$/],
    [() => q.compress(8), TypeError, /data must be a Uint8Array, not number 8$/],
  ];
  for (const [call, type, message] of cases) assert.throws(call, (e) => e instanceof type && message.test(e.message));
});

// The pieces of `bytes` as cut by `sizes`, a list of piece sizes used in turn.
function cut(bytes, sizes) {
  const out = [];
  for (let at = 0, i = 0; at < bytes.length; ++i) {
    const n = sizes[i % sizes.length];
    out.push(bytes.subarray(at, at + n));
    at += n;
  }
  return out;
}

function joined(pieces) {
  return Buffer.concat(pieces.map((p) => Buffer.from(p.buffer, p.byteOffset, p.length)));
}

// Ways to cut: whole, byte by byte (short inputs), seeded sizes from 1 to
// 5000, and pieces either side of the module's 1 MiB.
function cuts(length, seed) {
  const random = Array.from(randomBytes(64, seed), (b, i) => 1 + ((b * 37 + i * 101) % 5000));
  const ways = { whole: [Math.max(length, 1)], random, around: [(1 << 20) - 1, (1 << 20) + 1, 3] };
  if (length <= 20000) ways.bytes = [1];
  return Object.entries(ways);
}

test('Decompressor, Compressor and Checker give the one-shot results however the input is cut', () => {
  const { stream: marshStream, data: marsh } = examplePair('marsh');
  const tiles = new Uint8Array(2_300_000).map((_, i) => ((i >> 4) & 0x3c) ^ (i & 1 ? 0xff : 0));
  const cases = { reference: [hex('FF'.repeat(8)), 8], marsh: [marshStream, marsh.length] };
  for (const [name, data] of Object.entries({ random: randomBytes(300_000, 3), tiles }))
    cases[name] = [q.compress(data), data.length];
  for (const [name, [stream, count]] of Object.entries(cases)) {
    const data = q.decompress(stream, count);
    const wrong = data.slice();
    wrong[count >> 1] ^= 1;
    for (const [way, sizes] of cuts(Math.max(stream.length, data.length), name.length)) {
      const label = `${name}, ${way}`;
      const d = new q.Decompressor(count);
      const out = cut(stream, sizes).map((p) => d.decompress(p));
      out.push(d.flush());
      assert.ok(joined(out).equals(data), label);
      assert.ok(d.eof, label);
      assert.equal(d.bytesRead, q.decompressBytesRead(stream, count), label);
      for (const padded of [false, true]) {
        const c = new q.Compressor({ padded });
        const made = cut(data, sizes).map((p) => c.compress(p));
        made.push(c.flush());
        assert.ok(joined(made).equals(q.compress(data, { padded })), `${label}, padded ${padded}`);
      }
      for (const expected of [data, wrong]) {
        const k = new q.Checker();
        const streamPieces = cut(stream, sizes);
        const expectedPieces = cut(expected, sizes);
        for (let i = 0; i < Math.max(streamPieces.length, expectedPieces.length); ++i)
          k.check(streamPieces[i] ?? new Uint8Array(0), expectedPieces[i] ?? new Uint8Array(0));
        assert.deepEqual(k.end(), q.check(stream, expected), label);
      }
    }
  }
});

test('the streaming objects give out what the input so far settles, before its end', () => {
  const data = randomBytes(1 << 20, 9);
  const stream = q.compress(data);
  const c = new q.Compressor();
  assert.ok(c.compress(data).length >= stream.length - 64, 'the encoder holds back only a few bytes');
  const d = new q.Decompressor(data.length);
  const early = d.decompress(stream.subarray(0, stream.length - 16));
  assert.ok(early.length >= data.length - 64 && !d.eof);
  assert.ok(early.every((b, i) => b === data[i]));
  const k = new q.Checker();
  k.check(stream.subarray(0, stream.length - 16), data);
  assert.ok(k.result.ok && k.result.position >= data.length - 64);
  // Expected bytes first, the stream after them, works as well.
  const later = new q.Checker();
  assert.deepEqual(later.check(new Uint8Array(0), data), { ok: true, position: 0, byte: null });
  later.check(stream);
  assert.deepEqual(later.end(), { ok: true, position: data.length, byte: null });
});

test('the streaming objects refuse input after their end, and all use once closed', () => {
  const d = new q.Decompressor(8);
  const first = d.decompress(hex('12 34'));
  assert.ok(joined([first, d.flush()]).equals(q.decompress(hex('12 34'), 8)));
  assert.throws(() => d.decompress(hex('56')), /Decompressor\.decompress: the stream has ended/);
  assert.equal(d.flush().length, 0);
  const k = new q.Checker();
  k.check(hex('12 34 56 78 9A'), hex('0E EF E5 11 0C'));
  const r = k.end();
  assert.deepEqual(r, { ok: false, position: 4, byte: 0x0b });
  assert.deepEqual(k.end(), r);
  assert.throws(() => k.check(hex('00')), /Checker\.check: the stream has ended/);
  // A Compressor starts a new stream after each flush.
  const c = new q.Compressor();
  for (const text of ['marsh', 'reeds at dusk']) {
    const bytes = new TextEncoder().encode(text);
    assert.deepEqual(joined([c.compress(bytes), c.flush()]), Buffer.from(q.compress(bytes)));
  }
  for (const object of [c, d, k]) {
    object.close();
    object.close();
  }
  assert.throws(() => c.compress(hex('00')), /Compressor\.compress: the Compressor is closed/);
  assert.throws(() => d.remaining, /Decompressor\.remaining: the Decompressor is closed/);
  assert.throws(() => k.result, /Checker\.result: the Checker is closed/);
  assert.throws(() => new q.Decompressor(-1), RangeError);
  assert.throws(() => new q.Decompressor('8'), TypeError);
  assert.throws(() => new q.Compressor({ padded: 1 }), TypeError);
  assert.throws(() => new q.Compressor().compress('text'), TypeError);
  if (typeof Symbol.dispose === 'symbol') {
    const disposed = new q.Decompressor(1);
    disposed[Symbol.dispose]();
    assert.throws(() => disposed.remaining, /closed/);
  }
});

test('compressStream and decompressStream carry bytes through web streams', async () => {
  const data = randomBytes(300_000, 13);
  const through = async (bytes, transform) =>
    new Uint8Array(await new Response(new Blob([bytes]).stream().pipeThrough(transform)).arrayBuffer());
  const stream = await through(data, q.compressStream({ padded: true }));
  assert.deepEqual(stream, q.compress(data, { padded: true }));
  assert.deepEqual(await through(stream, q.decompressStream(data.length)), data);
});

test('in 2 MiB of module memory: any size in pieces, and an Error where a call cannot fit', async () => {
  const small = await import(moduleUrl(fromBuild('QUILLMARSH_JS_SMALL_MEMORY')));
  const noMemory = (e) => e.constructor === Error && /not enough memory/.test(e.message);
  // The encoder's own stream outgrows the memory, and the calls' pieces do.
  const big = randomBytes(1 << 20, 5);
  assert.throws(() => small.compress(big), noMemory);
  assert.throws(() => small.decompress(big, big.length), noMemory);
  assert.throws(() => small.check(big, big), noMemory);
  const { stream, data } = examplePair('marsh');
  assert.deepEqual(small.compress(data), stream);
  assert.deepEqual(small.decompress(stream, data.length), data);
  assert.equal(small.check(stream, data).ok, true);
  // The streaming objects hold no whole stream, nor output.
  const long = randomBytes(8 << 20, 6);
  const c = new small.Compressor();
  const made = cut(long, [1 << 16]).map((p) => c.compress(p));
  made.push(c.flush());
  const longStream = joined(made);
  const d = new small.Decompressor(long.length);
  const out = cut(longStream, [1 << 16]).map((p) => d.decompress(p));
  out.push(d.flush());
  assert.ok(joined(out).equals(long));
  const k = new small.Checker();
  for (const [s, e] of cut(longStream, [1 << 16]).map((p, i) => [p, long.subarray(i << 16, (i + 1) << 16)]))
    k.check(s, e);
  assert.deepEqual(k.end(), { ok: true, position: long.length, byte: null });
});

test('the module works in a worker thread', async () => {
  const source = `
    const { parentPort, workerData } = require('node:worker_threads');
    import(workerData.url).then((q) => parentPort.postMessage(q.decompress(workerData.stream, 8)));`;
  const worker = new Worker(source, {
    eval: true,
    workerData: { url: moduleUrl(fromBuild('QUILLMARSH_JS_PACKAGE')), stream: hex('12 34 56 78 9A') },
  });
  try {
    const out = await new Promise((resolve, reject) => worker.once('message', resolve).once('error', reject));
    assert.equal(toHex(out), '0E EF E5 11 0B FE E5 11');
  } finally {
    await worker.terminate();
  }
});

test('version is the package\'s', async () => {
  const { readFile } = await import('node:fs/promises');
  const meta = JSON.parse(await readFile(`${fromBuild('QUILLMARSH_JS_PACKAGE')}/package.json`, 'utf8'));
  assert.equal(q.version, meta.version);
  assert.equal(q.MAX_COUNT, 2147483647);
});
