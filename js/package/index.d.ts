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

/**
 * What the streaming objects share: they hold memory of the module until
 * closed (or collected), and where Symbol.dispose exists, `using` closes them.
 */
declare class Owner {
  /** Releases the object's memory in the module; any use after it throws. */
  close(): void;
}

/**
 * Decodes `size` bytes of a stream that arrives in pieces: each piece gives
 * the output it settles, flush() the rest. Holds a few hundred bytes, never
 * the stream or the output.
 */
export class Decompressor extends Owner {
  /** @throws {RangeError} if size is not a whole number from 0 to MAX_COUNT */
  constructor(size: number);
  /** The output the stream so far determines, with this piece of it. */
  decompress(stream: Bytes): Uint8Array;
  /** Declares the end of the stream (positions past it read as 0) and gives the rest. */
  flush(): Uint8Array;
  /** Output bytes still to come. */
  readonly remaining: number;
  /** Whether all `size` bytes have been given out. */
  readonly eof: boolean;
  /** Stream positions read so far, past its end included. */
  readonly bytesRead: number;
}

/**
 * Encodes an input that arrives in pieces: each piece gives the stream bytes
 * that are final, flush() the rest, after which a new stream starts. They
 * join into the stream compress() gives for all of the input.
 */
export class Compressor extends Owner {
  constructor(options?: CompressOptions);
  /** The stream bytes that are final once `data` is encoded too. */
  compress(data: Bytes): Uint8Array;
  /** The rest of the stream; the next compress() starts a new one. */
  flush(): Uint8Array;
  /** Input bytes of the stream being made. */
  readonly bytesIn: number;
}

/**
 * Checks a stream against the bytes it should decode to, both arriving in
 * pieces: check() takes the next of either or both and gives the result so
 * far, end() declares the end of the stream and gives the result check()
 * gives for all of them.
 */
export class Checker extends Owner {
  constructor();
  check(stream?: Bytes, expected?: Bytes): CheckResult;
  end(): CheckResult;
  /** The result so far: while all agree, `position` is the number checked. */
  readonly result: CheckResult;
}

// The web streams' types come with TypeScript's "dom" library or Node's types.

/** A TransformStream from the bytes written to it to their stream, as compress() makes it. */
export function compressStream(options?: CompressOptions): TransformStream<Bytes, Uint8Array>;

/** A TransformStream from a stream to the `size` bytes it decodes to, each as soon as it is settled. */
export function decompressStream(size: number): TransformStream<Bytes, Uint8Array>;
