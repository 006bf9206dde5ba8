// Types of the quillmarsh package: encoding, decoding and checking
// Quillmarsh streams in WebAssembly.

/**
 * Bytes in: a Uint8Array (a Buffer is one), any other ArrayBuffer view, whose
 * bytes are taken as they lie in memory, or an ArrayBuffer.
 */
export type Bytes = Uint8Array | ArrayBufferView | ArrayBuffer | SharedArrayBuffer;

/** The largest output size, and the longest input compress() takes: 2147483647. */
export const MAX_COUNT: number;

/** The version of the library inside, such as "0.1.0". */
export const version: string;

export interface CompressOptions {
  /**
   * Extend the stream to every position the decoder reads, so that it
   * decodes correctly whatever follows it; without it (the default) the
   * zero bytes it would end with are left out.
   */
  padded?: boolean;
}

/**
 * The stream of `data`. Whoever decodes it must be told data.length: the
 * stream does not record it.
 * @throws {TypeError} if data is not bytes or options is not an object
 * @throws {RangeError} if data holds more than MAX_COUNT bytes
 * @throws {Error} if there is not enough memory
 */
export function compress(data: Bytes, options?: CompressOptions): Uint8Array;

/**
 * The first `size` bytes `stream` decodes to. Positions past the end of the
 * stream read as 0: a short or corrupt stream decodes to wrong bytes of the
 * full length, never to an error.
 * @throws {TypeError} if stream is not bytes or size not a number
 * @throws {RangeError} if size is not a whole number from 0 to MAX_COUNT
 * @throws {Error} if there is not enough memory
 */
export function decompress(stream: Bytes, size: number): Uint8Array;

/**
 * The most stream positions decoding `size` bytes can read (2 + 7 size),
 * past the end of the stream included: a buffer of this size, the stream
 * followed by zero bytes, serves every decode of `size` bytes.
 * @throws {TypeError} if size is not a number
 * @throws {RangeError} if size is not a whole number from 0 to MAX_COUNT
 */
export function readBound(size: number): number;

/**
 * The stream positions decoding `size` bytes of `stream` reads, past its
 * end included: the length of its padded form.
 */
export function decompressBytesRead(stream: Bytes, size: number): number;

export interface CheckResult {
  /** Whether every expected byte is the byte decoded there. */
  ok: boolean;
  /** The first byte that differs, or expected.length where all agree. */
  position: number;
  /** The byte decoding makes at `position`; null where all agree. */
  byte: number | null;
}

/**
 * Whether `stream` decodes to `expected`: what decoding expected.length
 * bytes and comparing gives, found faster.
 * @throws {TypeError} if stream or expected is not bytes
 * @throws {Error} if there is not enough memory
 */
export function check(stream: Bytes, expected: Bytes): CheckResult;
