// What the package's and the page's tests share: hexadecimal, deterministic
// data, and where the build put what they test.
import { readFileSync } from 'node:fs';
import { fileURLToPath, pathToFileURL } from 'node:url';

export function hex(text) {
  const digits = text.replace(/\s+/g, '');
  return Uint8Array.from(digits.match(/../g) ?? [], (h) => parseInt(h, 16));
}

export function toHex(bytes) {
  return Array.from(bytes, (b) => b.toString(16).toUpperCase().padStart(2, '0')).join(' ');
}

// Bytes from a seeded xorshift: the same for a seed on every run.
export function randomBytes(size, seed) {
  const out = new Uint8Array(size);
  let x = seed | 0 || 1;
  for (let i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    out[i] = x >>> 24;
  }
  return out;
}

export function fromBuild(variable) {
  const value = process.env[variable];
  if (!value) throw new Error(`${variable} is not set: run the tests through CTest`);
  return value;
}

export function moduleUrl(dir) {
  return pathToFileURL(`${dir}/index.js`).href;
}

const examples = new URL('../../examples/', import.meta.url);
export function examplePair(name) {
  return {
    stream: new Uint8Array(readFileSync(new URL(`${name}.compressed`, examples))),
    data: new Uint8Array(readFileSync(new URL(`${name}.uncompressed`, examples))),
  };
}

export const sourceDir = fileURLToPath(new URL('../..', import.meta.url));
