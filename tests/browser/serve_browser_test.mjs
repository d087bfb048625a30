// qv serve in a real browser: Debian's chromium, headless, driven by
// puppeteer-core, against the sample world. Each check saves a screenshot
// into the build tree. Skips (exit 77) only when the browser or
// puppeteer-core is not installed.
//
//   node serve_browser_test.mjs QV_EXE BUILD_DIR
//
// With QUORVANE_SERVE_WORLD naming a directory that holds client_portal.dat
// and client_cell_1.dat (such as `qv sample --scale retail DIR` writes), it
// checks that world instead at scale: the time to the first rows, scrolling
// to the end and to any position, the filter, a preview of every kind, the
// latency of list pages and the server's memory, and prints the figures.

import { spawn, spawnSync, execFileSync } from 'node:child_process';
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
const world = process.env.QUORVANE_SERVE_WORLD ? path.resolve(process.env.QUORVANE_SERVE_WORLD) : path.join(scratch, 'world');
if (!process.env.QUORVANE_SERVE_WORLD) execFileSync(qv, ['sample', world]);
const portal = path.join(world, 'client_portal.dat');
const cell = path.join(world, 'client_cell_1.dat');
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

/// `qv serve FILES` on a free port: the process and its URL.
async function startServer(files) {
  const process = spawn(qv, ['serve', ...files, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve, reject) => {
    let text = '';
    process.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.split('\n')[0].trim());
    });
    process.on('exit', (code) => reject(new Error(`qv serve exited with ${code}`)));
  });
  return { process, url };
}
const { process: server, url: base } = await startServer([portal, '--source', cell]);

const REBOUND_NAMES = ['127.attacker.example', '127.0.0.1.evil.com', 'rebind.example'];
const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  userDataDir: path.join(scratch, 'profile'),
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--autoplay-policy=no-user-gesture-required',
    // Names of a page elsewhere, as DNS rebinding leaves them: pointing at the server.
    `--host-resolver-rules=${REBOUND_NAMES.map((name) => `MAP ${name} 127.0.0.1`).join(', ')}`],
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
async function check(name, body, target = page) {
  try {
    await body();
    passed++;
    console.log(`ok   ${name}`);
  } catch (error) {
    failed++;
    console.log(`FAIL ${name}: ${error.message}`);
  }
  await target.screenshot({ path: path.join(shots, `${name}.png`) }).catch(() => {});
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

/// The sample world: each kind's preview against what qv writes.
async function sampleChecks() {
  await page.goto(base, { waitUntil: 'networkidle0' });

  await check('list-and-kinds', async () => {
    await page.waitForSelector('#rows .row');
    const summary = await page.$eval('#summary', (e) => e.textContent);
    expect(summary.includes('85 entries'), `summary "${summary}"`);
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

  if (sources.viewer3d) {
    // The animated setup plays its first animation (the walk): a part's
    // world position differs between two times, and the slider shows a pose.
    const partAt = (seconds) => page.$eval('#preview-3d', (box, t) => {
      box.player.setPlaying(false);
      box.player.seek(t);
      return box.player.worldPosition('part_2_(0x01000001)');
    }, seconds);
    await check('animated-setup', async () => {
      await open('eor/portal', '0x02000011');
      await page.waitForSelector('#preview-3d[data-ready]', { timeout: 20000 });
      const names = await page.$$eval('#preview-animation option', (o) => o.map((x) => x.textContent));
      expect(names.length === 2 && names[0] === '0x03000002 (cycle 0x003D0005)', `animations ${names.join(', ')}`);
      const before = await page.$eval('#preview-3d', (box) => box.player.time());
      await new Promise((r) => setTimeout(r, 400));
      const after = await page.$eval('#preview-3d', (box) => box.player.time());
      expect(after !== before, `the animation does not play (time ${before} then ${after})`);
      await page.click('#preview-play');  // pause, then pose it by time
      const start = await partAt(0), later = await partAt(0.1);
      expect(start && later, 'no node "part 2" in the view');
      const moved = Math.hypot(...start.map((v, i) => v - later[i]));
      expect(moved > 0.1, `part 2 stays at ${start} (moved ${moved})`);
      await page.$eval('#preview-scrub', (input) => {
        input.value = '0.07';
        input.dispatchEvent(new Event('input'));
      });
      await new Promise((r) => setTimeout(r, 300));
      expect(await drawnShare() > 0.01, 'the paused pose is not drawn');
    });
    await check('animation-on-setup', async () => {
      await open('eor/portal', '0x03000003');
      await page.waitForSelector('#preview-3d[data-ready]', { timeout: 20000 });
      const setups = await page.$$eval('#preview-setup option', (o) => o.map((x) => x.value));
      expect(setups.join() === '0x02000010,0x02000011', `setups offered ${setups.join(', ')}`);
      // The turn turns the third part about its origin: a point beside the
      // origin goes a quarter round in two key frames.
      const pointAt = (seconds) => page.$eval('#preview-3d', (box, t) => {
        box.player.setPlaying(false);
        box.player.seek(t);
        return box.player.worldPosition('part_2_(0x01000010)', [1, 0, 0]);
      }, seconds);
      const start = await pointAt(0), quarter = await pointAt(2 / 30);
      const moved = Math.hypot(...start.map((v, i) => v - quarter[i]));
      expect(Math.abs(moved - Math.SQRT2) < 1e-3, `the point moved ${moved}, a quarter turn moves it ${Math.SQRT2}`);
      await page.select('#preview-setup', '0x02000011');
      await page.waitForFunction(() => document.querySelector('#preview-3d')?.player?.worldPosition('part_2_(0x01000001)'),
        { timeout: 20000 });
    });
  }

  await check('motion-table', async () => {
    await open('eor/portal', '0x09000002');
    await page.waitForSelector('#motion-table');
    const text = await page.$eval('#motion-table', (t) => t.textContent);
    for (const want of ['Cycles (2)', '0x003D0005', 'Modifiers (1)', '0x2000004A', 'Links (1)', '0x8000003D']) {
      expect(text.includes(want), `the motion table view has no "${want}"`);
    }
  });
  await check('motion-table-link', async () => {
    await page.click('#motion-table a[data-ref="0x03000002"]');
    await page.waitForFunction(() => document.querySelector('#pane h2')?.textContent.startsWith('0x03000002 ·'));
  });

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

  await check('used-by-texture', async () => {
    // The server builds its reference index after it starts; the section waits for it.
    await open('eor/portal', '0x06000100');
    await page.waitForFunction(() => document.querySelector('#used-by h3')?.textContent.startsWith('Used by ('), { timeout: 20000 });
    const text = await page.$eval('#used-by', (box) => { box.scrollIntoView(); return box.textContent; });
    expect(text.includes('Used by (1)') && text.includes('0x05000100 SurfaceTexture · eor/portal · referenced'), `used by: ${text}`);
    // The record tree shows the texture's own id in hex, as the list does.
    await page.waitForSelector('#pane .tree');
    const tree = await page.$eval('#pane .tree', (t) => t.textContent);
    expect(tree.includes('id: 0x06000100'), 'the record tree shows its id in decimal');
  });

  await check('name-search', async () => {
    // Part of a spell's name finds the spell table, and the row says where the name is.
    const spells = Object.entries(JSON.parse(run('dump', portal, '0x0E00000E').toString()).spells);
    const [number, spell] = spells.find(([, s]) => s.name.length >= 4);
    const part = spell.name.slice(1, 4);
    await page.goto(base, { waitUntil: 'networkidle0' });
    await page.type('#filter', `"${part}"`);
    await page.waitForFunction(() => / texts? match(es)?$/.test(document.querySelector('#count').textContent), { timeout: 20000 });
    const rows = await page.$$eval('#rows .row.matches', (r) => r.map((row) => ({ id: row.dataset.id, text: row.textContent })));
    const want = `"${spell.name}" /spells/${number}/name`;
    expect(rows.some((r) => r.id === '0x0E00000E' && r.text.includes(want)), `no row shows ${want}: ${JSON.stringify(rows.slice(0, 5))}`);
    const head = await page.$eval('#list-head', (h) => h.textContent);
    expect(head.includes('matched text and field'), `list head "${head}"`);
    await page.click('#rows .row.matches[data-id="0x0E00000E"]');
    await page.waitForFunction(() => document.querySelector('#pane h2')?.textContent.startsWith('0x0E00000E ·'));
  });

  await check('terrain-labels', async () => {
    await page.goto('about:blank');
    await page.goto(`${base}#ns=eor%2Fcell&id=0xA9B4FFFF`, { waitUntil: 'load' });
    await page.waitForSelector('#pane .tree .note');
    const words = JSON.parse(run('dump', cell, '0xA9B4FFFF').toString()).terrain;
    const region = JSON.parse(run('dump', portal, '0x13000000').toString()).terrain_info.terrain_types;
    const leaves = await page.$$eval('#pane .tree .leaf', (all) => all.filter((l) => l.querySelector('.note')).map((l) => l.textContent));
    expect(leaves.length === words.length, `${leaves.length} terrain words labelled, the landblock has ${words.length}`);
    for (const v of [1, 2, 3, 40]) {
      const type = (words[v] >> 2) & 31;
      const want = `${v}: ${words[v]} road ${words[v] & 3} · ${region[type].name} (type ${type}) · scenery ${words[v] >> 11}`;
      expect(leaves[v] === want, `terrain word ${v} shows "${leaves[v]}", expected "${want}"`);
    }
    await page.$eval('#pane .tree .note', (n) => n.scrollIntoView({ block: 'center' }));
  });

  await check('deep-link-far-down', async () => {
    // The last entry of the list is out of view at the top: a link to it scrolls there and marks it.
    const all = await (await fetch(base + 'api/entries?limit=1000')).json();
    const last = all.entries.at(-1);
    await page.goto('about:blank');
    await page.goto(`${base}#ns=${encodeURIComponent(last.ns)}&id=${last.id.toLowerCase()}`, { waitUntil: 'load' });
    await page.waitForFunction((id) => {
      const row = document.querySelector(`#rows .row.selected[data-id="${id}"]`);
      if (!row) return false;
      const view = document.querySelector('#scroller').getBoundingClientRect(), box = row.getBoundingClientRect();
      return box.top >= view.top - 1 && box.bottom <= view.bottom + 1;
    }, { timeout: 10000 }, last.id);
    expect(await page.$eval('#scroller', (s) => s.scrollTop) > 0, 'the list did not scroll');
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

  await check('dns-rebinding', async () => {
    // A page of another name, once that name points at 127.0.0.1, runs as
    // its own origin on the server's port: it reads nothing from the server.
    const port = new URL(base).port;
    for (const name of REBOUND_NAMES) {
      const origin = `http://${name}:${port}`;
      const response = await page.goto(`${origin}/`, { waitUntil: 'load' });
      expect(response.status() === 421, `${name}: the page answered ${response.status()}`);
      const read = await page.evaluate(async () => {
        const answer = await fetch('/api/sources');
        return { status: answer.status, body: await answer.text() };
      });
      expect(read.status === 421 && !read.body.includes('client_portal.dat'), `${name}: /api/sources answered ${read.status}`);
    }
    await page.goto(base, { waitUntil: 'networkidle0' });
  });

  // qv serve A --compare B: B is the sample with more meshes and textures and other pixels and table rows.
  const bulk = path.join(scratch, 'bulk');
  run('sample', '--bulk', '3', bulk);
  const compared = await startServer([portal, '--source', cell, '--compare', path.join(bulk, 'client_portal.dat'),
    '--compare-source', path.join(bulk, 'client_cell_1.dat')]);
  try {
    await check('compare-texture', async () => {
      await page.goto(`${compared.url}#ns=eor%2Fportal&id=0x06000008`, { waitUntil: 'load' });
      await page.waitForFunction(() => document.querySelector('#compare-status').textContent.includes('changed ·'), { timeout: 20000 });
      await page.waitForSelector('#compare-difference', { timeout: 20000 });
      const entry = await (await fetch(`${compared.url}api/compare/entry?id=0x06000008&ns=eor%2Fportal`)).json();
      const shown = await page.evaluate(() => {
        const size = (img) => [img.naturalWidth, img.naturalHeight];
        const canvas = document.querySelector('#compare-difference');
        const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        let red = 0;
        for (let i = 0; i < data.length; i += 4) if (data[i] === 220 && data[i + 1] === 30) red++;
        return { old: size(document.querySelector('#compare-old')), now: size(document.querySelector('#compare-new')), red,
          text: document.querySelector('#compare').textContent };
      });
      expect(shown.old.join() === '16,16' && shown.now.join() === '16,16', `pictures ${shown.old} and ${shown.now}`);
      expect(shown.red === entry.image.differing_pixels, `${shown.red} red pixels, ${entry.image.differing_pixels} differ`);
      expect(shown.text.includes(`${entry.image.differing_pixels} pixels differ`), `compare box "${shown.text}"`);
      // The list marks the changed textures.
      const marks = await page.$$eval('#rows .row[data-change]', (r) => r.map((row) => `${row.dataset.id} ${row.dataset.change}`));
      expect(marks.includes('0x06000008 changed'), `marked rows ${marks.join(', ')}`);
    });
    await check('compare-fields', async () => {
      await page.click('#changes');
      await page.waitForFunction(() => document.querySelector('#count').textContent.endsWith('differ'));
      const rows = await page.$$eval('#rows .row', (r) => r.map((row) => `${row.dataset.id} ${row.dataset.change}`));
      expect(rows.includes('0x06010001 removed') && rows.includes('0x0E000002 changed'), `rows ${rows.join(', ')}`);
      await page.click('#rows .row[data-id="0x0E000002"]');
      await page.waitForSelector('#compare-fields td.path');
      // qv diff exits 1: the stacks differ.
      const answer = spawnSync(qv, ['diff', path.join(bulk, 'client_portal.dat'), portal, '--kind', 'Table', '--json'],
        { maxBuffer: 1 << 28 });
      expect(answer.status === 1, `qv diff exited ${answer.status}`);
      const diff = JSON.parse(answer.stdout.toString()).entries.find((e) => e.id === 0x0E000002);
      const cells = await page.$$eval('#compare-fields tr', (r) => r.slice(1, 4).map((row) => [...row.children].map((c) => c.textContent)));
      for (const [i, [field, old, now]] of cells.entries()) {
        const want = diff.fields[i];
        expect(field === want.path && old === JSON.stringify(want.old) && now === JSON.stringify(want.new),
          `row ${i}: ${field} ${old} -> ${now}, qv diff: ${want.path} ${JSON.stringify(want.old)} -> ${JSON.stringify(want.new)}`);
      }
      await page.$eval('#compare-fields', (t) => t.scrollIntoView({ block: 'start' }));
      await page.screenshot({ path: path.join(shots, 'compare-fields-table.png') });
      await page.click('#rows .row[data-id="0x06010001"]');
      // An entry only the other stack holds: its picture from there, and no error for its absence here.
      await page.waitForFunction(() => document.querySelector('#compare')?.dataset.change === 'removed');
      await page.waitForFunction(() => document.querySelector('#compare-old')?.naturalWidth > 0);
      await page.waitForFunction(() => document.querySelector('#pane h2').textContent === '0x06010001 · Texture');
      expect(!(await page.$('#pane .error')), 'an error in the pane of a removed entry');
    });
  } finally {
    compared.process.kill('SIGTERM');
  }

  await check('export-warnings', async () => {
    // An archive for the game's logic keeps the mesh but not its surfaces.
    const archive = path.join(scratch, 'logic.qva');
    run('strip', '--portal', portal, '--cell', cell, '--manifest', 'logic', '-o', archive);
    const other = await startServer([archive]);
    try {
      await page.goto(`${other.url}#ns=eor%2Fportal&id=0x01000001`, { waitUntil: 'load' });
      await page.waitForSelector('#preview-warnings');
      const text = await page.$eval('#preview-warnings', (e) => e.textContent);
      expect(text.includes('2 export warnings') && text.includes('surface 0x08000001') && text.includes('untextured'),
        `warnings "${text}"`);
      if (sources.viewer3d) await page.waitForSelector('#preview-3d[data-ready]', { timeout: 20000 });
    } finally {
      other.process.kill('SIGTERM');
    }
  });
}

// ---- The World view ----------------------------------------------------------------

/// The map's hash position: [x, r, scale].
const mapPosition = () => page.evaluate(() => new URLSearchParams(location.hash.slice(1)).get('map').split(',').map(Number));
/// Whether the map canvas shows tiles (not only its background) at (x, y) CSS px.
const mapDrawnAt = (x, y) => page.$eval('#map', (c, x, y) => {
  const dpr = window.devicePixelRatio || 1;
  const [r, g, b] = c.getContext('2d').getImageData(Math.round(x * dpr), Math.round(y * dpr), 1, 1).data;
  return Math.abs(r - 0x1b) + Math.abs(g - 0x23) + Math.abs(b - 0x30) > 30;
}, x, y);

/// The map: open it, pan, zoom, read the landblock under the cursor, select
/// one by a click and its neighbour by a key, follow an interior cell link.
async function worldChecks(figures) {
  const world = await (await fetch(base + 'api/world')).json();
  // A landblock with interior cells and an eastern neighbour.
  const [name, cells] = Object.entries(world.interiors).find(([n]) => parseInt(n.slice(0, 2), 16) < 0xFE);
  const x = parseInt(name.slice(0, 2), 16), y = parseInt(name.slice(2), 16);
  const east = ((x + 1) << 8 | y).toString(16).toUpperCase().padStart(4, '0');
  let box;

  await check('world-open', async () => {
    await page.goto(base, { waitUntil: 'load' });
    await page.click('#world-toggle');
    await page.waitForFunction(() => document.querySelector('#world-summary').textContent.includes('with interior cells'));
    box = await page.$eval('#map', (c) => { const b = c.getBoundingClientRect(); return { left: b.left, top: b.top, width: b.width, height: b.height }; });
    expect(box.width > 300 && box.height > 300, `map of ${box.width} x ${box.height}`);
    // Zoom 0 covers the whole world: the sample's landblocks lie near (169.5, 75.5) of the 256 places.
    await page.waitForFunction((bx, by) => {
      const c = document.querySelector('#map');
      const dpr = window.devicePixelRatio || 1;
      const [r, g, b] = c.getContext('2d').getImageData(Math.round(bx * dpr), Math.round(by * dpr), 1, 1).data;
      return Math.abs(r - 0x1b) + Math.abs(g - 0x23) + Math.abs(b - 0x30) > 30;
    }, { timeout: 15000 }, box.width / 2 + (x + 0.5 - 128) * 3, box.height / 2 + (255 - y + 0.5 - 128) * 3);
    if (figures) {
      await page.waitForFunction(() => document.querySelector('#map').dataset.pending === '0', { timeout: 60000 });
      await page.screenshot({ path: path.join(shots, 'world-map-whole.png') });
    }
  });

  await check('world-pan-and-zoom', async () => {
    const [x0, r0, s0] = await mapPosition();
    const cx = box.left + box.width / 2, cy = box.top + box.height / 2;
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    await page.mouse.move(cx - 60, cy - 30, { steps: 6 });
    await page.mouse.up();
    const [x1, r1] = await mapPosition();
    expect(Math.abs(x1 - (x0 + 60 / s0)) < 0.05 && Math.abs(r1 - (r0 + 30 / s0)) < 0.05,
      `dragging by (-60, -30) px moved the map from (${x0}, ${r0}) to (${x1}, ${r1}) at ${s0} px a landblock`);
    await page.mouse.wheel({ deltaY: -400 });
    await page.waitForFunction((s) => Number(new URLSearchParams(location.hash.slice(1)).get('map').split(',')[2]) > s * 1.5, {}, s0);
    expect(!(await page.$('#pane .error')), 'an error in the pane');
  });

  await check('world-cursor-and-select', async () => {
    // A deep link centred on the landblock at 64 px a landblock.
    await page.goto('about:blank');
    await page.goto(`${base}#view=world&map=${x + 0.5},${255 - y + 0.5},64`, { waitUntil: 'load' });
    await page.waitForFunction(() => document.querySelector('#world-summary').textContent.includes('with interior cells'));
    const cx = box.left + box.width / 2, cy = box.top + box.height / 2;
    await page.mouse.move(cx + 10, cy - 10);
    await page.waitForFunction((n) => document.querySelector('#world-status').dataset.landblock === n, {}, name);
    const status = await page.$eval('#world-status', (e) => e.textContent);
    expect(status.startsWith(`0x${name} · landblock (${x}, ${y})`), `status "${status}"`);
    await page.waitForFunction((bx, by) => {
      const c = document.querySelector('#map');
      const [r, g, b] = c.getContext('2d').getImageData(Math.round(bx * devicePixelRatio), Math.round(by * devicePixelRatio), 1, 1).data;
      return Math.abs(r - 0x1b) + Math.abs(g - 0x23) + Math.abs(b - 0x30) > 30;
    }, { timeout: 15000 }, box.width / 2 + 10, box.height / 2 - 10);
    // A click on the landblock to the east selects it: its terrain in the pane, the URL.
    await page.mouse.click(cx + 64 + 10, cy);
    await page.waitForFunction((n) => document.querySelector('#world-info').dataset.landblock === n, {}, east);
    await page.waitForFunction((n) => document.querySelector('#pane h2')?.textContent.startsWith(`0x${n}FFFF ·`), {}, east);
    const hash = await page.evaluate(() => location.hash);
    expect(hash.includes(`lb=${east}`) && hash.includes('view=world'), `hash ${hash}`);
    // Its western neighbour is one key press away, with its interior cells as links.
    await page.keyboard.press('ArrowLeft');
    await page.waitForFunction((n) => document.querySelector('#world-info').dataset.landblock === n, {}, name);
    await page.waitForSelector('#world-info .cell-links a');
    const heading = await page.$eval('#world-info .cells h3', (h) => h.textContent);
    expect(heading === `Interior cells (${cells.toLocaleString()})`, `"${heading}", /api/world says ${cells}`);
    if (sources.viewer3d) await page.waitForSelector('#preview-3d[data-ready]', { timeout: 30000 });
    await page.waitForFunction(() => document.querySelector('#map').dataset.pending === '0', { timeout: 60000 });
    await page.screenshot({ path: path.join(shots, 'world-map-landblock.png') });
    const first = await page.$eval('#world-info .cell-links a', (a) => a.textContent);
    await page.click('#world-info .cell-links a');
    await page.waitForFunction((id) => document.querySelector('#pane h2')?.textContent.startsWith(`${id} ·`), {}, first);
    // A reload restores the map and the selection.
    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction((n) => document.querySelector('#world-info').dataset.landblock === n, {}, name);
    expect(await page.evaluate(() => document.body.classList.contains('world')), 'the World view was not restored');
  });
}

// ---- What the world queries say under the cursor ------------------------------------

/// The library's answer to a query, as `qv query --json` prints it.
const libraryAnswer = (...words) =>
  JSON.parse(run('query', cell, '--source', portal, '--json', '--', ...words.map(String)).toString());
/// The server's answer to the same query, from the endpoint.
const endpointAnswer = async (kind, values) =>
  (await fetch(base + `api/query/${kind}?` + new URLSearchParams(Object.entries(values).map(([k, v]) => [k, String(v)])))).json();

/// Hovers the World view over an interior cell and a cell's 3D view, and
/// checks each shown answer against the library's for the same point or ray.
async function queryChecks() {
  const world = await (await fetch(base + 'api/world')).json();
  const name = Object.keys(world.interiors)[0];
  const lx = parseInt(name.slice(0, 2), 16), ly = parseInt(name.slice(2), 16);
  const cellId = `0x${name}0100`;
  const frame = JSON.parse(run('dump', cell, cellId).toString()).position.origin;
  // A point just inside the cell's corner, in world metres.
  const px = lx * world.landblock_m + frame.x + 1, py = ly * world.landblock_m + frame.y + 1;

  await check('world-hover-answers', async () => {
    await page.goto('about:blank');
    // The map centred on the point at the largest scale.
    const mx = px / world.landblock_m, mr = 256 - py / world.landblock_m;
    await page.goto(`${base}#view=world&map=${mx},${mr},256`, { waitUntil: 'load' });
    await page.waitForFunction(() => document.querySelector('#world-summary').textContent.includes('with interior cells'));
    // The probe reaches down from the ground into the cell, 1 m above its floor.
    const ground = libraryAnswer('ground', px, py).ground;
    await page.$eval('#world-probe', (input, v) => { input.value = String(v); }, frame.z + 1 - ground.z);
    const box = await page.$eval('#map', (c) => { const b = c.getBoundingClientRect(); return { left: b.left, top: b.top, width: b.width, height: b.height }; });
    await page.mouse.move(box.left + box.width / 2, box.top + box.height / 2);
    await page.waitForFunction(() => /interior cell|outdoors/.test(document.querySelector('#world-answer').textContent));
    const shown = await page.$eval('#world-answer', (e) => ({ text: e.textContent, ...e.dataset }));
    // The point asked about is the one under the cursor, within a pixel (0.75 m at this scale).
    expect(Math.abs(shown.x - px) < 1 && Math.abs(shown.y - py) < 1, `asked about (${shown.x}, ${shown.y}), the cursor is at (${px}, ${py})`);
    const g = libraryAnswer('ground', shown.x, shown.y).ground;
    const c = libraryAnswer('cell', shown.x, shown.y, shown.z);
    expect(c.cell === cellId, `the library puts (${shown.x}, ${shown.y}, ${shown.z}) in ${c.cell}, not ${cellId}`);
    const want = `ground ${g.z.toFixed(2)} m · terrain type ${g.terrain_type} · road ${g.road} · scenery ${g.scenery} · ` +
      `landblock ${g.landblock} · outdoor cell ${g.outdoor_cell} (${g.cell_x}, ${g.cell_y}) · interior cell ${c.cell}`;
    expect(shown.text === want, `shown "${shown.text}", the library says "${want}"`);
    // Off the grid's landblocks: no ground, said so.
    await page.mouse.move(box.left + 4, box.top + 4);
    await page.waitForFunction((t) => document.querySelector('#world-answer').textContent !== t, {}, shown.text);
    await page.mouse.move(box.left + box.width / 2, box.top + box.height / 2);
    await page.waitForFunction((t) => document.querySelector('#world-answer').textContent === t, {}, want);
    await page.screenshot({ path: path.join(shots, 'world-hover.png') });
  });

  if (!sources.viewer3d) return;
  await check('cell-3d-hover-answers', async () => {
    await page.goto('about:blank');
    await page.goto(`${base}#ns=${encodeURIComponent(world.cell_ns)}&id=${cellId}`, { waitUntil: 'load' });
    await page.waitForSelector('#preview-3d[data-ready]', { timeout: 30000 });
    const view = await page.$eval('#preview-3d canvas', (c) => { const b = c.getBoundingClientRect(); return { left: b.left, top: b.top, width: b.width, height: b.height }; });
    // The middle of the view looks at the middle of the cell.
    await page.mouse.move(view.left + view.width / 2, view.top + view.height / 2);
    await page.waitForFunction(() => document.querySelector('#preview-hit')?.dataset.origin);
    const shown = await page.$eval('#preview-hit', (e) => ({ text: e.textContent, origin: JSON.parse(e.dataset.origin), direction: JSON.parse(e.dataset.direction) }));
    const answer = libraryAnswer('ray', ...shown.origin, ...shown.direction);
    expect(answer.hit, `the library's ray from ${shown.origin} along ${shown.direction} hits nothing; shown "${shown.text}"`);
    const h = answer.hit;
    expect(h.cell === cellId && h.kind !== 'terrain', `the ray hits ${h.kind} ${h.cell ?? h.landblock}, not the cell ${cellId}`);
    const [hx, hy, hz] = h.point.map((v) => v.toFixed(2));
    const owner = h.kind === 'cell' ? `cell ${h.cell} polygon ${h.polygon}`
      : `object ${h.object} (static ${h.object_index} of cell ${h.cell}) part ${h.part} mesh ${h.mesh} polygon ${h.polygon}`;
    const want = `hit ${h.distance.toFixed(2)} m at (${hx}, ${hy}, ${hz}) · ${owner}`;
    expect(shown.text === want, `shown "${shown.text}", the library says "${want}"`);
    // The endpoint gives the library's JSON itself.
    const [ox, oy, oz] = shown.origin, [dx, dy, dz] = shown.direction;
    const served = await endpointAnswer('ray', { ox, oy, oz, dx, dy, dz });
    expect(JSON.stringify(served) === JSON.stringify(answer), `endpoint ${JSON.stringify(served)}, qv ${JSON.stringify(answer)}`);
    // The ray starts at the camera, outside the cell, a few metres from the point it hits.
    expect(h.distance > 0.5 && h.distance < 200, `hit at ${h.distance} m`);
    // The point hit is marked in the view, under the cursor: the ray went from the
    // view's frame to the world's and the point came back to where it was asked.
    await page.waitForFunction(() => {
      const canvas = document.querySelector('#preview-3d canvas');
      const copy = document.createElement('canvas');
      copy.width = canvas.width; copy.height = canvas.height;
      const g = copy.getContext('2d');
      g.drawImage(canvas, 0, 0);
      const [r, gr, b] = g.getImageData(Math.floor(canvas.width / 2), Math.floor(canvas.height / 2), 1, 1).data;
      return r > 200 && gr < 90 && b < 90;
    }, { timeout: 10000 });
    await page.screenshot({ path: path.join(shots, 'cell-3d-hover.png') });
  });
}

// ---- Long lists ------------------------------------------------------------------

const ROW = 22;  // px, the page's row height

/// The ids and places of the rows the list shows, once none is waiting for
/// its page (read in one step: the page redraws its rows as it likes).
async function shownRows(target) {
  const rows = await target.waitForFunction(() => {
    const view = document.querySelector('#scroller').getBoundingClientRect();
    const rows = [...document.querySelectorAll('#rows .row')];
    if (rows.length === 0 || !rows.every((r) => r.dataset.id)) return null;
    return rows.map((r) => ({ id: r.dataset.id, top: r.getBoundingClientRect().top - view.top,
      bottom: r.getBoundingClientRect().bottom - view.top }));
  }, { timeout: 20000 });
  return rows.jsonValue();
}

/// Scrolls the list to `fraction` of its scroll range and lets the page
/// draw it; the scroll position and view height it took.
const scrollListTo = (target, fraction) => target.$eval('#scroller', async (s, f) => {
  s.scrollTop = f * (s.scrollHeight - s.clientHeight);
  for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(r));
  return { top: s.scrollTop, height: s.clientHeight, scrollHeight: s.scrollHeight };
}, fraction);

/// The index of the first row in view for a list of `total` rows: the list's
/// own pixels while it fits in the tallest box a browser lays out, else the
/// scroll range mapped proportionally onto the rows.
function firstRowAt(total, { top, height, scrollHeight }) {
  const listRange = total * ROW - height, scrollRange = scrollHeight - height;
  const position = scrollHeight >= total * ROW ? top : (top / scrollRange) * listRange;
  return Math.floor(Math.min(Math.max(position, 0), listRange) / ROW);
}

/// Scrolls to the end, then to positions across the list: the rows shown
/// are the ones at the mapped index, consecutive, and at the end the last
/// entry sits flush with the bottom of the view.
async function checkScrolling(target, total, entryAt, name) {
  const end = await scrollListTo(target, 1);
  expect(end.scrollHeight <= 15e6 + end.height, `the list is ${end.scrollHeight} px tall`);
  let rows = await shownRows(target);
  await target.screenshot({ path: path.join(shots, `${name}-end.png`) });
  const last = rows[rows.length - 1];
  const lastId = await entryAt(total - 1);
  expect(last.id === lastId, `the last row shows ${last.id}, the last entry is ${lastId}`);
  expect(Math.abs(last.bottom - end.height) <= 1, `the last row ends at ${last.bottom} px of a ${end.height} px view`);
  for (const fraction of [0.5, 0.1, 0.37, 0.77, 0.999, 0]) {
    const at = await scrollListTo(target, fraction);
    rows = await shownRows(target);
    const first = firstRowAt(total, at);
    const expected = await entryAt(first);
    expect(rows[0].id === expected, `at ${fraction}: the first row shows ${rows[0].id}, entry ${first} is ${expected}`);
    const next = await entryAt(first + 1);
    expect(rows[1].id === next, `at ${fraction}: the second row shows ${rows[1].id}, entry ${first + 1} is ${next}`);
    expect(rows[0].top <= 0 && rows[0].top > -ROW, `at ${fraction}: the first row starts at ${rows[0].top} px`);
  }
}

/// Lists far longer than any world here, up to five million rows, with the
/// entry pages answered by the test itself: the scroll mapping must reach
/// every row, and the end flush, however long the list.
async function longListChecks() {
  const list = await browser.newPage();
  await list.setViewport({ width: 1280, height: 860 });
  list.on('pageerror', (error) => pageErrors.push(error.message));
  let total = 0;
  const hex = (i) => '0x' + i.toString(16).toUpperCase().padStart(8, '0');
  await list.setRequestInterception(true);
  list.on('request', (request) => {
    const url = new URL(request.url());
    if (url.pathname !== '/api/entries') return request.continue();
    const offset = Number(url.searchParams.get('offset') ?? 0), limit = Number(url.searchParams.get('limit') ?? 100);
    const at = url.searchParams.has('at') ? parseInt(url.searchParams.get('at'), 16) : null;
    const entries = [];
    for (let i = offset; i < Math.min(offset + limit, total); i++) {
      entries.push({ ns: 'eor/cell', id: hex(i), kind: 'EnvCell', size: i, flags: '-' });
    }
    const answer = { total, offset, limit, entries };
    if (at !== null) answer.position = at < total ? at : null;
    request.respond({ status: 200, contentType: 'application/json', body: JSON.stringify(answer) });
  });
  // Just below and beyond the height where the mapping starts, and far beyond it.
  for (const rows of [681_818, 681_819, 1_000_000, 5_000_000]) {
    total = rows;
    await check(`list-of-${rows}`, async () => {
      await list.goto('about:blank');
      await list.goto(base, { waitUntil: 'load' });
      await list.waitForFunction((n) => document.querySelector('#count').textContent === `${n.toLocaleString()} entries`, {}, rows);
      await checkScrolling(list, rows, async (i) => hex(i), `list-of-${rows}`);
    }, list);
  }
  // A deep link to an entry far down a list of five million: the list scrolls to it and marks it
  // (the pane says the server does not hold it: the list is the test's own).
  await check('deep-link-in-5000000', async () => {
    const id = hex(3_456_789);
    await list.goto('about:blank');
    await list.goto(`${base}#ns=eor%2Fcell&id=${id}`, { waitUntil: 'load' });
    await list.waitForFunction((want) => {
      const row = document.querySelector(`#rows .row.selected[data-id="${want}"]`);
      if (!row) return false;
      const view = document.querySelector('#scroller').getBoundingClientRect(), box = row.getBoundingClientRect();
      return box.top >= view.top - 1 && box.bottom <= view.bottom + 1;
    }, { timeout: 20000 }, id);
  }, list);
  await list.close();
}

/// A world at retail scale (QUORVANE_SERVE_WORLD): everything at that size, with figures.
async function scaleChecks() {
  const figures = {};
  const entryAt = (filter) => async (i) => {
    const answer = await (await fetch(`${base}api/entries?${new URLSearchParams({ ...filter, offset: i, limit: 1 })}`)).json();
    return answer.entries[0]?.id;
  };

  await check('scale-first-rows', async () => {
    await page.goto(base, { waitUntil: 'domcontentloaded' });
    await page.waitForSelector('#rows .row[data-id]');
    figures.firstRowsMs = Math.round(await page.evaluate(() => performance.now()));
    const summary = await page.$eval('#summary', (e) => e.textContent);
    expect(summary.includes(`${sources.entries.toLocaleString()} entries`), `summary "${summary}"`);
  });

  await check('scale-scroll-everything', () => checkScrolling(page, sources.entries, entryAt({}), 'scale-scroll-everything'));

  await check('scale-scroll-smoothly', async () => {
    // Wheel-sized steps through the list: the time each frame takes, and how
    // many show rows still waiting for their page.
    const result = await page.$eval('#scroller', async (s) => {
      s.scrollTop = s.scrollHeight / 3;
      await new Promise((r) => setTimeout(r, 300));
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      let waiting = 0;
      const start = performance.now();
      for (let i = 0; i < 300; i++) {
        s.scrollTop += 100;
        await frame();
        if (document.querySelector('#rows .row:not([data-id])')) waiting++;
      }
      return { msPerFrame: (performance.now() - start) / 300, waiting };
    });
    figures.wheelMsPerFrame = Number(result.msPerFrame.toFixed(1));
    figures.wheelFramesWaiting = result.waiting;
    expect(result.msPerFrame < 50, `${result.msPerFrame.toFixed(1)} ms a frame`);
  });

  const cellNs = sources.namespaces.find((n) => n.name === 'eor/cell');
  await check('scale-scroll-cells', async () => {
    await page.click('#kinds a[data-ns="eor/cell"][data-kind=""]');
    await page.waitForFunction((n) => document.querySelector('#count').textContent === `${n.toLocaleString()} entries`, {}, cellNs.entries);
    await checkScrolling(page, cellNs.entries, entryAt({ ns: 'eor/cell' }), 'scale-scroll-cells');
  });

  await check('scale-filter', async () => {
    await page.click('#kinds a[data-kind=""]');  // everything
    await page.$eval('#filter', (f) => { f.value = ''; });
    await page.type('#filter', 'EnvCell 0x12');
    const want = await (await fetch(`${base}api/entries?kind=EnvCell&prefix=0x12&limit=1`)).json();
    await page.waitForFunction((n) => document.querySelector('#count').textContent === `${n.toLocaleString()} entries`, {}, want.total);
    const rows = await page.$$eval('#rows .row', (r) => r.map((row) => [row.dataset.id, row.children[1]?.textContent]));
    expect(rows.length > 0 && rows.every(([id, kind]) => id.startsWith('0x12') && kind === 'EnvCell'), `rows ${JSON.stringify(rows.slice(0, 3))}`);
    await checkScrolling(page, want.total, entryAt({ kind: 'EnvCell', prefix: '0x12' }), 'scale-filter');
  });

  // One resource of each kind, from the middle of its kind's list.
  const views = { Texture: '#preview-image', Model: '#preview-3d[data-ready]', Setup: '#preview-3d[data-ready]',
    EnvCell: '#preview-3d[data-ready]', Landblock: '#preview-3d[data-ready]', Audio: '#preview-audio', Table: '#pane .tree' };
  figures.previewMs = {};
  for (const [kind, selector] of Object.entries(views)) {
    await check(`scale-preview-${kind}`, async () => {
      const all = await (await fetch(`${base}api/entries?kind=${kind}&limit=1`)).json();
      const middle = await (await fetch(`${base}api/entries?kind=${kind}&offset=${Math.floor(all.total / 2)}&limit=1`)).json();
      const { ns, id } = middle.entries[0];
      const start = Date.now();
      await open(ns, id);
      if (selector.startsWith('#preview-3d') && !sources.viewer3d) return;
      await page.waitForSelector(selector, { timeout: 30000 });
      if (kind === 'Texture') await page.waitForFunction(() => document.querySelector('#preview-image').naturalWidth > 0);
      if (kind === 'Audio') await page.waitForFunction(() => Number.isFinite(document.querySelector('#preview-audio').duration));
      figures.previewMs[`${kind} ${id}`] = Date.now() - start;
      if (selector.startsWith('#preview-3d')) {
        await new Promise((r) => setTimeout(r, 500));
        const share = await drawnShare();
        expect(share > 0.01, `only ${(share * 100).toFixed(2)}% of the 3D view is drawn`);
      }
      expect(!(await page.$('#pane .error')), await page.$eval('#pane .error', (e) => e.textContent).catch(() => ''));
    });
  }

  // List pages as the page fetched them, and as a client fetching at random offsets sees them.
  // In the page: from asking to the last byte, and the part between sending
  // the request and the first byte of the answer.
  const timings = await page.evaluate(() => performance.getEntriesByType('resource')
    .filter((e) => e.name.includes('/api/entries')).map((e) => [e.duration, e.responseStart - e.requestStart]));
  const direct = [];
  for (let i = 0; i < 200; i++) {
    const offset = Math.floor(Math.random() * (sources.entries - 200));
    const start = performance.now();
    await (await fetch(`${base}api/entries?offset=${offset}&limit=200`)).json();
    direct.push(performance.now() - start);
  }
  const kindDirect = [];
  for (let i = 0; i < 100; i++) {
    const start = performance.now();
    await (await fetch(`${base}api/entries?kind=EnvCell&offset=${Math.floor(Math.random() * 299800)}&limit=200`)).json();
    kindDirect.push(performance.now() - start);
  }
  const stats = (list) => {
    const sorted = [...list].sort((a, b) => a - b);
    const at = (q) => Number(sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))].toFixed(2));
    return { n: list.length, median: at(0.5), p95: at(0.95), max: at(1) };
  };
  figures.listPageMsInPage = stats(timings.map(([total]) => total));
  figures.listPageMsInPageRequestToFirstByte = stats(timings.map(([, wait]) => wait));
  figures.listPageMsDirect = stats(direct);
  figures.kindPageMsDirect = stats(kindDirect);
  const status = fs.readFileSync(`/proc/${server.pid}/status`, 'utf8');
  figures.serverRss = status.match(/VmRSS:\s+(.*)/)[1];
  figures.serverPeakRss = status.match(/VmHWM:\s+(.*)/)[1];
  console.log(JSON.stringify(figures, null, 2));
}

try {
  if (process.env.QUORVANE_SERVE_WORLD) await scaleChecks();
  else await sampleChecks();
  await worldChecks(process.env.QUORVANE_SERVE_WORLD);
  if (!process.env.QUORVANE_SERVE_WORLD) await queryChecks();
  await longListChecks();
  await check('no-page-errors', async () => {
    expect(pageErrors.length === 0, pageErrors.join('; '));
  });
  if (!process.env.QUORVANE_SERVE_WORLD) fs.copyFileSync(path.join(shots, 'deep-link-reload.png'), path.join(shots, 'explorer.png'));
} finally {
  await browser.close();
  server.kill('SIGTERM');
  fs.rmSync(scratch, { recursive: true, force: true });
}
console.log(`screenshots in ${shots}`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
