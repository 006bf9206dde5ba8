// quillmarsh: encoding, decoding and checking Quillmarsh streams, with the
// library's C interface compiled to WebAssembly.
//
// The module is ready once imported: it instantiates its WebAssembly with a
// top-level await. Every function takes bytes as a Uint8Array (a Buffer, any
// other ArrayBuffer view or an ArrayBuffer will do too) and returns new
// Uint8Arrays that belong to the caller. Bytes pass through the module's
// memory in pieces and are never kept there, so a call needs a few MiB of it
// whatever the sizes. Bad arguments throw a TypeError or a RangeError;
// running out of memory throws an Error, and the module stays usable.
import createQuillmarshCore from './quillmarsh-core.js';

// Node cannot fetch a file: URL, so there the binary is read from the
// package's folder; elsewhere emscripten's loader fetches it from beside its
// script. The specifier is hidden from bundlers that would try to bundle it.
const node = typeof process === 'object' && typeof process.versions?.node === 'string';
async function instantiate() {
  if (!node) return createQuillmarshCore();
  const fs = 'node:fs/promises';
  const { readFile } = await import(/* webpackIgnore: true */ /* @vite-ignore */ fs);
  const wasmBinary = await readFile(new URL('./quillmarsh-core.wasm', import.meta.url));
  return createQuillmarshCore({ wasmBinary });
}
const core = await instantiate();

/** The largest output size, and the longest input compress() takes. */
export const MAX_COUNT = 2147483647;

/** The version of the library inside. */
export const version = readString(core._quillmarsh_version_string());

// Results of the C interface.
const OK = 0;
const ERROR_TOO_LARGE = -2;
const ERROR_NO_MEMORY = -4;
const PADDED = 1;

// Bytes pass through the module's memory in pieces of this size, the
// encoder's stream in smaller ones: it is taken after every piece of input.
const PIECE = 1 << 20;
const TAKE = 1 << 16;
const EMPTY = new Uint8Array(0);

// The module's memory as bytes. Growing the memory replaces its buffer, so
// this is read again after anything that may allocate.
function heap() {
  return core.HEAPU8;
}

function readString(ptr) {
  const bytes = heap();
  let end = ptr;
  while (bytes[end] !== 0) ++end;
  return new TextDecoder().decode(bytes.subarray(ptr, end));
}

function describe(value) {
  if (value === null || value === undefined) return String(value);
  if (typeof value === 'string') return 'a string';
  if (typeof value === 'function') return 'a function';
  if (typeof value === 'object') {
    const name = Array.isArray(value) ? 'Array' : (value.constructor?.name ?? 'object');
    return `${/^[AEIOU]/i.test(name) ? 'an' : 'a'} ${name}`;
  }
  return `${typeof value} ${String(value)}`;
}

const tag = Object.prototype.toString;
function bytesOf(value, where, name) {
  if (value instanceof Uint8Array) return value;
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  const kind = tag.call(value);
  if (kind === '[object ArrayBuffer]' || kind === '[object SharedArrayBuffer]') return new Uint8Array(value);
  throw new TypeError(`quillmarsh.${where}: ${name} must be a Uint8Array, not ${describe(value)}`);
}

function countOf(size, where) {
  if (typeof size !== 'number')
    throw new TypeError(`quillmarsh.${where}: size must be a number, not ${describe(size)}`);
  if (!Number.isInteger(size) || size < 0 || size > MAX_COUNT)
    throw new RangeError(`quillmarsh.${where}: size must be a whole number from 0 to ${MAX_COUNT}, not ${size}`);
  return size;
}

function paddedOf(options, where) {
  if (options === undefined || options === null) return false;
  if (typeof options !== 'object')
    throw new TypeError(`quillmarsh.${where}: options must be an object, not ${describe(options)}`);
  const { padded = false } = options;
  if (typeof padded !== 'boolean')
    throw new TypeError(`quillmarsh.${where}: options.padded must be a boolean, not ${describe(padded)}`);
  return padded;
}

function noMemory(where, what) {
  return new Error(`quillmarsh.${where}: not enough memory for ${what}`);
}

function fail(code, where, what) {
  if (code === OK) return;
  if (code === ERROR_NO_MEMORY) throw noMemory(where, what);
  const message = `quillmarsh.${where}: ${readString(core._quillmarsh_error_string(code))}`;
  throw code === ERROR_TOO_LARGE ? new RangeError(message) : new Error(message);
}

// Memory of the module, or the Error above. free(0) does nothing, so
// pointers start at 0 and are freed together in a finally block. Sizes pass
// as 32 bits: more than that cannot fit the module's memory anyway.
function alloc(size, where, what) {
  if (size >= 2 ** 32) throw noMemory(where, what);
  const ptr = core._malloc(Math.max(size, 1)) >>> 0;
  if (ptr === 0) throw noMemory(where, what);
  return ptr;
}

// A new Uint8Array, where failing to get one is running out of memory too.
function newBytes(size, where, what) {
  try {
    return new Uint8Array(size);
  } catch (e) {
    if (e instanceof RangeError) throw noMemory(where, what);
    throw e;
  }
}

// The module's memory for one call: a piece of input, a piece of output,
// and room for the counts and results the C functions write back.
class Room {
  constructor(inSize, outSize, where, what) {
    this.inSize = inSize;
    this.outSize = outSize;
    this.in = this.out = this.words = 0;
    try {
      this.in = alloc(inSize, where, what);
      this.out = alloc(outSize, where, what);
      this.words = alloc(16, where, what);
    } catch (e) {
      this.free();
      throw e;
    }
  }

  // The i-th 32-bit word of the results: sizes written back.
  word(i) {
    return core.HEAPU32[(this.words >>> 2) + i];
  }

  free() {
    core._free(this.words);
    core._free(this.out);
    core._free(this.in);
  }
}

// Output pieces, copied out of the module's memory, joined at the end.
class Pieces {
  constructor(where, what) {
    this.list = [];
    this.length = 0;
    this.where = where;
    this.what = what;
  }

  add = (bytes) => {
    this.list.push(bytes.slice());
    this.length += bytes.length;
  };

  join() {
    if (this.list.length === 1) return this.list[0];
    const out = newBytes(this.length, this.where, this.what);
    let at = 0;
    for (const piece of this.list) {
      out.set(piece, at);
      at += piece.length;
    }
    return out;
  }
}

// The C handles the classes own are released when an object is closed, or
// when it is collected without having been.
const handles = new FinalizationRegistry(({ release, handle }) => release(handle));

class Owner {
  #handle;
  #release;
  #name;

  constructor(handle, release, name) {
    this.#handle = handle;
    this.#release = release;
    this.#name = name;
    handles.register(this, { release, handle }, this);
  }

  handle(method) {
    if (this.#handle === 0) throw new Error(`quillmarsh.${this.#name}.${method}: the ${this.#name} is closed`);
    return this.#handle;
  }

  /** Releases the object's memory in the module; it cannot be used after. */
  close() {
    if (this.#handle === 0) return;
    handles.unregister(this);
    this.#release(this.#handle);
    this.#handle = 0;
  }
}
if (typeof Symbol.dispose === 'symbol') Owner.prototype[Symbol.dispose] = Owner.prototype.close;

/**
 * The most stream positions decoding `size` bytes can read, past the end of
 * the stream included: a buffer of this size, the stream followed by zero
 * bytes, serves every decode of `size` bytes.
 */
export function readBound(size) {
  return Number(core._quillmarsh_read_bound(BigInt(countOf(size, 'readBound'))));
}

// The part of a stream decoding `count` bytes can read: the rest of a longer
// stream plays no part.
function usedPart(stream, count) {
  return stream.subarray(0, Math.min(stream.length, Number(core._quillmarsh_read_bound(BigInt(count)))));
}

// ---- Decoding ----

// Offers all of `src` to a stream decoder and hands each piece of output to
// `sink` (a view of the module's memory, valid until the next call). After
// the end of the stream, with an empty src, it hands out the rest.
function streamDecode(dec, src, room, sink, where, what) {
  for (let offset = 0; ;) {
    const n = Math.min(src.length - offset, room.inSize);
    if (n) heap().set(src.subarray(offset, offset + n), room.in);
    const code = core._quillmarsh_stream_decoder_decode(dec, room.in, n, room.words, room.out, room.outSize,
                                                        room.words + 4);
    fail(code, where, what);
    const used = room.word(0);
    const written = room.word(1);
    if (written) sink(heap().subarray(room.out, room.out + written));
    offset += used;
    // Taking less than offered means the output piece filled up.
    if ((offset === src.length && written < room.outSize) || (!used && !written)) return;
  }
}

function newStreamDecoder(count, where, what) {
  const dec = core._quillmarsh_stream_decoder_new(count) >>> 0;
  if (dec === 0) throw noMemory(where, what);
  return dec;
}

/**
 * The first `size` bytes `stream` decodes to. Positions past the end of the
 * stream read as 0, so a stream that is too short decodes to wrong bytes of
 * the full length, never to an error.
 */
export function decompress(stream, size) {
  const src = bytesOf(stream, 'decompress', 'stream');
  const count = countOf(size, 'decompress');
  const what = `decoding ${count} bytes`;
  const out = newBytes(count, 'decompress', what);
  if (count === 0) return out;
  const used = usedPart(src, count);
  const dec = newStreamDecoder(count, 'decompress', what);
  let room = null;
  try {
    room = new Room(Math.min(used.length, PIECE), Math.min(count, PIECE), 'decompress', what);
    let at = 0;
    const sink = (bytes) => {
      out.set(bytes, at);
      at += bytes.length;
    };
    streamDecode(dec, used, room, sink, 'decompress', what);
    core._quillmarsh_stream_decoder_end(dec);
    streamDecode(dec, EMPTY, room, sink, 'decompress', what);
    return out;
  } finally {
    room?.free();
    core._quillmarsh_stream_decoder_free(dec);
  }
}

/**
 * The number of stream positions decoding `size` bytes of `stream` reads,
 * counting past its end: a stream padded with zero bytes to this length
 * decodes correctly whatever follows it.
 */
export function decompressBytesRead(stream, size) {
  const src = bytesOf(stream, 'decompressBytesRead', 'stream');
  const count = countOf(size, 'decompressBytesRead');
  const used = usedPart(src, count);
  let srcPtr = 0;
  try {
    srcPtr = alloc(used.length, 'decompressBytesRead', `a stream of ${used.length} bytes`);
    heap().set(used, srcPtr);
    return Number(core._quillmarsh_decompress_bytes_read(srcPtr, used.length, count));
  } finally {
    core._free(srcPtr);
  }
}

/**
 * Decodes `size` bytes of a stream that arrives in pieces: each piece gives
 * the output it determines, as many bytes as the stream so far settles, and
 * flush() the rest, positions past the end of the stream reading as 0.
 * Holds a few hundred bytes, never the stream or the output.
 */
export class Decompressor extends Owner {
  #ended = false;

  constructor(size) {
    const count = countOf(size, 'Decompressor');
    super(newStreamDecoder(count, 'Decompressor', `decoding ${count} bytes`), core._quillmarsh_stream_decoder_free,
          'Decompressor');
  }

  #run(src, where) {
    const dec = this.handle(where);
    const what = 'a piece of output';
    const pieces = new Pieces(`Decompressor.${where}`, what);
    const room = new Room(Math.min(src.length, PIECE), Math.min(this.remaining, PIECE), `Decompressor.${where}`, what);
    try {
      if (where === 'flush' && !this.#ended) {
        core._quillmarsh_stream_decoder_end(dec);
        this.#ended = true;
      }
      streamDecode(dec, src, room, pieces.add, `Decompressor.${where}`, what);
    } finally {
      room.free();
    }
    return pieces.join();
  }

  /** The output the stream so far determines, with this piece of it. */
  decompress(stream) {
    const src = bytesOf(stream, 'Decompressor.decompress', 'stream');
    if (this.#ended) throw new Error('quillmarsh.Decompressor.decompress: the stream has ended (flush was called)');
    return this.#run(src, 'decompress');
  }

  /** Declares the end of the stream and gives the rest of the output. */
  flush() {
    return this.#run(EMPTY, 'flush');
  }

  /** Output bytes still to come. */
  get remaining() {
    return Number(core._quillmarsh_stream_decoder_remaining(this.handle('remaining')));
  }

  /** Whether all `size` bytes have been given out. */
  get eof() {
    return this.remaining === 0;
  }

  /** Stream positions read so far, past its end included. */
  get bytesRead() {
    return Number(core._quillmarsh_stream_decoder_bytes_read(this.handle('bytesRead')));
  }
}

// ---- Encoding ----

function newEncoder(where) {
  const enc = core._quillmarsh_encoder_new() >>> 0;
  if (enc === 0) throw noMemory(where, 'an encoder');
  return enc;
}

// Encodes `src` in pieces, handing out after each the stream bytes that are
// final, so that the encoder never holds more than one piece's stream.
function encodePieces(enc, src, room, sink, where, what) {
  for (let done = 0; done < src.length; done += room.inSize) {
    const n = Math.min(room.inSize, src.length - done);
    heap().set(src.subarray(done, done + n), room.in);
    fail(core._quillmarsh_encoder_encode(enc, room.in, n), where, what);
    takeFinal(enc, room, sink);
  }
}

function takeFinal(enc, room, sink) {
  for (;;) {
    const n = core._quillmarsh_encoder_take(enc, room.out, room.outSize) >>> 0;
    if (n === 0) return;
    sink(heap().subarray(room.out, room.out + n));
  }
}

/**
 * The stream of `data`. Whoever decodes it must be told data.length: the
 * stream does not record it. The stream is the shortest form, without the
 * zero bytes it would end with (all-zero data gives an empty stream), or
 * with `{ padded: true }` every position the decoder reads.
 */
export function compress(data, options) {
  const src = bytesOf(data, 'compress', 'data');
  const padded = paddedOf(options, 'compress');
  if (src.length > MAX_COUNT)
    throw new RangeError(`quillmarsh.compress: data holds ${src.length} bytes, more than ${MAX_COUNT}`);
  const what = `encoding ${src.length} bytes`;
  const enc = newEncoder('compress');
  let room = null;
  try {
    room = new Room(Math.min(src.length, PIECE), TAKE, 'compress', what);
    const pieces = new Pieces('compress', what);
    encodePieces(enc, src, room, pieces.add, 'compress', what);
    fail(core._quillmarsh_encoder_end(enc, padded ? PADDED : 0), 'compress', what);
    takeFinal(enc, room, pieces.add);
    return pieces.join();
  } finally {
    room?.free();
    core._quillmarsh_encoder_free(enc);
  }
}

/**
 * Encodes an input that arrives in pieces: each piece gives the stream bytes
 * that are final, and flush() the rest, after which the Compressor starts a
 * new stream. Together they are the stream compress() gives for all of the
 * input. It holds at most one piece's stream. If the module runs out of
 * memory, the input so far is lost and it starts over.
 */
export class Compressor extends Owner {
  #padded;

  constructor(options) {
    const padded = paddedOf(options, 'Compressor');
    super(newEncoder('Compressor'), core._quillmarsh_encoder_free, 'Compressor');
    this.#padded = padded;
  }

  /** The stream bytes that are final once `data` is encoded too. */
  compress(data) {
    const src = bytesOf(data, 'Compressor.compress', 'data');
    const enc = this.handle('compress');
    if (src.length > MAX_COUNT - this.bytesIn)
      throw new RangeError(`quillmarsh.Compressor.compress: the input would hold more than ${MAX_COUNT} bytes`);
    const what = `encoding ${src.length} bytes`;
    const room = new Room(Math.min(src.length, PIECE), TAKE, 'Compressor.compress', what);
    try {
      const pieces = new Pieces('Compressor.compress', what);
      encodePieces(enc, src, room, pieces.add, 'Compressor.compress', what);
      return pieces.join();
    } finally {
      room.free();
    }
  }

  /** The rest of the stream; the next compress() starts a new one. */
  flush() {
    const enc = this.handle('flush');
    const what = 'the end of the stream';
    const room = new Room(0, TAKE, 'Compressor.flush', what);
    try {
      fail(core._quillmarsh_encoder_end(enc, this.#padded ? PADDED : 0), 'Compressor.flush', what);
      const pieces = new Pieces('Compressor.flush', what);
      takeFinal(enc, room, pieces.add);
      return pieces.join();
    } finally {
      room.free();
    }
  }

  /** Input bytes of the stream being made. */
  get bytesIn() {
    return Number(core._quillmarsh_encoder_bytes_in(this.handle('bytesIn')));
  }
}

// ---- Checking ----

function newChecker(where) {
  const chk = core._quillmarsh_checker_new() >>> 0;
  if (chk === 0) throw noMemory(where, 'a checker');
  return chk;
}

// Offers a checker `stream` and `expected` in pieces until it takes no more
// of either; returns how much of each it took.
function checkPieces(chk, stream, expected, room, where, what) {
  let taken = 0;
  let checked = 0;
  for (;;) {
    const sn = Math.min(stream.length - taken, room.inSize);
    const en = Math.min(expected.length - checked, room.outSize);
    const bytes = heap();
    if (sn) bytes.set(stream.subarray(taken, taken + sn), room.in);
    if (en) bytes.set(expected.subarray(checked, checked + en), room.out);
    fail(core._quillmarsh_checker_check(chk, room.in, sn, room.words, room.out, en, room.words + 4), where, what);
    const used = room.word(0);
    const done = room.word(1);
    taken += used;
    checked += done;
    if ((!used && !done) || (taken === stream.length && checked === expected.length)) return [taken, checked];
  }
}

function checkResult(chk, room) {
  // The position is 64-bit, at the start of the results; the byte after it.
  const ok = core._quillmarsh_checker_result(chk, room.words, room.words + 8) === 1;
  const position = room.word(0) + room.word(1) * 2 ** 32;
  return { ok, position, byte: ok ? null : heap()[room.words + 8] };
}

/**
 * Whether `stream` decodes to `expected`: the same answer as decoding
 * expected.length bytes and comparing them, found faster. `ok` is true
 * where every byte agrees, with `position` expected.length and `byte` null;
 * otherwise `position` is the first byte that differs and `byte` the byte
 * decoding makes there.
 */
export function check(stream, expected) {
  const src = bytesOf(stream, 'check', 'stream');
  const exp = bytesOf(expected, 'check', 'expected');
  const what = `checking ${exp.length} bytes`;
  const used = usedPart(src, exp.length);
  const chk = newChecker('check');
  let room = null;
  try {
    room = new Room(Math.min(used.length, PIECE), Math.min(exp.length, PIECE), 'check', what);
    const [, checked] = checkPieces(chk, used, exp, room, 'check', what);
    core._quillmarsh_checker_end(chk);
    checkPieces(chk, EMPTY, exp.subarray(checked), room, 'check', what);
    return checkResult(chk, room);
  } finally {
    room?.free();
    core._quillmarsh_checker_free(chk);
  }
}

/**
 * Checks a stream against the bytes it should decode to, both arriving in
 * pieces of any size: check() takes the next of either (or both) and gives
 * the result so far, end() declares the end of the stream and gives the
 * result check() gives for all of them; nothing can be added after it. Until
 * the end it keeps the pieces it cannot use yet: the stream beyond what the
 * expected bytes so far need, the expected bytes beyond what the stream so
 * far settles.
 */
export class Checker extends Owner {
  #stream = new Pending();
  #expected = new Pending();
  #ended = false;

  constructor() {
    super(newChecker('Checker'), core._quillmarsh_checker_free, 'Checker');
  }

  #offer(where) {
    const chk = this.handle(where);
    const stream = this.#stream.bytes;
    const expected = this.#expected.bytes;
    const what = 'a piece';
    const room = new Room(Math.min(stream.length, PIECE), Math.min(expected.length, PIECE), `Checker.${where}`, what);
    try {
      const [taken, checked] = checkPieces(chk, stream, expected, room, `Checker.${where}`, what);
      this.#stream.consume(taken);
      this.#expected.consume(checked);
      return checkResult(chk, room);
    } finally {
      room.free();
    }
  }

  /** Takes the next piece of the stream and of the expected bytes. */
  check(stream = EMPTY, expected = EMPTY) {
    const s = bytesOf(stream, 'Checker.check', 'stream');
    const e = bytesOf(expected, 'Checker.check', 'expected');
    this.handle('check');
    if (this.#ended) throw new Error('quillmarsh.Checker.check: the stream has ended (end was called)');
    this.#stream.push(s);
    this.#expected.push(e);
    return this.#offer('check');
  }

  /**
   * Declares the end of the stream: the expected bytes not settled yet are
   * checked against the zeros that follow it. Gives the final result.
   */
  end() {
    const chk = this.handle('end');
    if (this.#ended) return this.result;
    core._quillmarsh_checker_end(chk);
    this.#ended = true;
    // Stream that no expected byte needs plays no part any more.
    this.#stream = new Pending();
    const r = this.#offer('end');
    this.#expected = new Pending();
    return r;
  }

  /** The result so far: `position` the bytes checked while all agree. */
  get result() {
    const chk = this.handle('result');
    const room = new Room(0, 0, 'Checker.result', 'the result');
    try {
      return checkResult(chk, room);
    } finally {
      room.free();
    }
  }
}

// Bytes a Checker has been given and could not use yet, kept in a buffer
// that doubles as it fills, so that holding them costs linear time.
class Pending {
  #buffer = EMPTY;
  #start = 0;
  #end = 0;

  get bytes() {
    return this.#buffer.subarray(this.#start, this.#end);
  }

  push(bytes) {
    if (!bytes.length) return;
    if (this.#end + bytes.length > this.#buffer.length) {
      const live = this.bytes;
      const grown = newBytes(Math.max(2 * (live.length + bytes.length), 4096), 'Checker.check', 'the pieces kept');
      grown.set(live);
      this.#buffer = grown;
      this.#start = 0;
      this.#end = live.length;
    }
    this.#buffer.set(bytes, this.#end);
    this.#end += bytes.length;
  }

  consume(n) {
    this.#start += n;
    if (this.#start === this.#end) this.#start = this.#end = 0;
  }
}

// ---- Web streams ----

/**
 * A TransformStream that encodes the bytes written to it into their stream,
 * as compress() would: `blob.stream().pipeThrough(compressStream())`.
 */
export function compressStream(options) {
  const compressor = new Compressor(options);
  return new TransformStream({
    transform(chunk, controller) {
      const out = compressor.compress(bytesOf(chunk, 'compressStream', 'a chunk'));
      if (out.length) controller.enqueue(out);
    },
    flush(controller) {
      const out = compressor.flush();
      compressor.close();
      if (out.length) controller.enqueue(out);
    },
    cancel() {
      compressor.close();
    },
  });
}

/**
 * A TransformStream that decodes `size` bytes from the stream written to it,
 * giving out each as soon as the stream so far settles it.
 */
export function decompressStream(size) {
  const decompressor = new Decompressor(size);
  return new TransformStream({
    transform(chunk, controller) {
      const out = decompressor.decompress(bytesOf(chunk, 'decompressStream', 'a chunk'));
      if (out.length) controller.enqueue(out);
    },
    flush(controller) {
      const out = decompressor.flush();
      decompressor.close();
      if (out.length) controller.enqueue(out);
    },
    cancel() {
      decompressor.close();
    },
  });
}
