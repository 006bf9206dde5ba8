// Headless Chromium for the page's test and the tools: a static server on
// 127.0.0.1 and a browser driven over the DevTools protocol on a pipe (no
// port, no WebSocket). The browser is the system's (Debian's chromium), found
// from QUILLMARSH_CHROMIUM or on PATH; it is never downloaded.
import { spawn } from 'node:child_process';
import { accessSync, constants, createReadStream, mkdtempSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { delimiter, extname, join, resolve, sep } from 'node:path';

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.json': 'application/json',
};

// Serves the files under `root` on 127.0.0.1 at a free port; `requests`
// lists every path asked for, with its status.
export async function serve(root) {
  const base = resolve(root);
  const requests = [];
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = resolve(join(base, path.endsWith('/') ? `${path}index.html` : path));
    let status = 200;
    if (req.method !== 'GET' || (file !== base && !file.startsWith(base + sep))) status = 403;
    else if (!statSync(file, { throwIfNoEntry: false })?.isFile()) status = 404;
    requests.push({ path, status });
    if (status !== 200) {
      res.writeHead(status).end();
      return;
    }
    res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' });
    createReadStream(file).pipe(res);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return { origin: `http://127.0.0.1:${server.address().port}`, requests, close: () => server.close() };
}

// The browser's path, or null.
export function findChromium() {
  const candidates = process.env.QUILLMARSH_CHROMIUM ? [process.env.QUILLMARSH_CHROMIUM] : [];
  for (const dir of (process.env.PATH ?? '').split(delimiter))
    for (const name of ['chromium', 'chromium-browser']) candidates.push(join(dir, name));
  for (const file of candidates) {
    try {
      accessSync(file, constants.X_OK);
      return file;
    } catch {}
  }
  return null;
}

// A headless browser. `page()` opens a tab and returns its session, with
// `send(method, params)`, `evaluate(expression)` (awaited, by value), the
// page's uncaught errors and console errors in `errors`, and the URL of
// every request it made, its workers' included, in `requests`.
export async function launch(chromium) {
  const profile = mkdtempSync(join(tmpdir(), 'quillmarsh-chromium-'));
  const args = [
    '--headless=new', '--remote-debugging-pipe', `--user-data-dir=${profile}`, '--no-first-run',
    '--no-default-browser-check', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--disable-default-apps', '--disable-extensions', '--disable-breakpad',
    '--disable-features=Translate,MediaRouter,OptimizationHints', '--metrics-recording-only',
    '--disable-dev-shm-usage', '--disable-gpu', '--mute-audio', '--password-store=basic',
    '--use-mock-keychain', '--hide-scrollbars',
  ];
  // Its sandbox cannot start for root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  // In a process group of its own, so that its helper processes end with it.
  const child = spawn(chromium, [...args, 'about:blank'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'],
    detached: true,
  });
  child.stdio[3].on('error', () => {});  // a browser that died is reported by exit
  let log = '';
  child.stderr.on('data', (d) => (log = (log + d).slice(-4000)));
  const exited = new Promise((ok) => child.once('exit', ok));

  let next = 1;
  const pending = new Map();
  const listeners = new Set();
  let buffer = '';
  child.stdio[4].setEncoding('utf8');
  child.stdio[4].on('data', (chunk) => {
    buffer += chunk;
    let end;
    while ((end = buffer.indexOf('\0')) >= 0) {
      const message = JSON.parse(buffer.slice(0, end));
      buffer = buffer.slice(end + 1);
      if (message.id && pending.has(message.id)) {
        const { ok, fail, method } = pending.get(message.id);
        pending.delete(message.id);
        if (message.error) fail(new Error(`${method}: ${message.error.message}`));
        else ok(message.result);
      } else {
        for (const listener of listeners) listener(message);
      }
    }
  });
  const send = (method, params = {}, sessionId) =>
    new Promise((ok, fail) => {
      const id = next++;
      pending.set(id, { ok, fail, method });
      child.stdio[3].write(`${JSON.stringify({ id, method, params, ...(sessionId && { sessionId }) })}\0`);
    });
  exited.then((code) => {
    for (const { fail, method } of pending.values()) fail(new Error(`${method}: the browser exited (${code}): ${log}`));
  });
  await send('Browser.getVersion');
  // Nothing a page offers for download is saved.
  await send('Browser.setDownloadBehavior', { behavior: 'deny' });

  async function page({ width = 1400, height = 1000 } = {}) {
    const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
    const call = (method, params) => send(method, params, sessionId);
    const errors = [];
    const requests = [];
    listeners.add((m) => {
      if (m.method === 'Network.requestWillBeSent') requests.push(m.params.request.url);
      if (m.sessionId !== sessionId) return;
      if (m.method === 'Target.attachedToTarget') {
        const worker = m.params.sessionId;
        send('Network.enable', {}, worker).catch(() => {});
        send('Runtime.runIfWaitingForDebugger', {}, worker).catch(() => {});
      }
      if (m.method === 'Runtime.exceptionThrown') errors.push(m.params.exceptionDetails.exception?.description ?? m.params.exceptionDetails.text);
      if (m.method === 'Runtime.consoleAPICalled' && m.params.type === 'error')
        errors.push(m.params.args.map((a) => a.value ?? a.description).join(' '));
    });
    await call('Page.enable');
    await call('Runtime.enable');
    await call('Network.enable');
    // Workers report their requests in sessions of their own.
    await call('Target.setAutoAttach', { autoAttach: true, waitForDebuggerOnStart: false, flatten: true });
    await call('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
    async function evaluate(expression) {
      const r = await call('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
      if (r.exceptionDetails) throw new Error(`in the page: ${r.exceptionDetails.exception?.description ?? r.exceptionDetails.text}`);
      return r.result.value;
    }
    // Opens `url` and waits until the page says it is done ("ready" or
    // "error" in body[data-state]).
    async function open(url, timeout = 60000) {
      errors.length = 0;
      // The document being left must not be taken for the new one.
      await evaluate('window.quillmarshLeft = true');
      await call('Page.navigate', { url });
      const until = Date.now() + timeout;
      for (;;) {
        const s = await evaluate(`!window.quillmarshLeft && document.readyState === 'complete' && document.body?.dataset.state`);
        if (s === 'ready' || s === 'error') return s;
        if (Date.now() > until) throw new Error(`${url} did not finish loading: ${errors.join('; ')}`);
        await new Promise((ok) => setTimeout(ok, 50));
      }
    }
    return { send: call, evaluate, open, errors, requests, close: () => send('Target.closeTarget', { targetId }) };
  }

  async function close() {
    try {
      await Promise.race([send('Browser.close'), new Promise((ok) => setTimeout(ok, 5000))]);
    } catch {}
    await Promise.race([exited, new Promise((ok) => setTimeout(ok, 5000))]);
    // What is left of its group, helpers that would go on writing the
    // profile included.
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {}
    await exited;
    for (const stream of child.stdio) stream?.destroy();
    rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
  return { page, close };
}
