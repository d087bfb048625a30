// The preview pane of one resource: what it is, download links, a view by
// its kind (picture, 3D model, sound), what it refers to, and its decoded
// record as a tree. Every failure shows the server's text in the pane.

import { getBytes, getExactJson, getExport, getJson, query } from './api.js';
import { renderTree } from './tree.js';
import { renderMotionTable } from './motion_table.js';
import { rayShower } from './hover.js';

let shown = 0;              // the latest selection; older answers are dropped
let disposeView = null;     // releases the 3D view of the previous selection

const el = (tag, className, text) => {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
};

export const errorBox = (text) => el('p', 'error', text);

/// The page's hash with the selection set to (ns, id), the filter kept.
export function hashFor(ns, id) {
  const p = new URLSearchParams(location.hash.slice(1));
  p.set('ns', ns);
  p.set('id', id);
  return '#' + p.toString();
}

/// The warnings of an export that went on despite them (a surface left
/// untextured, a static object left out), as a list above the view.
function showWarnings(view, warnings) {
  if (!warnings.count) return;
  const box = el('div', 'warnings');
  box.id = 'preview-warnings';
  const s = warnings.count === 1 ? '' : 's';
  box.append(el('strong', '', `${warnings.count} export warning${s}`));
  const ul = el('ul');
  for (const text of warnings.texts) ul.append(el('li', '', text));
  if (warnings.count > warnings.texts.length) ul.append(el('li', 'muted', `and ${warnings.count - warnings.texts.length} more`));
  box.append(ul);
  view.prepend(box);
}

function download(text, url, name) {
  const a = el('a', '', text);
  a.href = url;
  a.download = name;
  return a;
}

export async function showResource(pane, ns, id, sources) {
  const token = ++shown;
  disposeView?.();
  disposeView = null;
  const title = el('h2', '', id);
  pane.replaceChildren(title);
  let meta;
  try {
    meta = await getJson('/api/meta' + query({ id, ns }));
  } catch (error) {
    if (token !== shown) return;
    const problem = errorBox(error.message);
    pane.append(problem);
    // An entry only the other stack of a comparison holds is shown from there.
    if (sources.compare && ns) {
      const box = el('div', 'compare');
      box.id = 'compare';
      pane.append(box);
      await showComparison(box, { id, ns }, sources, token);
      if (token === shown && box.dataset.change === 'removed') {
        problem.remove();
        title.textContent = `${id} · ${box.dataset.kind}`;
      }
    }
    return;
  }
  if (token !== shown) return;
  const key = { id: meta.id, ns: meta.ns };
  title.textContent = `${meta.id} · ${meta.kind}`;
  const facts = el('div', 'meta');
  facts.append(el('span', '', meta.ns), el('span', '', `${meta.size.toLocaleString()} bytes`));
  if (meta.file) facts.append(el('span', '', `from ${meta.file}`));
  if (meta.flags && meta.flags !== '-') facts.append(el('span', '', meta.flags));
  if (meta.record) facts.append(el('span', '', `record ${meta.record}`));
  pane.append(facts);

  const downloads = el('div', 'downloads');
  downloads.append(download('raw', '/api/raw' + query(key), `${meta.id}.bin`));
  if (meta.record) downloads.append(download('JSON', '/api/record' + query(key), `${meta.id}.json`));
  pane.append(downloads);

  const view = el('div', 'view');
  pane.append(view);
  if (meta.export === 'png') imageView(view, key, meta, downloads);
  else if (meta.export === 'wav') waveView(view, key, downloads, token);
  else if (meta.kind === 'Animation') animationView(view, key, meta, sources, downloads, token);
  else if (meta.export === 'glb') {
    const url = '/api/glb' + query(key);
    downloads.append(download('glb', url, `${key.id}.glb`));
    // What the view ray hits, for terrain and interior cells: the world's own things.
    const hover = meta.kind === 'Landblock' || meta.kind === 'EnvCell' ? meta.id : null;
    modelView(view, url, sources, () => token === shown, hover);
  }

  if (sources.compare) {
    const box = el('div', 'compare');
    box.id = 'compare';
    pane.append(box);
    showComparison(box, key, sources, token);
  }

  const refsBox = el('div', 'refs');
  const usedByBox = el('div', 'refs');
  usedByBox.id = 'used-by';
  const recordBox = el('div', 'record');
  pane.append(refsBox, usedByBox, recordBox);
  showUsedBy(usedByBox, key, token);
  const refs = await getJson('/api/refs' + query(key)).catch((error) => error);
  if (token !== shown) return;
  const links = new Map();
  if (refs instanceof Error) refsBox.append(el('h3', '', 'References'), errorBox(refs.message));
  else showReferences(refsBox, refs, links);

  if (!meta.record) return;
  recordBox.append(el('h3', '', `Record (${meta.record})`));
  try {
    const record = await getExactJson('/api/record' + query(key));
    if (token !== shown) return;
    if (meta.kind === 'MotionTable') recordBox.append(renderMotionTable(record, (id) => hashFor(meta.ns, id), sources.animation_kind));
    recordBox.append(renderTree(record, links, meta.annotations ?? {}));
  } catch (error) {
    if (token === shown) recordBox.append(errorBox(error.message));
  }
}

function showReferences(box, refs, links) {
  const groups = [['References', refs.references], ['Mentioned ids', refs.mentions]];
  for (const [title, list] of groups) {
    if (!list.length) continue;
    box.append(el('h3', '', `${title} (${list.length})`));
    const ul = el('ul');
    for (const ref of list) {
      const li = el('li', ref.present ? '' : 'absent');
      if (ref.present) {
        const a = el('a', '', `${ref.id}`);
        a.href = hashFor(ref.ns, ref.id);
        a.dataset.ref = ref.id;
        links.set(parseInt(ref.id, 16), a.href);
        li.append(a, ` ${ref.kind} · ${ref.ns}`);
      } else {
        li.append(`${ref.id} ${ref.kind} · ${ref.ns} (not in the sources)`);
      }
      ul.append(li);
    }
    box.append(ul);
  }
}

/// Entries of "Used by" fetched at a time.
const USED_BY_PAGE = 100;

/// What refers to the resource, a page at a time. The server builds its
/// index after it starts: until then the section says how far it has come
/// and asks again every second, while the resource is still the one shown.
async function showUsedBy(box, key, token, offset = 0, list = null) {
  let answer;
  try {
    answer = await getJson('/api/usedby' + query({ ...key, offset, limit: USED_BY_PAGE }));
  } catch (error) {
    if (token === shown) box.replaceChildren(el('h3', '', 'Used by'), errorBox(error.message));
    return;
  }
  if (token !== shown) return;
  if (!answer.ready) {
    box.replaceChildren(el('h3', '', 'Used by'), el('p', 'muted', answer.error ?? `indexing… ${answer.percent} %`));
    if (!answer.error) setTimeout(() => showUsedBy(box, key, token), 1000);
    return;
  }
  if (!list) {
    list = el('ul');
    box.replaceChildren(el('h3', '', `Used by (${answer.total})`), list);
    if (!answer.total) list.append(el('li', 'muted', 'nothing in the sources refers to it'));
  }
  for (const ref of answer.used_by) {
    const li = el('li');
    const a = el('a', '', ref.id);
    a.href = hashFor(ref.ns, ref.id);
    li.append(a, ` ${ref.kind} · ${ref.ns} · ${ref.how}`);
    list.append(li);
  }
  box.querySelector('button.more')?.remove();
  const next = offset + answer.used_by.length;
  if (next < answer.total) {
    const more = el('button', 'more', `${answer.total - next} more`);
    more.onclick = () => showUsedBy(box, key, token, next, list);
    box.append(more);
  }
}

// ---- The comparison with another stack ---------------------------------------------

/// Changed fields fetched at a time.
const FIELDS_PAGE = 100;

/// A value of a changed field as text: JSON, 64-bit integers exact, a long value as the start the server sent.
function valueText(field, side) {
  if (!Object.hasOwn(field, side)) return field[`${side}_cut`] ?? '(none)';
  // BigInts are written as their digits, unquoted, as the server wrote them.
  const marked = JSON.stringify(field[side], (k, v) => (typeof v === 'bigint' ? `\u0000${v}` : v));
  return marked.replace(/"\\u0000(-?\d+)"/g, '$1');
}

/// How the resource differs from the other stack's copy (qv serve --compare):
/// what changed, both pictures side by side with their difference, and the
/// changed fields of the record, a page at a time. Until the server's
/// comparison is made, says how far it has come and asks again every second.
async function showComparison(box, key, sources, token) {
  let answer;
  const other = sources.compare.files[0];
  const title = el('h3', '', `Compared with ${other}`);
  try {
    answer = await getExactJson('/api/compare/entry' + query({ ...key, limit: FIELDS_PAGE }));
  } catch (error) {
    if (token === shown) box.replaceChildren(title, errorBox(error.message));
    return;
  }
  if (token !== shown) return;
  if (answer.ready === false) {
    box.replaceChildren(title, el('p', 'muted', answer.error ?? `comparing… ${answer.percent} %`));
    if (!answer.error) setTimeout(() => showComparison(box, key, sources, token), 1000);
    return;
  }
  const bytes = (n) => `${Number(n).toLocaleString()} bytes`;
  const says = {
    unchanged: `the same in ${other}`,
    added: `added: only here, ${other} does not hold it`,
    removed: `removed: only ${other} holds it (${bytes(answer.old_size)})`,
    changed: `changed: ${bytes(answer.old_size)} in ${other}, ${bytes(answer.new_size)} here`,
  };
  box.dataset.change = answer.change;
  box.dataset.kind = answer.kind;
  box.replaceChildren(title, el('p', `change ${answer.change}`, says[answer.change]));
  if (answer.picture && answer.change !== 'unchanged') sideBySide(box, key, answer, sources);
  if (answer.fields.length) fieldTable(box, key, answer, token);
  if (answer.notes.length) {
    const ul = el('ul', 'muted');
    for (const note of answer.notes) ul.append(el('li', '', note));
    box.append(ul);
  }
}

/// The other stack's picture, this one's, and where they differ (red) when their sizes match.
function sideBySide(box, key, answer, sources) {
  const frame = el('div', 'compare-images');
  const image = (id, url, caption) => {
    const figure = el('figure');
    const img = new Image();
    img.id = id;
    img.alt = caption;
    img.src = url;
    img.addEventListener('load', () => {
      const zoom = Math.max(1, Math.floor(128 / Math.max(img.naturalWidth, img.naturalHeight)));
      img.style.width = `${img.naturalWidth * zoom}px`;
      img.style.height = `${img.naturalHeight * zoom}px`;
    });
    figure.append(img, el('figcaption', '', caption));
    frame.append(figure);
    return new Promise((resolve) => {
      img.addEventListener('load', () => resolve(img));
      img.addEventListener('error', () => { figure.append(el('p', 'error', 'cannot be shown')); resolve(null); });
    });
  };
  const before = answer.change !== 'added' ? image('compare-old', '/api/compare/png' + query(key), sources.compare.files[0]) : null;
  const after = answer.change !== 'removed' ? image('compare-new', '/api/png' + query(key), sources.files[0].path) : null;
  box.append(frame);
  if (answer.image) {
    const i = answer.image;
    const pixels = i.differing_pixels === null ? '' : `, ${Number(i.differing_pixels).toLocaleString()} pixels differ`;
    box.append(el('p', 'muted', `${i.old_width} × ${i.old_height} → ${i.new_width} × ${i.new_height}${pixels}`));
  }
  if (!before || !after) return;
  Promise.all([before, after]).then(([a, b]) => {
    if (!a || !b || a.naturalWidth !== b.naturalWidth || a.naturalHeight !== b.naturalHeight) return;
    const pixels = (img) => {
      const c = document.createElement('canvas');
      c.width = img.naturalWidth; c.height = img.naturalHeight;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      return g.getImageData(0, 0, c.width, c.height);
    };
    const old = pixels(a), now = pixels(b);
    const canvas = el('canvas', 'difference');
    canvas.id = 'compare-difference';
    canvas.width = a.naturalWidth; canvas.height = a.naturalHeight;
    const g = canvas.getContext('2d');
    const out = g.createImageData(canvas.width, canvas.height);
    for (let p = 0; p < out.data.length; p += 4) {
      const differs = [0, 1, 2, 3].some((c) => old.data[p + c] !== now.data[p + c]);
      // A differing pixel in red; the rest as a faint grey picture for orientation.
      const grey = 200 + Math.round((now.data[p] + now.data[p + 1] + now.data[p + 2]) / 3 / 255 * 55);
      out.data.set(differs ? [220, 30, 30, 255] : [grey, grey, grey, 255], p);
    }
    g.putImageData(out, 0, 0);
    canvas.style.width = a.style.width;
    canvas.style.height = a.style.height;
    const figure = el('figure');
    figure.append(canvas, el('figcaption', '', 'difference'));
    frame.append(figure);
  });
}

/// The changed fields: JSON Pointer, the other stack's value, this one's.
function fieldTable(box, key, answer, token) {
  const other = box.querySelector('h3').textContent.replace('Compared with ', '');
  const table = el('table', 'fields');
  table.id = 'compare-fields';
  const head = el('tr');
  for (const text of ['field', other, 'here']) head.append(el('th', '', text));
  table.append(head);
  const add = (fields) => {
    for (const field of fields) {
      const row = el('tr');
      const value = (side) => {
        const td = el('td');
        td.append(el('div', 'value', valueText(field, side)));
        return td;
      };
      row.append(el('td', 'path', field.path || '/'), value('old'), value('new'));
      table.append(row);
    }
  };
  add(answer.fields);
  const count = Number(answer.field_count), kept = Number(answer.fields_kept);
  box.append(el('h3', '', `Fields that differ (${count.toLocaleString()})`), table);
  let next = answer.fields.length;
  const more = el('button', 'more');
  const update = () => {
    more.textContent = `${kept - next} more`;
    if (next >= kept) more.remove();
  };
  more.type = 'button';
  more.onclick = async () => {
    try {
      const page = await getExactJson('/api/compare/entry' + query({ ...key, offset: next, limit: FIELDS_PAGE }));
      if (token !== shown) return;
      add(page.fields);
      next += page.fields.length;
      update();
    } catch (error) {
      more.replaceWith(errorBox(error.message));
    }
  };
  box.append(more);
  update();
  if (count > kept) box.append(el('p', 'muted', `and ${(count - kept).toLocaleString()} more that the comparison does not keep`));
}

// ---- Pictures -------------------------------------------------------------------

function imageView(view, key, meta, downloads) {
  const tools = el('div', 'tools');
  const image = new Image();
  image.id = 'preview-image';
  image.alt = `${key.id} as PNG`;
  const frame = el('div', 'image-view');
  frame.append(image);
  const size = el('span', 'muted');
  const problem = el('div');
  const options = { mip: 0, surface: '', map: 'colour' };
  let zoom = 0;  // 0: not yet chosen for this picture

  const png = download('PNG', '', `${key.id}.png`);
  downloads.append(png);
  const setZoom = (z) => {
    zoom = Math.min(64, Math.max(1, z));
    image.style.width = `${image.naturalWidth * zoom}px`;
    image.style.height = `${image.naturalHeight * zoom}px`;
    size.textContent = `${image.naturalWidth} × ${image.naturalHeight} · ${zoom}×`;
  };
  const button = (text, action) => {
    const b = el('button', '', text);
    b.type = 'button';
    b.addEventListener('click', action);
    return b;
  };
  tools.append(button('−', () => setZoom(Math.floor(zoom / 2))), button('+', () => setZoom(zoom * 2)),
    button('1:1', () => setZoom(1)));

  const load = () => {
    const url = '/api/png' + query({ ...key, mip: options.mip || null, surface: options.surface,
      map: options.map === 'colour' ? null : options.map });
    png.href = url;
    problem.replaceChildren();
    image.src = url;
  };
  image.addEventListener('load', () => setZoom(zoom || Math.max(1, Math.floor(256 / Math.max(image.naturalWidth, image.naturalHeight)))));
  image.addEventListener('error', async () => {
    try { await getBytes(image.src); } catch (error) { problem.replaceChildren(errorBox(error.message)); }
  });

  const mips = meta.image?.mips ?? 1;
  if (mips > 1) {
    const select = el('select');
    select.id = 'preview-mip';
    for (let i = 0; i < mips; i++) select.append(new Option(`mip ${i}`, String(i)));
    select.addEventListener('change', () => { options.mip = Number(select.value); zoom = 0; load(); });
    tools.append(select);
  }
  if (meta.image?.palettized) {
    const input = el('input');
    input.placeholder = 'palette of surface 0x08…';
    input.addEventListener('change', () => { options.surface = input.value.trim(); load(); });
    tools.append(input);
  }
  const map = el('select');
  for (const m of ['colour', 'normal', 'height']) map.append(new Option(m === 'colour' ? 'colour' : `${m} map`, m));
  map.addEventListener('change', () => { options.map = map.value; load(); });
  tools.append(map, size);
  view.append(tools, frame, problem);
  load();
}

// ---- Sound ----------------------------------------------------------------------

async function waveView(view, key, downloads, token) {
  const url = '/api/wav' + query(key);
  downloads.append(download('WAV', url, `${key.id}.wav`));
  const audio = el('audio');
  audio.id = 'preview-audio';
  audio.controls = true;
  audio.preload = 'metadata';
  audio.src = url;
  const canvas = el('canvas', 'wave');
  view.append(audio, canvas);
  try {
    const { bytes, warnings } = await getExport(url);
    if (token !== shown) return;
    showWarnings(view, warnings);
    drawWave(canvas, bytes);
  } catch (error) {
    if (token === shown) view.append(errorBox(error.message));
  }
}

/// Draws the PCM samples of a RIFF WAVE (8 or 16 bits) as one min/max bar per pixel column.
function drawWave(canvas, buffer) {
  const data = new DataView(buffer);
  const text = (at) => String.fromCharCode(...new Uint8Array(buffer, at, 4));
  let format = null, samples = null;
  for (let at = 12; at + 8 <= buffer.byteLength;) {
    const id = text(at), size = data.getUint32(at + 4, true);
    const body = at + 8;
    if (id === 'fmt ' && size >= 16) {
      format = { tag: data.getUint16(body, true), channels: data.getUint16(body + 2, true), bits: data.getUint16(body + 14, true) };
    } else if (id === 'data') {
      samples = { at: body, size: Math.min(size, buffer.byteLength - body) };
    }
    at = body + size + (size & 1);
  }
  const g = canvas.getContext('2d');
  canvas.width = canvas.clientWidth * devicePixelRatio;
  canvas.height = canvas.clientHeight * devicePixelRatio;
  g.fillStyle = '#6b7480';
  g.font = `${12 * devicePixelRatio}px system-ui`;
  if (!format || !samples || format.tag !== 1 || ![8, 16].includes(format.bits) || format.channels < 1) {
    g.fillText('waveform: only 8- and 16-bit PCM is drawn', 8, 20 * devicePixelRatio);
    return;
  }
  const step = (format.bits / 8) * format.channels;
  const count = Math.floor(samples.size / step);
  const read = (i) => format.bits === 8 ? (data.getUint8(samples.at + i * step) - 128) / 128
    : data.getInt16(samples.at + i * step, true) / 32768;
  const mid = canvas.height / 2;
  g.fillStyle = '#2d5b8a';
  for (let x = 0; x < canvas.width && count > 0; x++) {
    const from = Math.floor((x * count) / canvas.width), to = Math.max(from + 1, Math.floor(((x + 1) * count) / canvas.width));
    let lo = 1, hi = -1;
    for (let i = from; i < to && i < count; i++) { const v = read(i); lo = Math.min(lo, v); hi = Math.max(hi, v); }
    g.fillRect(x, mid - hi * mid, 1, Math.max(1, (hi - lo) * mid));
  }
}

// ---- 3D ------------------------------------------------------------------------

/// The 3D view of the glb at `url`, with a player when it animates.
/// `current` tells whether the pane still shows what asked for it. With
/// `hover` (a landblock's or cell's id), a line under the view says what the
/// view ray under the pointer hits.
async function modelView(view, url, sources, current, hover = null) {
  if (!sources.viewer3d) {
    view.append(el('p', 'muted', 'No 3D view: three.js was not available when this qv was built (see scripts/web-deps.sh).'));
    return;
  }
  const box = el('div', 'view3d');
  box.id = 'preview-3d';
  view.append(box);
  try {
    const [{ showModel }, { bytes, warnings }] = await Promise.all([import('./view3d.js'), getExport(url)]);
    if (!current()) return;
    showWarnings(view, warnings);
    // The player stays reachable from the view for scripts and tests.
    const onPlayer = (player) => { box.player = player; box.before(playerTools(player)); };
    let onPointer;
    if (hover) {
      const line = el('span', 'muted', 'Point at the view: what its ray hits shows here.');
      line.id = 'preview-hit';
      box.after(line);
      onPointer = await rayShower(line, hover, (point) => box.markPoint?.(point));
      if (!current()) return;
    }
    const dispose = await showModel(box, bytes, { onPlayer, onPointer });
    if (current()) disposeView = dispose;
    else dispose();
  } catch (error) {
    if (current()) box.replaceWith(errorBox(error.message));
  }
}

/// Animation picker, play/pause and a time slider for a player (view3d.js).
function playerTools(player) {
  const tools = el('div', 'tools player');
  tools.id = 'preview-player';
  const pick = el('select');
  pick.id = 'preview-animation';
  player.clips.forEach((clip, i) => pick.append(new Option(clip.name, String(i))));
  const play = el('button', '', player.playing ? 'pause' : 'play');
  play.type = 'button';
  play.id = 'preview-play';
  const scrub = el('input');
  scrub.type = 'range';
  scrub.id = 'preview-scrub';
  scrub.min = '0';
  scrub.step = 'any';
  const clock = el('span', 'muted');
  let duration = 0;
  const show = (t) => {
    scrub.value = String(t);
    clock.textContent = `${t.toFixed(2)} / ${duration.toFixed(2)} s`;
  };
  const choose = (i) => {
    player.select(i);
    duration = player.clips[i].duration;
    scrub.max = String(duration);
    show(player.time());
  };
  const setPlaying = (playing) => {
    player.setPlaying(playing);
    play.textContent = playing ? 'pause' : 'play';
  };
  pick.addEventListener('change', () => choose(Number(pick.value)));
  play.addEventListener('click', () => setPlaying(!player.playing));
  scrub.addEventListener('input', () => {
    setPlaying(false);
    player.seek(Number(scrub.value));
    show(player.time());
  });
  player.onTick = show;
  choose(0);
  tools.append(pick, play, scrub, clock);
  return tools;
}

/// An animation plays on a setup with as many parts: the first such setup of
/// the sources, with a picker for the others the server found.
function animationView(view, key, meta, sources, downloads, token) {
  if (!meta.setups?.length) {
    view.append(el('p', 'muted', 'No setup in the sources has as many parts as this animation moves.'));
    return;
  }
  const pick = el('select');
  pick.id = 'preview-setup';
  for (const setup of meta.setups) pick.append(new Option(`setup ${setup}`, setup));
  const tools = el('div', 'tools');
  tools.append(el('span', 'muted', 'played on'), pick);
  const glb = download('glb', '', `${key.id}.glb`);
  downloads.append(glb);
  const holder = el('div');
  view.append(tools, holder);
  let loads = 0;
  const load = () => {
    const mine = ++loads;
    disposeView?.();
    disposeView = null;
    holder.replaceChildren();
    const url = '/api/glb' + query({ ...key, setup: pick.value });
    glb.href = url;
    modelView(holder, url, sources, () => token === shown && mine === loads);
  };
  pick.addEventListener('change', load);
  load();
}
