// Takes the README's screenshot of the page: node js/tools/screenshot.mjs
// WEB_DIR OUTPUT.png [QUERY]. The top of the page opened with QUERY (by
// default a pair whose fifth byte is wrong) in headless Chromium, 1280 by
// 1100 pixels.
import { writeFileSync } from 'node:fs';

import { findChromium, launch, serve } from './browser.mjs';

const [web, output, query = '?stream=123456789A&expected=0EEFE5110CFEE511'] = process.argv.slice(2);
if (!web || !output) {
  console.error('usage: node screenshot.mjs WEB_DIR OUTPUT.png [QUERY]');
  process.exit(2);
}
const chromium = findChromium();
if (!chromium) {
  console.error('no chromium: set QUILLMARSH_CHROMIUM or put it on PATH');
  process.exit(1);
}
const server = await serve(web);
const browser = await launch(chromium);
try {
  const page = await browser.page({ width: 1280, height: 1100 });
  const state = await page.open(`${server.origin}/index.html${query}`);
  if (state !== 'ready') throw new Error(`the page shows an error: ${await page.evaluate(`document.getElementById('error').textContent`)}`);
  await page.evaluate('new Promise((ok) => requestAnimationFrame(() => ok()))');
  const { data } = await page.send('Page.captureScreenshot', { format: 'png', captureBeyondViewport: false });
  writeFileSync(output, Buffer.from(data, 'base64'));
} finally {
  await browser.close();
  server.close();
}
