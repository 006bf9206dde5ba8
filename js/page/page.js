// The stepping page. The decoded bytes, the check of a pair and the encoder
// are the package's (./quillmarsh/); each decision shown is a row of the
// plain decoder's trace (./trace.js): this file computes nothing of the
// decoding rules, it only shows what the two give.
import * as quillmarsh from './quillmarsh/index.js';
import createTrace from './trace.js';

const trace = await createTrace();

// A row of the trace, as its fields' names give it.
const fields = readString(trace, trace._quillmarsh_trace_fields()).split(',');

function readString(module, ptr) {
  const bytes = module.HEAPU8;
  let end = ptr;
  while (bytes[end] !== 0) ++end;
  return new TextDecoder().decode(bytes.subarray(ptr, end));
}

// The decisions of output bytes first to last-1 of `stream`, as objects of
// the trace's fields.
function decisions(stream, first, last) {
  const used = Math.min(stream.length, quillmarsh.readBound(last));
  const count = (last - first) * 8;
  const src = trace._malloc(Math.max(used, 1)) >>> 0;
  const rows = trace._malloc(Math.max(count * fields.length * 4, 4)) >>> 0;
  try {
    if (!src || !rows) throw new Error('not enough memory for the trace');
    trace.HEAPU8.set(stream.subarray(0, used), src);
    if (trace._quillmarsh_trace(src, used, first, last, rows) < 0) throw new Error('bad range');
    const values = new Uint32Array(trace.HEAPU8.buffer, rows, count * fields.length);
    const out = [];
    for (let i = 0; i < count; ++i) {
      const d = { index: first * 8 + i };
      fields.forEach((name, f) => (d[name] = values[i * fields.length + f]));
      out.push(d);
    }
    return out;
  } finally {
    trace._free(rows);
    trace._free(src);
  }
}

const $ = (id) => document.getElementById(id);
const hex2 = (n) => n.toString(16).toUpperCase().padStart(2, '0');
const hexBytes = (bytes) => Array.from(bytes, hex2).join(' ');
const plural = (n, one, many = `${one}s`) => `${n.toLocaleString('en')} ${n === 1 ? one : many}`;

function element(tag, props = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === 'class') e.className = v;
    else if (k.startsWith('data-')) e.setAttribute(k, v);
    else e[k] = v;
  }
  e.append(...children);
  return e;
}

// Hexadecimal as people paste it: "123456789A", "12 34 56", "0x12, 0x34";
// a lone digit between separators is a byte of its own.
function parseHex(text, what) {
  const out = [];
  for (const token of text.split(/[\s,;:]+/).filter(Boolean)) {
    const digits = token.replace(/^0x/i, '');
    if (!/^[0-9a-f]+$/i.test(digits)) throw new Error(`${what}: "${token}" is not hexadecimal`);
    if (digits.length === 1) out.push(parseInt(digits, 16));
    else if (digits.length % 2) throw new Error(`${what}: "${token}" has an odd number of digits`);
    else for (let i = 0; i < digits.length; i += 2) out.push(parseInt(digits.slice(i, i + 2), 16));
  }
  return Uint8Array.from(out);
}

// What the page shows.
const WINDOW = 32;  // output bytes of decisions in the table at a time
const SHOWN_BYTES = 4096;  // decoded bytes shown in full; beyond, those near the table
const state = {
  stream: null,
  count: 0,
  expected: null,
  decoded: null,
  check: null,  // the pair's check, or null
  first: 0,  // first byte of the table
  rows: [],
  selected: -1,  // decision number
};

// Files loaded into the form, where they are too long to show as text.
const loaded = { stream: null, expected: null };
const SHOWN_HEX = 16384;

function setBytes(field, bytes, name) {
  const area = $(field);
  if (bytes.length <= SHOWN_HEX) {
    loaded[field] = null;
    area.value = hexBytes(bytes);
  } else {
    loaded[field] = bytes;
    area.value = '';
    area.placeholder = `${name}: ${plural(bytes.length, 'byte')} (too long to show)`;
  }
}

function inputBytes(field, what) {
  return loaded[field] ?? parseHex($(field).value, what);
}

function showError(message) {
  $('error').textContent = message;
  document.body.dataset.state = 'error';
}

function run({ select } = {}) {
  $('error').textContent = '';
  const stream = inputBytes('stream', 'the stream');
  const expectedText = loaded.expected ? 'file' : $('expected').value.trim();
  const expected = expectedText ? inputBytes('expected', 'the expected output') : null;
  const countText = $('count').value.trim();
  let count;
  if (countText !== '') {
    count = Number(countText);
    if (!Number.isInteger(count) || count < 0 || count > quillmarsh.MAX_COUNT)
      throw new Error(`the count must be a whole number from 0 to ${quillmarsh.MAX_COUNT}`);
  } else if (expected) {
    count = expected.length;
  } else {
    throw new Error('give the number of bytes to decode (the stream does not say), or the expected output');
  }
  Object.assign(state, { stream, count, expected, decoded: quillmarsh.decompress(stream, count) });
  const compared = expected ? expected.subarray(0, Math.min(count, expected.length)) : null;
  state.check = compared ? quillmarsh.check(stream, compared) : null;
  showResult(compared);
  csvLink();
  let decision = select;
  if (!(Number.isInteger(decision) && decision >= 0 && decision < count * 8))
    decision = state.check && !state.check.ok ? firstWrongDecision() : 0;
  showWindow(Math.floor(decision / 8 / WINDOW) * WINDOW, decision);
  rememberInUrl(select);
  document.body.dataset.state = 'ready';
}

// The decision of the first wrong bit of the first wrong byte: bits are
// decoded from the top one down.
function firstWrongDecision() {
  const { position, byte } = state.check;
  const diff = byte ^ state.expected[position];
  return position * 8 + (7 - Math.floor(Math.log2(diff)));
}

function showResult(compared) {
  const { stream, count, decoded, check } = state;
  const read = quillmarsh.decompressBytesRead(stream, count);
  const past = Math.max(0, read - stream.length);
  $('summary').textContent =
    `${plural(count, 'byte')} decoded from a stream of ${plural(stream.length, 'byte')}; ` +
    `the decoder reads ${plural(read, 'stream position')}` +
    (past ? `, ${plural(past, 'position')} past its end, each read as 00.` : '.');

  const verdict = $('verdict');
  verdict.className = '';
  if (!check) {
    verdict.textContent = '';
  } else if (check.ok) {
    verdict.className = 'ok';
    verdict.textContent = `Success! No mismatches: all ${plural(compared.length, 'byte')} agree.`;
    if (state.expected.length !== count)
      verdict.textContent += ` (The expected output holds ${plural(state.expected.length, 'byte')}; ${plural(compared.length, 'byte')} compared.)`;
  } else {
    const d = firstWrongDecision();
    verdict.className = 'fail';
    verdict.textContent =
      `Mismatch on byte ${check.position}: it decodes to ${hex2(check.byte)}, expected ` +
      `${hex2(state.expected[check.position])}. Its first wrong bit is bit ${d % 8} ` +
      `(decision ${d}, selected below); every earlier byte agrees.`;
  }
  $('result').hidden = false;
}

function showBytes() {
  const { decoded, count, check, first } = state;
  const box = $('bytes');
  box.replaceChildren();
  let from = 0;
  let to = count;
  if (count > SHOWN_BYTES) {
    from = Math.max(0, first - 256);
    to = Math.min(count, first + WINDOW + 256);
  }
  if (from > 0) box.append(element('span', { class: 'gap' }, `bytes 0 to ${from - 1} not shown`));
  const mismatch = check && !check.ok ? check.position : -1;
  for (let i = from; i < to; ++i) {
    const cell = element('button', { type: 'button', class: 'byte', 'data-byte': String(i), title: `byte ${i}` },
                         hex2(decoded[i]));
    if (i >= first && i < first + WINDOW) cell.classList.add('in-table');
    if (i === mismatch) {
      cell.classList.add('wrong');
      cell.title += `: decodes to ${hex2(decoded[i])}, expected ${hex2(state.expected[i])}`;
      cell.append(element('small', {}, hex2(state.expected[i])));
    } else if (mismatch >= 0 && i > mismatch) {
      cell.classList.add('after');
    }
    box.append(cell);
  }
  if (to < count) box.append(element('span', { class: 'gap' }, `bytes ${to} to ${count - 1} not shown`));
  if (count === 0) box.append(element('span', { class: 'gap' }, 'no bytes'));
}

function showWindow(first, select) {
  const { stream, count } = state;
  state.first = first;
  const last = Math.min(count, first + WINDOW);
  state.rows = decisions(stream, first, last);
  const body = $('table').tBodies[0];
  body.replaceChildren(...state.rows.map(row));
  $('range').textContent = count
    ? `bytes ${first} to ${last - 1} of ${count}: decisions ${first * 8} to ${last * 8 - 1}`
    : 'no decisions: nothing to decode';
  $('earlier').disabled = first === 0;
  $('later').disabled = last >= count;
  $('decisions').hidden = false;
  showBytes();
  selectDecision(count ? select : -1);
}

function row(d) {
  const cells = [
    d.index, d.byte, d.bit, d.con, d.state, hex2(d.prob), d.mps, d.predicted, hex2(d.top), hex2(d.val),
    hex2(d.mps_top), d.lps ? 'LPS' : 'MPS', d.decoded, d.shifts, hex2(d.top_after), hex2(d.val_after),
    d.swap_mps ? (d.lps ? 'yes: flipped' : 'yes') : 'no', d.next_state, d.bytes_read,
  ];
  const tr = element('tr', { 'data-decision': String(d.index), tabIndex: -1 },
                     ...cells.map((c) => element('td', {}, String(c))));
  tr.classList.add(d.lps ? 'lps' : 'mps');
  if (d.bit === 0) tr.classList.add('byte-start');
  const check = state.check;
  if (check && !check.ok && d.byte === check.position) tr.classList.add('wrong-byte');
  if (check && !check.ok && d.index === firstWrongDecision()) tr.classList.add('wrong-bit');
  return tr;
}

function selectDecision(index) {
  state.selected = index;
  for (const tr of $('table').tBodies[0].rows)
    tr.classList.toggle('selected', Number(tr.dataset.decision) === index);
  const d = state.rows.find((r) => r.index === index);
  drawInterval(d);
  // A shared address opens at the decision selected.
  const params = new URLSearchParams(location.search);
  if (d && params.has('stream')) {
    params.set('select', String(index));
    history.replaceState(null, '', `?${params}`);
  }
  // The table scrolls within its box, the page stays where it is.
  const tr = $('table').querySelector('tr.selected');
  const wrap = $('table').parentElement;
  if (tr && (tr.offsetTop < wrap.scrollTop + 30 || tr.offsetTop > wrap.scrollTop + wrap.clientHeight - 30))
    wrap.scrollTop = tr.offsetTop - wrap.clientHeight / 2;
}

// The picture: the interval 0 to top on a scale of 0 to 255, split into its
// MPS part (0 to top - prob) and its LPS part, with val; then what the split
// leaves, then the doublings' result.
const SVG = 'http://www.w3.org/2000/svg';
const scale = (v) => 24 + v * 2;
function svg(tag, attrs, text) {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, String(v));
  if (text !== undefined) e.textContent = text;
  return e;
}

function bar(group, y, parts, val, label) {
  group.append(svg('text', { x: 24, y: y - 24, class: 'label' }, label));
  for (const { from, to, cls } of parts)
    group.append(svg('rect', { x: scale(from), y, width: (to - from + 1) * 2, height: 22, class: cls }));
  const x = scale(val) + 1;
  group.append(svg('line', { x1: x, x2: x, y1: y - 6, y2: y + 28, class: 'val' }));
  group.append(svg('text', { x: x + 4, y: y - 8, class: 'val-label' }, `val ${hex2(val)}`));
  const end = parts[parts.length - 1].to;
  group.append(svg('text', { x: scale(0), y: y + 38, class: 'tick' }, '0'));
  group.append(svg('text', { x: scale(end + 1), y: y + 38, class: 'tick', 'text-anchor': 'end' }, `top ${hex2(end)}`));
}

function drawInterval(d) {
  const picture = $('interval');
  picture.replaceChildren();
  if (!d) {
    $('explain').textContent = '';
    return;
  }
  const g = svg('g', {});
  picture.append(g);
  // The whole range for scale.
  g.append(svg('rect', { x: scale(0), y: 40, width: 512, height: 22, class: 'range' }));
  bar(g, 40, [
    { from: 0, to: d.mps_top, cls: d.lps ? 'mps-part' : 'mps-part chosen' },
    { from: d.mps_top + 1, to: d.top, cls: d.lps ? 'lps-part chosen' : 'lps-part' },
  ], d.val, `before: top ${hex2(d.top)}, split at top − prob = ${hex2(d.mps_top)} (prob ${hex2(d.prob)})`);
  g.append(svg('text', { x: scale(d.mps_top + 1), y: 78, class: 'tick split', 'text-anchor': 'middle' }, hex2(d.mps_top)));
  bar(g, 125, [{ from: 0, to: d.split_top, cls: d.lps ? 'lps-part chosen' : 'mps-part chosen' }],
      d.split_val, `${d.lps ? 'LPS' : 'MPS'}: its part becomes the interval, from 0`);
  bar(g, 210, [{ from: 0, to: d.top_after, cls: 'after-part' }], d.val_after,
      d.shifts ? `${plural(d.shifts, 'doubling')}: top ← 2 top + 1, val ← 2 val + the next stream bit`
               : 'no doubling: top is at least 7F');

  const wasPredicted = d.lps ? `not the predicted ${d.predicted}` : `the predicted one`;
  const moves = d.next_state === d.state ? `stays in row ${d.state}` : `moves to row ${d.next_state}`;
  const flip = d.next_mps !== d.mps ? `, and the row flips its mps to ${d.next_mps}` : '';
  $('explain').textContent =
    `Decision ${d.index}: byte ${d.byte}, bit ${d.bit}. Context ${d.con} is in row ${d.state} ` +
    `(prob ${hex2(d.prob)}) with mps ${d.mps}, and predicts ${d.predicted}. ` +
    (d.lps
      ? `val ${hex2(d.val)} is above top − prob = ${hex2(d.mps_top)}: the LPS, so the bit is ${d.decoded}, ${wasPredicted}; `
      : `val ${hex2(d.val)} is at most top − prob = ${hex2(d.mps_top)}: the MPS, so the bit is ${d.decoded}, ${wasPredicted}; `) +
    `top becomes ${hex2(d.split_top)} and val ${hex2(d.split_val)}` +
    (d.shifts ? `, then ${plural(d.shifts, 'doubling')} make them ${hex2(d.top_after)} and ${hex2(d.val_after)}. ` : '. ') +
    `The context ${moves}${flip}` +
    ` (row ${d.state}: after an LPS row ${d.row_next_lps}, after an MPS with a doubling row ${d.row_next_mps}). ` +
    `${plural(d.bytes_read, 'stream position')} read so far.` +
    (state.check && !state.check.ok && d.index === firstWrongDecision()
      ? ` The expected byte ${hex2(state.expected[d.byte])} has ${1 - d.decoded} here: the first bit where the stream and the expected output disagree.`
      : '');
}

// Every decision as a line of numbers, under the trace's own field names,
// for comparing with the registers another decoder logs; made when the link
// is followed.
const CSV_BYTES = 65536;
let csvUrl = null;
function csvLink() {
  const link = $('csv');
  link.hidden = state.count === 0 || state.count > CSV_BYTES;
  if (csvUrl) URL.revokeObjectURL(csvUrl);
  csvUrl = null;
  link.href = '#';
}
$('csv').addEventListener('click', guarded(() => {
  if (csvUrl) return;
  const lines = [['decision', ...fields].join(',')];
  for (const d of decisions(state.stream, 0, state.count)) lines.push([d.index, ...fields.map((f) => d[f])].join(','));
  csvUrl = URL.createObjectURL(new Blob([`${lines.join('\n')}\n`], { type: 'text/csv' }));
  $('csv').href = csvUrl;
}));

// A short pair goes into the address, so that it can be shared.
function rememberInUrl(select) {
  if (loaded.stream || loaded.expected) return;
  const params = new URLSearchParams();
  const streamText = $('stream').value.replace(/[\s,;:]+|0x/gi, '');
  const expectedText = $('expected').value.replace(/[\s,;:]+|0x/gi, '');
  if (streamText.length + expectedText.length > 4000) return;
  params.set('stream', streamText);
  if ($('count').value.trim() !== '') params.set('count', $('count').value.trim());
  if (expectedText) params.set('expected', expectedText);
  if (select !== undefined) params.set('select', String(select));
  history.replaceState(null, '', `?${params}`);
}

// An event handler whose errors, also those of an async one, are shown.
function guarded(action) {
  return (...args) => {
    try {
      const result = action(...args);
      if (result instanceof Promise) result.catch((e) => showError(e.message));
    } catch (e) {
      showError(e.message);
    }
  };
}

// Form and navigation.
$('form').addEventListener('submit', guarded((event) => {
  event.preventDefault();
  run();
}));
for (const field of ['stream', 'expected']) {
  const placeholder = $(field).placeholder;
  $(field).addEventListener('input', () => {
    loaded[field] = null;
    $(field).placeholder = placeholder;
  });
  $(`${field}-file`).addEventListener('change', guarded(async (event) => {
    const file = event.target.files[0];
    if (file) setBytes(field, new Uint8Array(await file.arrayBuffer()), file.name);
  }));
}
$('earlier').addEventListener('click', guarded(() => showWindow(Math.max(0, state.first - WINDOW), (state.first - WINDOW) * 8)));
$('later').addEventListener('click', guarded(() => showWindow(state.first + WINDOW, (state.first + WINDOW) * 8)));
$('table').tBodies[0].addEventListener('click', (event) => {
  const tr = event.target.closest('tr');
  if (tr) selectDecision(Number(tr.dataset.decision));
});
$('bytes').addEventListener('click', guarded((event) => {
  const cell = event.target.closest('button.byte');
  if (!cell) return;
  const i = Number(cell.dataset.byte);
  showWindow(Math.floor(i / WINDOW) * WINDOW, i * 8);
}));
document.addEventListener('keydown', guarded((event) => {
  if ($('decisions').hidden || (event.target instanceof Element && event.target.closest('input, textarea'))) return;
  const step = { ArrowDown: 1, ArrowUp: -1, PageDown: 8, PageUp: -8 }[event.key];
  if (!step) return;
  event.preventDefault();
  const next = Math.min(Math.max(state.selected + step, 0), state.count * 8 - 1);
  if (next < state.first * 8 || next >= (state.first + WINDOW) * 8)
    showWindow(Math.floor(next / 8 / WINDOW) * WINDOW, next);
  else selectDecision(next);
}));

// A pair dropped on the form: NAME.compressed and NAME.uncompressed.
$('form').addEventListener('dragover', (event) => event.preventDefault());
$('form').addEventListener('drop', guarded(async (event) => {
  event.preventDefault();
  for (const file of event.dataTransfer.files) {
    const field = file.name.endsWith('.uncompressed') ? 'expected' : 'stream';
    setBytes(field, new Uint8Array(await file.arrayBuffer()), file.name);
  }
}));

// Encoding a file.
let encodedUrl = null;
let encodedPair = null;
async function encodeFile(file) {
  const data = new Uint8Array(await file.arrayBuffer());
  const stream = quillmarsh.compress(data, { padded: $('padded').checked });
  const ratio = data.length ? ` (${((100 * stream.length) / data.length).toFixed(1)}%)` : '';
  $('encoded').textContent =
    `${file.name}: ${plural(data.length, 'byte')}, a stream of ${plural(stream.length, 'byte')}${ratio}. ` +
    `Keep the size: the stream does not record it.`;
  if (encodedUrl) URL.revokeObjectURL(encodedUrl);
  encodedUrl = URL.createObjectURL(new Blob([stream], { type: 'application/octet-stream' }));
  const link = $('download');
  link.href = encodedUrl;
  link.download = `${file.name}.compressed`;
  link.textContent = `Download ${file.name}.compressed`;
  encodedPair = { stream, data, name: file.name };
  $('encode-actions').hidden = false;
}
const drop = $('drop');
drop.addEventListener('dragover', (event) => {
  event.preventDefault();
  drop.classList.add('over');
});
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', guarded(async (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  const file = event.dataTransfer.files[0];
  if (file) await encodeFile(file);
}));
$('encode-file').addEventListener('change', guarded(async (event) => {
  const file = event.target.files[0];
  if (file) await encodeFile(file);
}));
$('step-pair').addEventListener('click', guarded(() => {
  const { stream, data, name } = encodedPair;
  setBytes('stream', stream, `${name}.compressed`);
  setBytes('expected', data, name);
  $('count').value = '';
  run();
  $('result').scrollIntoView();
}));

// The query: ?stream=HEX&count=N, and &expected=HEX for a pair, &select=K
// for a decision.
const query = new URLSearchParams(location.search);
try {
  if (query.has('stream')) {
    $('stream').value = query.get('stream');
    $('count').value = query.get('count') ?? '';
    $('expected').value = query.get('expected') ?? '';
    const select = query.has('select') ? Number(query.get('select')) : undefined;
    run({ select });
  } else {
    document.body.dataset.state = 'ready';
  }
} catch (e) {
  showError(e.message);
}
