// quillmarsh: encoding, decoding and checking Quillmarsh streams, with the
// library's C interface compiled to WebAssembly.
//
// The module is ready once imported: it instantiates its WebAssembly with a
// top-level await. Every function takes bytes as a Uint8Array (a Buffer, any
// other ArrayBuffer view or an ArrayBuffer will do too) and returns new
// Uint8Arrays that belong to the caller. Inputs are copied into the module's
// memory for each call and never kept. Bad arguments throw a TypeError or a
// RangeError; running out of memory throws an Error, and the module stays
// usable.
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

// Input and output pass through the module's memory in pieces of this size,
// so that a call needs little more of it than the stream.
const PIECE = 1 << 20;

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

function noMemory(where, what) {
  return new Error(`quillmarsh.${where}: not enough memory for ${what}`);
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

function copyIn(src, ptr) {
  heap().set(src, ptr);
}

/**
 * The most stream positions decoding `size` bytes can read, past the end of
 * the stream included: a buffer of this size, the stream followed by zero
 * bytes, serves every decode of `size` bytes.
 */
export function readBound(size) {
  return Number(core._quillmarsh_read_bound(BigInt(countOf(size, 'readBound'))));
}

// The part of a stream decoding `count` bytes can read: the rest of a longer
// stream never needs to be copied in.
function usedPart(stream, count) {
  return Math.min(stream.length, Number(core._quillmarsh_read_bound(BigInt(count))));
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
  let srcPtr = 0;
  let piecePtr = 0;
  let dec = 0;
  try {
    srcPtr = alloc(used, 'decompress', what);
    copyIn(src.subarray(0, used), srcPtr);
    const piece = Math.min(count, PIECE);
    piecePtr = alloc(piece, 'decompress', what);
    if (count === piece) {
      core._quillmarsh_decompress(srcPtr, used, piecePtr, count);
      out.set(heap().subarray(piecePtr, piecePtr + count));
      return out;
    }
    dec = core._quillmarsh_decoder_new(srcPtr, used) >>> 0;
    if (dec === 0) throw noMemory('decompress', what);
    for (let done = 0; done < count; done += piece) {
      const n = Math.min(piece, count - done);
      core._quillmarsh_decoder_decode(dec, piecePtr, n);
      out.set(heap().subarray(piecePtr, piecePtr + n), done);
    }
    return out;
  } finally {
    core._quillmarsh_decoder_free(dec);
    core._free(piecePtr);
    core._free(srcPtr);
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
    srcPtr = alloc(used, 'decompressBytesRead', `a stream of ${used} bytes`);
    copyIn(src.subarray(0, used), srcPtr);
    return Number(core._quillmarsh_decompress_bytes_read(srcPtr, used, count));
  } finally {
    core._free(srcPtr);
  }
}

function paddedOf(options) {
  if (options === undefined || options === null) return false;
  if (typeof options !== 'object')
    throw new TypeError(`quillmarsh.compress: options must be an object, not ${describe(options)}`);
  const { padded = false } = options;
  if (typeof padded !== 'boolean')
    throw new TypeError(`quillmarsh.compress: options.padded must be a boolean, not ${describe(padded)}`);
  return padded;
}

/**
 * The stream of `data`. Whoever decodes it must be told data.length: the
 * stream does not record it. The stream is the shortest form, without the
 * zero bytes it would end with (all-zero data gives an empty stream), or
 * with `{ padded: true }` every position the decoder reads.
 */
export function compress(data, options) {
  const src = bytesOf(data, 'compress', 'data');
  const padded = paddedOf(options);
  if (src.length > MAX_COUNT)
    throw new RangeError(`quillmarsh.compress: data holds ${src.length} bytes, more than ${MAX_COUNT}`);
  const what = `encoding ${src.length} bytes`;
  const enc = core._quillmarsh_encoder_new() >>> 0;
  if (enc === 0) throw noMemory('compress', what);
  let piecePtr = 0;
  let dst = 0;
  let sizePtr = 0;
  try {
    const piece = Math.min(src.length, PIECE);
    piecePtr = alloc(piece, 'compress', what);
    for (let done = 0; done < src.length; done += piece) {
      const n = Math.min(piece, src.length - done);
      copyIn(src.subarray(done, done + n), piecePtr);
      fail(core._quillmarsh_encoder_encode(enc, piecePtr, n), 'compress', what);
    }
    // The stream in either form is never longer than the padded one.
    const capacity = core._quillmarsh_encoder_padded_size(enc) >>> 0;
    dst = alloc(capacity, 'compress', what);
    sizePtr = alloc(4, 'compress', what);
    fail(core._quillmarsh_encoder_finish(enc, dst, capacity, sizePtr, padded ? PADDED : 0), 'compress', what);
    const length = core.HEAPU32[sizePtr >>> 2];
    const stream = newBytes(length, 'compress', what);
    stream.set(heap().subarray(dst, dst + length));
    return stream;
  } finally {
    core._free(sizePtr);
    core._free(dst);
    core._free(piecePtr);
    core._quillmarsh_encoder_free(enc);
  }
}

function fail(code, where, what) {
  if (code === OK) return;
  if (code === ERROR_NO_MEMORY) throw noMemory(where, what);
  if (code === ERROR_TOO_LARGE) throw new RangeError(`quillmarsh.${where}: ${readString(core._quillmarsh_error_string(code))}`);
  throw new Error(`quillmarsh.${where}: ${readString(core._quillmarsh_error_string(code))}`);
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
  let srcPtr = 0;
  let expPtr = 0;
  try {
    srcPtr = alloc(used, 'check', what);
    // The byte decoding makes at a difference comes back after the expected bytes.
    expPtr = alloc(exp.length + 1, 'check', what);
    const bytes = heap();
    bytes.set(src.subarray(0, used), srcPtr);
    bytes.set(exp, expPtr);
    const position = Number(core._quillmarsh_check(srcPtr, used, expPtr, exp.length, expPtr + exp.length));
    if (position === exp.length) return { ok: true, position, byte: null };
    return { ok: false, position, byte: heap()[expPtr + exp.length] };
  } finally {
    core._free(expPtr);
    core._free(srcPtr);
  }
}
