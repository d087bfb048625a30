// qv serve in a real browser: Debian's chromium, headless, driven by
// puppeteer-core, against the sample world. Each check saves a screenshot
// into the build tree. Skips (exit 77) only when the browser or
// puppeteer-core is not installed.
//
//   node serve_browser_test.mjs QV_EXE BUILD_DIR

import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

const [qv, build] = process.argv.slice(2);
const SKIP = 77;
const chromium = process.env.QUORVANE_CHROMIUM ?? '/usr/bin/chromium';
const modules = path.resolve(build, 'web', 'node_modules');
if (!fs.existsSync(chromium)) {
  console.log(`SKIP: no browser at ${chromium} (scripts/deps.sh browser installs Debian's chromium)`);
  process.exit(SKIP);
}
if (!fs.existsSync(path.join(modules, 'puppeteer-core'))) {
  console.log(`SKIP: puppeteer-core is not installed in ${modules} (scripts/web-deps.sh installs it)`);
  process.exit(SKIP);
}
const puppeteer = createRequire(path.join(modules, 'x.js'))('puppeteer-core');

const shots = path.resolve(build, 'test-artifacts', 'browser');
fs.mkdirSync(shots, { recursive: true });
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-browser-'));
execFileSync(qv, ['sample', path.join(scratch, 'world')]);
const portal = path.join(scratch, 'world', 'client_portal.dat');
const cell = path.join(scratch, 'world', 'client_cell_1.dat');
const run = (...args) => execFileSync(qv, args, { maxBuffer: 1 << 28 });
/// The bytes `qv export` writes for `id`.
const exported = (id, extension) => {
  const out = path.join(scratch, `${id}.${extension}`);
  run('export', portal, id, '-o', out);
  return fs.readFileSync(out);
};

// ---- Independent readings of qv's own output ------------------------------------

/// Width, height and RGBA pixels of an 8-bit RGBA, non-interlaced PNG.
function readPng(bytes) {
  let at = 8, width = 0, height = 0;
  const idat = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at), type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0); height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[9] !== 6 || body[12] !== 0) throw new Error('expected 8-bit RGBA without interlace');
    } else if (type === 'IDAT') idat.push(body);
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * 4, out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)], line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= 4 ? out[y * stride + x - 4] : 0, b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= 4 && y > 0 ? out[(y - 1) * stride + x - 4] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const predictor = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
      out[y * stride + x] = (line[x] + predictor) & 0xff;
    }
  }
  return { width, height, pixels: out };
}

/// Seconds of sound in a RIFF WAVE: the data chunk's length over the byte rate.
function waveSeconds(bytes) {
  let rate = 0;
  for (let at = 12; at + 8 <= bytes.length;) {
    const id = bytes.toString('latin1', at, at + 4), size = bytes.readUInt32LE(at + 4);
    if (id === 'fmt ') rate = bytes.readUInt32LE(at + 16);
    if (id === 'data') return size / rate;
    at += 8 + size + (size & 1);
  }
  throw new Error('no data chunk');
}

// ---- The server and the browser -------------------------------------------------------

const server = spawn(qv, ['serve', portal, '--source', cell, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
const base = await new Promise((resolve, reject) => {
  let text = '';
  server.stdout.on('data', (chunk) => {
    text += chunk;
    const line = text.split('\n')[0];
    if (text.includes('\n')) resolve(line.trim());
  });
  server.on('exit', (code) => reject(new Error(`qv serve exited with ${code}`)));
});

const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  userDataDir: path.join(scratch, 'profile'),
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--autoplay-policy=no-user-gesture-required'],
});
const page = await browser.newPage();
await page.setViewport({ width: 1280, height: 860 });
const pageErrors = [];
page.on('pageerror', (error) => pageErrors.push(error.message));
// Errors the browser reports on the console, such as a load the
// Content-Security-Policy refused (a texture of a model left blank); an
// error status of the API is the page's to show, not one of these.
page.on('console', (message) => {
  if (message.type() === 'error' && !message.text().startsWith('Failed to load resource')) pageErrors.push(message.text());
});

let passed = 0, failed = 0;
async function check(name, body) {
  try {
    await body();
    passed++;
    console.log(`ok   ${name}`);
  } catch (error) {
    failed++;
    console.log(`FAIL ${name}: ${error.message}`);
  }
  await page.screenshot({ path: path.join(shots, `${name}.png`) }).catch(() => {});
}
const expect = (condition, text) => { if (!condition) throw new Error(text); };
const paneTitle = () => page.$eval('#pane h2', (h) => h.textContent);
const open = async (ns, id) => {
  await page.evaluate((hash) => { location.hash = hash; }, `ns=${encodeURIComponent(ns)}&id=${id}`);
  await page.waitForFunction((want) => document.querySelector('#pane h2')?.textContent.startsWith(want + ' ·'), {}, id);
};
/// Share of the 3D view's pixels that differ from its background colour.
const drawnShare = () => page.$eval('#preview-3d canvas', (canvas) => {
  const copy = document.createElement('canvas');
  copy.width = canvas.width; copy.height = canvas.height;
  const g = copy.getContext('2d');
  g.drawImage(canvas, 0, 0);
  const data = g.getImageData(0, 0, copy.width, copy.height).data;
  let drawn = 0;
  for (let i = 0; i < data.length; i += 4) {
    if (Math.abs(data[i] - 0x20) + Math.abs(data[i + 1] - 0x26) + Math.abs(data[i + 2] - 0x2e) > 24) drawn++;
  }
  return drawn / (data.length / 4);
});

const sources = await (await fetch(base + 'api/sources')).json();
if (!sources.viewer3d) console.log('SKIP 3D checks: this qv was built without three.js (npm was unavailable when it was built)');

try {
  await page.goto(base, { waitUntil: 'networkidle0' });

  await check('list-and-kinds', async () => {
    await page.waitForSelector('#rows .row');
    const summary = await page.$eval('#summary', (e) => e.textContent);
    expect(summary.includes('81 entries'), `summary "${summary}"`);
    const kinds = await page.$$eval('#kinds a', (links) => links.map((a) => a.textContent));
    expect(kinds.some((k) => k.startsWith('Texture') && k.endsWith('11')), `kinds ${kinds.join(', ')}`);
  });

  await check('texture', async () => {
    await page.type('#filter', 'Texture 0x06000001');
    await page.waitForFunction(() => document.querySelectorAll('#rows .row').length === 1);
    await page.click('#rows .row');
    await page.waitForFunction(() => document.querySelector('#preview-image')?.naturalWidth > 0);
    const expected = readPng(exported('0x06000001', 'png'));
    const shown = await page.$eval('#preview-image', (img) => {
      const c = document.createElement('canvas');
      c.width = img.naturalWidth; c.height = img.naturalHeight;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      return { width: c.width, height: c.height, pixel: Array.from(g.getImageData(5, 3, 1, 1).data) };
    });
    expect(shown.width === expected.width && shown.height === expected.height,
      `size ${shown.width}x${shown.height}, qv export gives ${expected.width}x${expected.height}`);
    const at = (3 * expected.width + 5) * 4;
    const want = Array.from(expected.pixels.subarray(at, at + 4));
    expect(shown.pixel.join() === want.join(), `pixel (5,3) ${shown.pixel} != ${want}`);
    const hash = await page.evaluate(() => location.hash);
    expect(hash.includes('id=0x06000001'), `hash ${hash}`);
  });

  for (const [name, ns, id] of [['mesh', 'eor/portal', '0x01000001'], ['setup', 'eor/portal', '0x02000001'],
    ['interior-cell', 'eor/cell', '0xA9B40100'], ['landblock', 'eor/cell', '0xA9B4FFFF']]) {
    if (!sources.viewer3d) continue;
    await check(name, async () => {
      await open(ns, id);
      await page.waitForSelector('#preview-3d[data-ready]', { timeout: 20000 });
      await new Promise((r) => setTimeout(r, 500));
      const share = await drawnShare();
      expect(share > 0.01, `only ${(share * 100).toFixed(2)}% of the 3D view is drawn`);
    });
  }

  await check('wave', async () => {
    await open('eor/portal', '0x0A000001');
    await page.waitForFunction(() => Number.isFinite(document.querySelector('#preview-audio')?.duration));
    const duration = await page.$eval('#preview-audio', (a) => a.duration);
    const want = waveSeconds(exported('0x0A000001', 'wav'));
    expect(Math.abs(duration - want) < 0.01, `audio duration ${duration}, the WAV holds ${want}`);
  });

  await check('table', async () => {
    const spells = JSON.parse(run('dump', portal, '0x0E00000E').toString()).spells;
    const first = Object.values(spells)[0].name;
    await open('eor/portal', '0x0E00000E');
    await page.waitForSelector('#pane .tree');
    const text = await page.$eval('#pane .tree', (t) => t.textContent);
    expect(text.includes(JSON.stringify(first)), `the spell table shows no ${JSON.stringify(first)}`);
    // 64-bit fields are shown exactly, not rounded to a double.
    const dumped = run('dump', portal, '0x0E00000E').toString();
    const interval = dumped.match(/"recovery_interval": (\d+)/)[1];
    expect(text.includes(`recovery_interval: ${interval}`), `recovery_interval ${interval} is not shown exactly`);
  });

  await check('reference-link', async () => {
    await open('eor/portal', '0x02000001');
    await page.waitForSelector('#pane a[data-ref="0x01000001"]');
    await page.click('#pane a[data-ref="0x01000001"]');
    await page.waitForFunction(() => document.querySelector('#pane h2')?.textContent.startsWith('0x01000001 ·'));
  });

  await check('deep-link-reload', async () => {
    await page.goto('about:blank');
    await page.goto(`${base}#ns=eor%2Fcell&id=0xA9B4FFFF&q=Landblock`, { waitUntil: 'load' });
    await page.waitForFunction(() => document.querySelector('#pane h2')?.textContent.startsWith('0xA9B4FFFF ·'));
    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction(() => document.querySelector('#pane h2')?.textContent.startsWith('0xA9B4FFFF ·'));
    expect((await page.$eval('#filter', (f) => f.value)) === 'Landblock', 'the filter was not restored');
    const rows = await page.$$eval('#rows .row', (r) => r.length);
    expect(rows === 9, `${rows} landblock rows`);
    if (sources.viewer3d) await page.waitForSelector('#preview-3d[data-ready]', { timeout: 20000 });
  });

  await check('error-in-pane', async () => {
    await page.evaluate(() => { location.hash = 'ns=eor%2Fportal&id=0x06FFFFFF'; });
    await page.waitForSelector('#pane .error');
    const text = await page.$eval('#pane .error', (e) => e.textContent);
    expect(text.includes('0x06FFFFFF'), `error text "${text}"`);
    await open('eor/portal', '0x06000002');  // the page keeps working
  });

  await check('no-page-errors', async () => {
    expect(pageErrors.length === 0, pageErrors.join('; '));
  });
  fs.copyFileSync(path.join(shots, 'deep-link-reload.png'), path.join(shots, 'explorer.png'));
} finally {
  await browser.close();
  server.kill('SIGTERM');
  fs.rmSync(scratch, { recursive: true, force: true });
}
console.log(`screenshots in ${shots}`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
