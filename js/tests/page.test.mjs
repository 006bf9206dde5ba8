// The page in headless Chromium, served from 127.0.0.1: what it shows for a
// stream and for a pair, its table against the library's own bytes, the
// picture of a selected decision, the encoder, and the package in a worker.
// Run as a script: without a browser it exits 77, which CTest reports as
// skipped.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { findChromium, launch, serve } from '../tools/browser.mjs';
import { examplePair, fromBuild } from './support.mjs';

const chromium = findChromium();
if (!chromium) {
  console.log('skipped: no chromium (Debian: chromium), on PATH or in QUILLMARSH_CHROMIUM');
  process.exit(77);
}

let server;
let browser;
let page;
before(async () => {
  server = await serve(fromBuild('QUILLMARSH_JS_WEB'));
  browser = await launch(chromium);
  page = await browser.page();
});
after(async () => {
  await browser?.close();
  server?.close();
});

const open = async (query) => {
  const state = await page.open(`${server.origin}/index.html${query}`);
  assert.deepEqual(page.errors, [], 'no errors in the page');
  return state;
};
const text = (id) => page.evaluate(`document.getElementById('${id}').textContent`);
const byteCells = () => page.evaluate(`[...document.querySelectorAll('#bytes .byte')].map((b) => b.firstChild.textContent).join(' ')`);
// The table as rows of cell texts, by column name.
const table = () =>
  page.evaluate(`(() => {
    const names = [...document.querySelectorAll('#table thead th')].map((th) => th.textContent);
    return [...document.querySelectorAll('#table tbody tr')].map((tr) =>
      Object.fromEntries([...tr.cells].map((td, i) => [names[i], td.textContent])));
  })()`);

test('a stream and a count from the address: the decoded bytes and every decision', async () => {
  assert.equal(await open('?stream=123456789A&count=8'), 'ready');
  assert.equal(await byteCells(), '0E EF E5 11 0B FE E5 11');
  assert.match(await text('summary'), /8 bytes decoded from a stream of 5 bytes; the decoder reads 6 stream positions, 1 position past its end/);
  const rows = await table();
  assert.equal(rows.length, 64);
  // The first decision by the rules: val 12 is at most FF - 5A = A5, an MPS
  // in row 0 that needs no doubling.
  assert.deepEqual(rows[0], {
    '#': '0', byte: '0', bit: '0', context: '0', row: '0', prob: '5A', mps: '0', predicted: '0', top: 'FF', val: '12',
    split: 'A5', outcome: 'MPS', 'bit out': '0', doublings: '0', 'top after': 'A5', 'val after': '12',
    'flips mps': 'yes', 'next row': '0', read: '2',
  });
  // Every row carries on from the one before it, and the bits decoded are
  // the library's bytes.
  for (let i = 1; i < rows.length; ++i) {
    assert.equal(rows[i].top, rows[i - 1]['top after'], `top at decision ${i}`);
    assert.equal(rows[i].val, rows[i - 1]['val after'], `val at decision ${i}`);
    assert.equal(rows[i].byte, String(i >> 3));
    assert.equal(rows[i].bit, String(i & 7));
  }
  const bytes = [];
  for (let i = 0; i < 64; i += 8)
    bytes.push(parseInt(rows.slice(i, i + 8).map((r) => r['bit out']).join(''), 2).toString(16).toUpperCase().padStart(2, '0'));
  assert.equal(bytes.join(' '), '0E EF E5 11 0B FE E5 11');
  assert.equal(rows.at(-1).read, '6');
  assert.match(await text('range'), /bytes 0 to 7 of 8: decisions 0 to 63/);
  // The first decision is selected and pictured.
  assert.match(await text('explain'), /^Decision 0: byte 0, bit 0\. Context 0 is in row 0 \(prob 5A\) with mps 0/);
  assert.equal(await page.evaluate(`document.querySelectorAll('#interval rect').length`), 5);
  // The same decisions as lines of numbers, to compare with another decoder's.
  const csv = (await page.evaluate(`(async () => {
    const link = document.getElementById('csv');
    link.addEventListener('click', (e) => e.preventDefault(), { once: true });
    link.click();
    return (await fetch(link.href)).text();
  })()`)).trim().split('\n');
  assert.equal(csv.length, 65);
  assert.equal(csv[0], 'decision,byte,bit,con,state,prob,mps,predicted,top,val,lps,decoded,shifts,top_after,val_after,' +
                       'next_state,next_mps,swap_mps,row_next_lps,row_next_mps,bytes_read,mps_top,split_top,split_val');
  assert.equal(csv[1], '0,0,0,0,0,90,0,0,255,18,0,0,0,165,18,0,0,1,1,1,2,165,165,18');
  assert.equal(csv[22].split(',').slice(0, 4).join(), '21,2,5,17');
});

test('selecting a decision by a click or a key shows it in the picture', async () => {
  await open('?stream=123456789A&count=8');
  await page.evaluate(`document.querySelector('#table tr[data-decision="21"]').click()`);
  assert.equal(await page.evaluate(`document.querySelector('#table tr.selected').dataset.decision`), '21');
  // Decision 21 is an LPS with three doublings.
  assert.match(await text('explain'), /^Decision 21: byte 2, bit 5\..* the LPS, .*then 3 doublings/);
  assert.match(await page.evaluate(`document.getElementById('interval').textContent`), /3 doublings/);
  await page.evaluate(`document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }))`);
  assert.match(await text('explain'), /^Decision 22:/);
  assert.equal(await page.evaluate('location.search'), '?stream=123456789A&count=8&select=22');
  await open('?stream=123456789A&count=8&select=40');
  assert.match(await text('explain'), /^Decision 40: byte 5, bit 0\./);
});

test('a pair: where the stream and the expected output first disagree', async () => {
  // 0B decoded against 0C expected: the first wrong bit is bit 5, decision 37.
  await open('?stream=123456789A&expected=0EEFE5110CFEE511');
  assert.match(await text('verdict'), /^Mismatch on byte 4: it decodes to 0B, expected 0C\. Its first wrong bit is bit 5 \(decision 37/);
  assert.equal(await page.evaluate(`document.querySelector('#bytes .wrong').dataset.byte`), '4');
  assert.equal(await page.evaluate(`document.querySelector('#table tr.selected').dataset.decision`), '37');
  assert.equal(await page.evaluate(`document.querySelector('#table tr.wrong-bit').dataset.decision`), '37');
  assert.match(await text('explain'), /The expected byte 0C has 1 here: the first bit where the stream and the expected output disagree/);

  await open('?stream=123456789A&expected=0E%20EF%20E5%2011%200B%20FE%20E5%2011');
  assert.match(await text('verdict'), /^Success! No mismatches: all 8 bytes agree\./);
});

test('a long pair dropped on the form: the table and the bytes shown go to where it disagrees', async () => {
  await open('');
  const { stream, data } = examplePair('marsh');
  const wrong = data.slice();
  wrong[5000] ^= 0x20;  // bit 2 of the byte
  await page.evaluate(`(async () => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(${JSON.stringify([...stream])})], 'marsh.compressed'));
    transfer.items.add(new File([new Uint8Array(${JSON.stringify([...wrong])})], 'marsh.uncompressed'));
    document.getElementById('form').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
    const filled = () => document.getElementById('stream').value && document.getElementById('expected').value;
    for (let i = 0; i < 100 && !filled(); ++i)
      await new Promise((ok) => setTimeout(ok, 20));
    document.querySelector('#form button[type=submit]').click();
  })()`);
  assert.match(await text('verdict'), /^Mismatch on byte 5000: .* Its first wrong bit is bit 2 \(decision 40002,/);
  assert.match(await text('range'), /^bytes 4992 to 5023 of 5760: decisions 39936 to 40191$/);
  assert.equal(await page.evaluate(`document.querySelector('#table tr.selected').dataset.decision`), '40002');
  assert.match(await text('bytes'), /^bytes 0 to 4735 not shown.*bytes 5280 to 5759 not shown$/);
  await page.evaluate(`document.getElementById('later').click()`);
  assert.match(await text('range'), /^bytes 5024 to 5055 of 5760/);
  assert.match(await text('explain'), /^Decision 40192: byte 5024, bit 0\./);
});

test('bad input gets a message, not a broken page', async () => {
  const cases = [
    ['?stream=12G4&count=8', /the stream: "12G4" is not hexadecimal/],
    ['?stream=123&count=8', /odd number of digits/],
    ['?stream=1234', /give the number of bytes to decode/],
    ['?stream=1234&count=-1', /the count must be a whole number/],
  ];
  for (const [query, message] of cases) {
    assert.equal(await open(query), 'error', query);
    assert.match(await text('error'), message, query);
  }
});

test('a dropped file is encoded into a stream to download, and stepped through', async () => {
  await open('');
  const { stream, data } = examplePair('text');
  const downloaded = await page.evaluate(`(async () => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(${JSON.stringify([...data])})], 'text.bin'));
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
    for (let i = 0; i < 100 && document.getElementById('encode-actions').hidden; ++i)
      await new Promise((ok) => setTimeout(ok, 20));
    const link = document.getElementById('download');
    return { name: link.download, bytes: [...new Uint8Array(await (await fetch(link.href)).arrayBuffer())] };
  })()`);
  assert.equal(downloaded.name, 'text.bin.compressed');
  assert.deepEqual(downloaded.bytes, [...stream], 'the native encoder\'s stream');
  assert.match(await text('encoded'), /text\.bin: 1,356 bytes, a stream of 1,094 bytes \(80\.7%\)/);
  await page.evaluate(`document.getElementById('step-pair').click()`);
  assert.match(await text('verdict'), /^Success! No mismatches: all 1,356 bytes agree\./);
  assert.match(await text('range'), /bytes 0 to 31 of 1356/);
});

test('the package runs in a module worker, and the page loads nothing but its own files', async () => {
  await open('');
  const out = await page.evaluate(`new Promise((ok, fail) => {
    const source = "import * as q from '${server.origin}/quillmarsh/index.js';" +
      "postMessage([...q.decompress(Uint8Array.of(0x12, 0x34, 0x56, 0x78, 0x9a), 8)]);";
    const worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })), { type: 'module' });
    worker.onmessage = (e) => ok(e.data);
    worker.onerror = (e) => fail(new Error(e.message));
  })`);
  assert.deepEqual(out, [0x0e, 0xef, 0xe5, 0x11, 0x0b, 0xfe, 0xe5, 0x11]);
  const failed = server.requests.filter((r) => r.status !== 200 && r.path !== '/favicon.ico');
  assert.deepEqual(failed, []);
  const elsewhere = page.requests.filter((url) => !url.startsWith(`${server.origin}/`) && !/^(blob|data):/.test(url));
  assert.deepEqual(elsewhere, []);
  assert.ok(page.requests.includes(`${server.origin}/quillmarsh/quillmarsh-core.wasm`));
  const paths = new Set(server.requests.map((r) => r.path));
  for (const file of ['/index.html', '/page.js', '/page.css', '/trace.js', '/trace.wasm', '/quillmarsh/index.js',
                      '/quillmarsh/quillmarsh-core.js', '/quillmarsh/quillmarsh-core.wasm'])
    assert.ok(paths.has(file), file);
});
