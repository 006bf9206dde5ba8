// The npm tarball as a user gets it: what it holds, and a fresh project that
// installs it offline and uses it by its name from an ES module, from
// CommonJS and from TypeScript.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';

import { fromBuild, sourceDir } from './support.mjs';

const tarball = fromBuild('QUILLMARSH_JS_TARBALL');
const npm = fromBuild('QUILLMARSH_NPM');
const tsc = process.env.QUILLMARSH_TSC;
const project = mkdtempSync(join(tmpdir(), 'quillmarsh-js-'));
after(() => rmSync(project, { recursive: true, force: true }));

// A command's output; where it fails, what it printed.
function run(file, args) {
  try {
    return execFileSync(file, args, { cwd: project, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (e) {
    throw new Error(`${file} ${args.join(' ')} failed:\n${e.stdout ?? ''}${e.stderr ?? ''}`);
  }
}

test('the tarball holds the module, its types and metadata, and nothing else', () => {
  const files = run('tar', ['-tzf', tarball]).trim().split('\n').sort();
  const expected = ['README.md', 'index.d.ts', 'index.js', 'package.json', 'quillmarsh-core.js', 'quillmarsh-core.wasm'];
  // The project's licence text goes along where the project has one.
  if (existsSync(join(sourceDir, 'LICENSE'))) expected.unshift('LICENSE');
  assert.deepEqual(files, expected.map((f) => `package/${f}`));
  const meta = JSON.parse(run('tar', ['-xzOf', tarball, 'package/package.json']));
  assert.equal(meta.name, 'quillmarsh');
  assert.equal(meta.license, 'MIT');
  assert.equal(meta.type, 'module');
  // TypeScript takes the first condition that matches: types must come first.
  assert.deepEqual(Object.keys(meta.exports['.']), ['types', 'default']);
});

const consumer = `
  const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  const stream = q.compress(new TextEncoder().encode('marsh marsh marsh'), { padded: true });
  const out = q.decompress(stream, 17);
  const r = q.check(Uint8Array.of(0x12, 0x34, 0x56, 0x78, 0x9a), Uint8Array.of(0x0e, 0xef, 0xe5, 0x11, 0x0c));
  console.log(new TextDecoder().decode(out), hex(q.decompress(Uint8Array.of(0x12, 0x34, 0x56, 0x78, 0x9a), 8)),
              r.ok, r.position, r.byte, q.version);`;

test('installed offline into a fresh project, it works by its name', () => {
  writeFileSync(join(project, 'package.json'), JSON.stringify({ name: 'consumer', private: true, type: 'module' }));
  run(npm, ['install', '--offline', '--no-audit', '--no-fund', '--ignore-scripts', '--cache', join(project, '.npm'), tarball]);
  const version = JSON.parse(run('tar', ['-xzOf', tarball, 'package/package.json'])).version;
  const line = `marsh marsh marsh 0eefe5110bfee511 false 4 11 ${version}\n`;

  writeFileSync(join(project, 'esm.mjs'), `import * as q from 'quillmarsh';\n${consumer}`);
  assert.equal(run(process.execPath, ['esm.mjs']), line);
  // CommonJS reaches the module through import(), as any ES module with a
  // top-level await.
  writeFileSync(join(project, 'cjs.cjs'), `import('quillmarsh').then((q) => {${consumer}});`);
  assert.equal(run(process.execPath, ['cjs.cjs']), line);
});

test('its types check a TypeScript user, and catch misuse', { skip: !tsc && 'no tsc (Debian: node-typescript)' }, () => {
  writeFileSync(join(project, 'tsconfig.json'), JSON.stringify({
    compilerOptions: { module: 'node16', moduleResolution: 'node16', target: 'es2022', lib: ['es2022', 'dom'],
                       types: [], strict: true, noEmit: true },
    files: ['use.ts'],
  }));
  writeFileSync(join(project, 'use.ts'), `
    import { check, compress, decompress, decompressBytesRead, MAX_COUNT, readBound, version, type CheckResult,
             Checker, Compressor, Decompressor, compressStream, decompressStream } from 'quillmarsh';
    const data: Uint8Array = new Uint8Array(8);
    const stream: Uint8Array = compress(data, { padded: true });
    const out: Uint8Array = decompress(stream.buffer, data.length);
    const r: CheckResult = check(stream, out);
    const where: number = r.position;
    const byte: number | null = r.byte;
    const read: number = decompressBytesRead(new DataView(stream.buffer), MAX_COUNT) + readBound(8);
    const text: string = version;
    // @ts-expect-error a string is not bytes
    decompress('123456789A', 8);
    // @ts-expect-error padded is a boolean
    compress(data, { padded: 1 });
    // @ts-expect-error the byte may be null
    const sure: number = r.byte;
    const d = new Decompressor(8);
    const pieces: Uint8Array[] = [d.decompress(stream), d.flush()];
    const eof: boolean = d.eof;
    const c = new Compressor({ padded: false });
    pieces.push(c.compress(data), c.flush());
    const k = new Checker();
    const final: CheckResult = k.check(stream, data) && k.end();
    const s: ReadableStream<Uint8Array> = new Blob([data]).stream().pipeThrough(compressStream()).pipeThrough(decompressStream(8));
    d.close();
    // @ts-expect-error a Decompressor needs its size
    new Decompressor();
    export const used = [where, byte, read, text, r.ok === true, sure, pieces, eof, final, s];`);
  run(tsc, ['-p', project]);
});

test('the READMEs\' JavaScript examples run as a reader copies them', () => {
  let n = 0;
  for (const readme of ['README.md', 'js/package/README.md']) {
    const text = readFileSync(join(sourceDir, readme), 'utf8');
    for (const [, code] of text.matchAll(/^```js\n([\s\S]*?)^```$/gm)) {
      writeFileSync(join(project, `example${++n}.mjs`), code);
      run(process.execPath, [`example${n}.mjs`]);
    }
  }
  assert.ok(n >= 2);
});
