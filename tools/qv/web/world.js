// The World view: a map of the landblock grid drawn from tiles the server
// renders (/api/tile), with the grid, the landblock under the cursor, the
// landblocks that have interior cells, and a selected landblock whose
// terrain, interior cells and neighbours the page offers. Its position and
// selection live in the URL's hash (view=world, map=x,y,scale, lb=XXYY).
//
// Map coordinates are landblock places: x from 0 at the west edge, r from 0
// at the north edge, so landblock (x, y) covers x..x+1 and 255-y..256-y.

import { getJson, query } from './api.js';
import { hashFor } from './preview.js';
import { askCell, askGround, cellText, groundText, markSlow, oneInFlight } from './hover.js';

const PLACES = 256;              // landblock places along each side of the tile pyramid
const MIN_SCALE = 0.5;           // screen px per landblock
const MAX_SCALE = 256;
const KEPT_TILES = 400;          // tile images kept; the oldest asked for go first
const $ = (id) => document.getElementById(id);

const state = {
  world: null,                   // /api/world
  interiors: [],                 // [x, y, cells]
  x: 128, r: 128, scale: 3,      // the map point at the canvas centre, and the zoom
  selected: null,                // { x, y }
  tiles: new Map(),              // 'z/x/y' -> Image, in the order asked for
  drag: null,                    // { sx, sy, x, r, moved }
  frame: 0,
  select: null,                  // the page's select(ns, id)
};

const hex2 = (n) => n.toString(16).toUpperCase().padStart(2, '0');
const landblockName = (x, y) => hex2(x) + hex2(y);
// The world's constants come from the server (/api/world).
const cellNs = () => state.world.cell_ns;
const terrainId = (x, y) =>
  `0x${landblockName(x, y)}${state.world.terrain_id_low.toString(16).toUpperCase().padStart(4, '0')}`;

// ---- URL state ------------------------------------------------------------------

function writeHash() {
  const p = new URLSearchParams(location.hash.slice(1));
  p.set('view', 'world');
  p.set('map', `${state.x.toFixed(2)},${state.r.toFixed(2)},${+state.scale.toFixed(3)}`);
  if (state.selected) p.set('lb', landblockName(state.selected.x, state.selected.y));
  else p.delete('lb');
  const hash = '#' + p.toString();
  if (location.hash !== hash) history.replaceState(null, '', hash);
}

function readHash() {
  const p = new URLSearchParams(location.hash.slice(1));
  const [x, r, scale] = (p.get('map') ?? '').split(',').map(Number);
  if ([x, r, scale].every(Number.isFinite)) {
    state.x = clampPlace(x);
    state.r = clampPlace(r);
    state.scale = clampScale(scale);
  }
  const lb = /^[0-9a-f]{4}$/i.test(p.get('lb') ?? '') ? parseInt(p.get('lb'), 16) : null;
  return lb === null ? null : { x: lb >> 8, y: lb & 0xff };
}

const clampPlace = (v) => Math.max(0, Math.min(PLACES, v));
const clampScale = (s) => Math.max(MIN_SCALE, Math.min(MAX_SCALE, s));

// ---- Drawing --------------------------------------------------------------------

function canvas() { return $('map'); }

function requestDraw() {
  if (!state.frame) state.frame = requestAnimationFrame(() => { state.frame = 0; draw(); });
}

/// Screen position (CSS px) of map point (x, r), and back.
function toScreen(x, r) {
  const c = canvas();
  return [(x - state.x) * state.scale + c.clientWidth / 2, (r - state.r) * state.scale + c.clientHeight / 2];
}
function toMap(sx, sy) {
  const c = canvas();
  return [state.x + (sx - c.clientWidth / 2) / state.scale, state.r + (sy - c.clientHeight / 2) / state.scale];
}

function tile(z, x, y) {
  const key = `${z}/${x}/${y}`;
  let img = state.tiles.get(key);
  if (img) return img;
  img = new Image();
  img.onload = requestDraw;
  img.src = '/api/tile' + query({ z, x, y });
  state.tiles.set(key, img);
  for (const old of state.tiles.keys()) {
    if (state.tiles.size <= KEPT_TILES) break;
    state.tiles.delete(old);
  }
  return img;
}

/// The tiles of zoom z over the visible part of the map; how many are still loading.
function drawLevel(ctx, z) {
  let pending = 0;
  const c = canvas();
  const n = PLACES >> z;  // landblocks along a tile's side
  const [x0, r0] = toMap(0, 0), [x1, r1] = toMap(c.clientWidth, c.clientHeight);
  const last = (1 << z) - 1;
  for (let tx = Math.max(0, Math.floor(x0 / n)); tx <= Math.min(last, Math.floor(x1 / n)); tx++) {
    for (let ty = Math.max(0, Math.floor(r0 / n)); ty <= Math.min(last, Math.floor(r1 / n)); ty++) {
      const img = tile(z, tx, ty);
      if (!img.complete) pending++;
      if (!img.complete || !img.naturalWidth) continue;
      const [sx, sy] = toScreen(tx * n, ty * n);
      ctx.drawImage(img, sx, sy, n * state.scale, n * state.scale);
    }
  }
  return pending;
}

function draw() {
  const c = canvas();
  if (!c.clientWidth || !document.body.classList.contains('world')) return;
  const dpr = window.devicePixelRatio || 1;
  if (c.width !== Math.round(c.clientWidth * dpr) || c.height !== Math.round(c.clientHeight * dpr)) {
    c.width = Math.round(c.clientWidth * dpr);
    c.height = Math.round(c.clientHeight * dpr);
  }
  const ctx = c.getContext('2d');
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.fillStyle = '#1b2330';
  ctx.fillRect(0, 0, c.clientWidth, c.clientHeight);
  ctx.imageSmoothingEnabled = state.scale * dpr < 64;
  // The whole world first, then the tiles of the zoom that matches the scale over it.
  const maxZoom = state.world?.max_zoom ?? 7;
  const z = Math.max(0, Math.min(maxZoom, Math.ceil(Math.log2(state.scale * dpr))));
  // Tiles still loading, for whoever waits for a finished picture (the browser test).
  c.dataset.pending = drawLevel(ctx, 0) + (z > 0 ? drawLevel(ctx, z) : 0);

  const [x0, r0] = toMap(0, 0), [x1, r1] = toMap(c.clientWidth, c.clientHeight);
  if (state.scale >= 8) {
    ctx.strokeStyle = 'rgba(255, 255, 255, 0.18)';
    ctx.lineWidth = 1;
    ctx.beginPath();
    for (let x = Math.max(0, Math.ceil(x0)); x <= Math.min(PLACES, x1); x++) {
      const [sx] = toScreen(x, 0);
      ctx.moveTo(Math.round(sx) + 0.5, 0);
      ctx.lineTo(Math.round(sx) + 0.5, c.clientHeight);
    }
    for (let r = Math.max(0, Math.ceil(r0)); r <= Math.min(PLACES, r1); r++) {
      const [, sy] = toScreen(0, r);
      ctx.moveTo(0, Math.round(sy) + 0.5);
      ctx.lineTo(c.clientWidth, Math.round(sy) + 0.5);
    }
    ctx.stroke();
  }
  // Landblocks with interior cells: a dot at the centre, larger for more cells.
  ctx.fillStyle = '#ffb000';
  ctx.strokeStyle = '#3a2a00';
  for (const [x, y, cells] of state.interiors) {
    const r = 255 - y;
    if (x + 1 < x0 || x > x1 || r + 1 < r0 || r > r1) continue;
    const [sx, sy] = toScreen(x + 0.5, r + 0.5);
    const size = Math.max(1.5, Math.min(state.scale / 5, 3 + Math.log2(cells)));
    ctx.beginPath();
    ctx.arc(sx, sy, size, 0, 2 * Math.PI);
    ctx.fill();
    if (size > 3) ctx.stroke();
  }
  if (state.selected) {
    const [sx, sy] = toScreen(state.selected.x, 255 - state.selected.y);
    const side = Math.max(state.scale, 6);
    const off = (side - state.scale) / 2;
    ctx.lineWidth = 2;
    ctx.strokeStyle = '#ffffff';
    ctx.strokeRect(sx - off - 1, sy - off - 1, side + 2, side + 2);
    ctx.strokeStyle = '#d0202a';
    ctx.strokeRect(sx - off, sy - off, side, side);
  }
}

// ---- The landblock under the cursor, and the selection -------------------------------

/// The landblock at screen point (sx, sy) and where in it: null off the grid.
function landblockAt(sx, sy) {
  if (!state.world) return null;
  const [x, r] = toMap(sx, sy);
  if (x < 0 || x >= PLACES || r < 0 || r >= PLACES) return null;
  const lx = Math.floor(x), ly = 255 - Math.floor(r);
  // Metres east and north of the world's south-west corner.
  const side = state.world.landblock_m;
  return { x: lx, y: ly, east: x * side, north: (PLACES - r) * side };
}

function showCursor(at) {
  const status = $('world-status');
  if (!at) {
    status.textContent = '';
    delete status.dataset.landblock;
    askOne(async () => { $('world-answer').textContent = ''; });
    return;
  }
  const name = landblockName(at.x, at.y);
  const { landblock_m: side, cell_m: cellSide } = state.world;
  const cell = [Math.floor((at.east % side) / cellSide), Math.floor((at.north % side) / cellSide)];
  status.dataset.landblock = name;
  status.textContent = `0x${name} · landblock (${at.x}, ${at.y}) · cell (${cell[0]}, ${cell[1]}) · ` +
    `${Math.round(at.east).toLocaleString()} m E, ${Math.round(at.north).toLocaleString()} m N`;
  askWorld(at.east, at.north);
}

const askOne = oneInFlight();

/// The library's answer for the point under the cursor: the ground there, and
/// the interior cell holding the point the probe height above it. The answer
/// element keeps the point asked about (data-x, data-y, data-z) for scripts.
function askWorld(x, y) {
  const answer = $('world-answer');
  const probe = Number($('world-probe').value);
  askOne(async (stale) => {
    const done = markSlow(answer);
    try {
      const ground = await askGround(x, y);
      const z = ground.ground ? ground.ground.z + (Number.isFinite(probe) ? probe : 0) : null;
      const cell = z === null ? null : await askCell(x, y, z);
      done();
      if (stale()) return;
      Object.assign(answer.dataset, { x, y, z: z ?? '' });
      answer.textContent = groundText(ground) + (cell ? ` · ${cellText(cell)}` : '');
      answer.classList.remove('error');
    } catch (error) {
      done();
      if (stale()) return;
      answer.textContent = error.message;
      answer.classList.add('error');
    }
  });
}

const el = (tag, className, text) => {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
};

let infoToken = 0;

/// Selects landblock (x, y): marks it, lists its cells and neighbours, and
/// (unless `preview` is false) shows its terrain in the preview pane.
function selectLandblock(x, y, preview = true) {
  if (x < 0 || x > 255 || y < 0 || y > 255) return;
  state.selected = { x, y };
  writeHash();
  requestDraw();
  showInfo(x, y);
  if (preview) state.select?.(cellNs(), terrainId(x, y));
}

async function showInfo(x, y) {
  const token = ++infoToken;
  const info = $('world-info');
  const name = landblockName(x, y);
  info.replaceChildren(el('h3', '', `Landblock 0x${name} (${x}, ${y})`));
  info.dataset.landblock = name;
  const around = el('div', 'neighbours');
  around.append(el('span', 'muted', 'Neighbours (arrow keys):'));
  for (const [label, dx, dy] of [['← west', -1, 0], ['↑ north', 0, 1], ['→ east', 1, 0], ['↓ south', 0, -1]]) {
    const nx = x + dx, ny = y + dy;
    if (nx < 0 || nx > 255 || ny < 0 || ny > 255) continue;
    const b = el('button', '', `${label} 0x${landblockName(nx, ny)}`);
    b.type = 'button';
    b.addEventListener('click', () => selectLandblock(nx, ny));
    around.append(b);
  }
  info.append(around);
  const cells = el('div', 'cells');
  info.append(cells);
  try {
    const answer = await getJson('/api/entries' + query({ ns: cellNs(), kind: 'EnvCell', prefix: name, limit: 1000 }));
    if (token !== infoToken) return;
    if (!answer.total) { cells.append(el('p', 'muted', 'No interior cells.')); return; }
    cells.append(el('h3', '', `Interior cells (${answer.total.toLocaleString()})`));
    const list = el('ul', 'cell-links');
    for (const entry of answer.entries) {
      const a = el('a', '', entry.id);
      a.href = hashFor(entry.ns, entry.id);
      const item = el('li');
      item.append(a);
      list.append(item);
    }
    cells.append(list);
    if (answer.total > answer.entries.length) cells.append(el('p', 'muted', `and ${answer.total - answer.entries.length} more`));
  } catch (error) {
    if (token === infoToken) cells.append(el('p', 'error', error.message));
  }
}

// ---- Moving ------------------------------------------------------------------------

function zoomAt(factor, sx, sy) {
  const [mx, mr] = toMap(sx, sy);
  state.scale = clampScale(state.scale * factor);
  // Keep the map point under (sx, sy) where it is.
  const [nx, nr] = toMap(sx, sy);
  state.x = clampPlace(state.x + mx - nx);
  state.r = clampPlace(state.r + mr - nr);
  writeHash();
  requestDraw();
}

function pan(dx, dy) {
  state.x = clampPlace(state.x - dx / state.scale);
  state.r = clampPlace(state.r - dy / state.scale);
  writeHash();
  requestDraw();
}

function listen() {
  const c = canvas();
  const local = (event) => {
    const box = c.getBoundingClientRect();
    return [event.clientX - box.left, event.clientY - box.top];
  };
  c.addEventListener('wheel', (event) => {
    event.preventDefault();
    const [sx, sy] = local(event);
    zoomAt(Math.exp(-event.deltaY * 0.002), sx, sy);
  }, { passive: false });
  c.addEventListener('pointerdown', (event) => {
    c.focus();
    c.setPointerCapture(event.pointerId);
    const [sx, sy] = local(event);
    state.drag = { sx, sy, moved: false };
  });
  c.addEventListener('pointermove', (event) => {
    const [sx, sy] = local(event);
    showCursor(landblockAt(sx, sy));
    if (!state.drag) return;
    const dx = sx - state.drag.sx, dy = sy - state.drag.sy;
    if (!state.drag.moved && Math.hypot(dx, dy) < 4) return;
    state.drag.moved = true;
    state.drag.sx = sx;
    state.drag.sy = sy;
    pan(dx, dy);
  });
  c.addEventListener('pointerup', (event) => {
    const drag = state.drag;
    state.drag = null;
    if (!drag || drag.moved) return;
    const at = landblockAt(...local(event));
    if (at) selectLandblock(at.x, at.y);
  });
  c.addEventListener('pointerleave', () => showCursor(null));
  c.addEventListener('keydown', (event) => {
    const step = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, 1], ArrowDown: [0, -1] }[event.key];
    if (step && state.selected) {
      event.preventDefault();
      selectLandblock(state.selected.x + step[0], state.selected.y + step[1]);
    } else if (step) {
      event.preventDefault();
      pan(-step[0] * 64, step[1] * 64);
    } else if (event.key === '+' || event.key === '=') {
      zoomAt(2, c.clientWidth / 2, c.clientHeight / 2);
    } else if (event.key === '-') {
      zoomAt(0.5, c.clientWidth / 2, c.clientHeight / 2);
    }
  });
  $('zoom-in').addEventListener('click', () => zoomAt(2, c.clientWidth / 2, c.clientHeight / 2));
  $('zoom-out').addEventListener('click', () => zoomAt(0.5, c.clientWidth / 2, c.clientHeight / 2));
  new ResizeObserver(requestDraw).observe(c);
}

// ---- Start ----------------------------------------------------------------------

let started = false;

/// Shows or hides the World view; `select` shows a resource in the page's preview pane.
export async function showWorld(on, select) {
  document.body.classList.toggle('world', on);
  $('world-toggle').textContent = on ? 'Entries' : 'World';
  if (!on) {
    const p = new URLSearchParams(location.hash.slice(1));
    for (const key of ['view', 'map', 'lb']) p.delete(key);
    history.replaceState(null, '', '#' + p.toString());
    return;
  }
  state.select = select;
  const selected = readHash();
  writeHash();
  if (!started) {
    started = true;
    listen();
    try {
      state.world = await getJson('/api/world');
      state.interiors = Object.entries(state.world.interiors)
        .map(([name, cells]) => [parseInt(name.slice(0, 2), 16), parseInt(name.slice(2), 16), cells]);
      const n = state.interiors.length;
      $('world-summary').textContent = `${n.toLocaleString()} landblock${n === 1 ? '' : 's'} with interior cells`;
    } catch (error) {
      $('world-summary').textContent = `cannot read the world: ${error.message}`;
    }
  }
  if (selected && (!state.selected || selected.x !== state.selected.x || selected.y !== state.selected.y)) {
    // A link that names a resource too (an interior cell) keeps it in the pane.
    selectLandblock(selected.x, selected.y, !new URLSearchParams(location.hash.slice(1)).has('id'));
  }
  requestDraw();
}

/// Whether the URL asks for the World view.
export const worldInHash = () => new URLSearchParams(location.hash.slice(1)).get('view') === 'world';
