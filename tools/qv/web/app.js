// The explorer page: the namespaces and kinds, the entry list (virtual
// scrolling over pages fetched on demand) and the selection, all kept in the
// URL's hash so a link can be shared and a reload restores the view.

import { getJson, query } from './api.js';
import { showResource } from './preview.js';

const ROW = 22;            // px, as --row in style.css
const PAGE = 200;          // entries per fetched page
const MAX_SPACER = 8e6;    // px; taller lists scroll proportionally

const $ = (id) => document.getElementById(id);
const state = {
  sources: null,
  filter: { ns: null, kind: null, prefix: null },
  total: 0,
  pages: new Map(),        // page index -> entries, or a pending promise
  generation: 0,           // bumps on every filter change; stale answers are dropped
  selected: null,          // { ns, id }
};

// ---- URL state ------------------------------------------------------------------

function readHash() {
  const p = new URLSearchParams(location.hash.slice(1));
  return { ns: p.get('ns'), id: p.get('id'), q: p.get('q') ?? '', fns: p.get('fns') };
}

function writeHash() {
  const p = new URLSearchParams();
  if (state.selected) { p.set('ns', state.selected.ns); p.set('id', state.selected.id); }
  const q = $('filter').value.trim();
  if (q) p.set('q', q);
  if (state.filter.ns) p.set('fns', state.filter.ns);
  const hash = '#' + p.toString();
  if (location.hash !== hash) history.replaceState(null, '', hash);
}

// ---- Filter -------------------------------------------------------------------

const kindNames = () => new Set(state.sources.namespaces.flatMap((n) => n.kinds.map((k) => k.kind.toLowerCase())));

/// "06", "0x0A00" -> id prefix; a kind name -> kind; anything else is reported.
function parseFilter(text) {
  const f = { ns: state.filter.ns, kind: null, prefix: null, error: null };
  for (const token of text.split(/\s+/).filter(Boolean)) {
    if (/^(0x)?[0-9a-f]{1,8}$/i.test(token) && !kindNames().has(token.toLowerCase())) f.prefix = token;
    else if (kindNames().has(token.toLowerCase())) f.kind = token;
    else f.error = `no kind or hex id prefix "${token}"`;
  }
  return f;
}

function applyFilter() {
  const f = parseFilter($('filter').value);
  $('count').textContent = f.error ?? '';
  if (f.error) return;
  state.filter = { ns: f.ns, kind: f.kind, prefix: f.prefix };
  state.generation++;
  state.pages.clear();
  state.total = 0;
  markKinds();
  writeHash();
  $('scroller').scrollTop = 0;
  loadPage(0).then(render);
}

// ---- Entry list -----------------------------------------------------------------

function loadPage(index) {
  const cached = state.pages.get(index);
  if (cached) return Promise.resolve(cached);
  const generation = state.generation;
  const { ns, kind, prefix } = state.filter;
  const promise = getJson('/api/entries' + query({ ns, kind, prefix, offset: index * PAGE, limit: PAGE }))
    .then((answer) => {
      if (generation !== state.generation) return null;
      state.total = answer.total;
      state.pages.set(index, answer.entries);
      $('count').textContent = `${answer.total.toLocaleString()} entries`;
      return answer.entries;
    })
    .catch((error) => {
      if (generation === state.generation) { state.pages.delete(index); $('count').textContent = error.message; }
      return null;
    });
  state.pages.set(index, promise);
  return promise;
}

function spacerHeight() { return Math.min(state.total * ROW, MAX_SPACER); }

/// The index of the first row in view; past MAX_SPACER the scroll position maps proportionally.
function firstVisible() {
  const scroller = $('scroller');
  const visible = Math.ceil(scroller.clientHeight / ROW);
  const range = spacerHeight() - scroller.clientHeight;
  if (state.total * ROW <= MAX_SPACER || range <= 0) return Math.floor(scroller.scrollTop / ROW);
  return Math.round((scroller.scrollTop / range) * Math.max(0, state.total - visible));
}

function render() {
  const scroller = $('scroller');
  $('spacer').style.height = `${spacerHeight()}px`;
  const first = firstVisible();
  const count = Math.ceil(scroller.clientHeight / ROW) + 2;
  const rows = $('rows');
  rows.style.transform = `translateY(${scroller.scrollTop - (scroller.scrollTop % ROW)}px)`;
  if (state.total * ROW > MAX_SPACER) rows.style.transform = `translateY(${scroller.scrollTop}px)`;
  const fragment = document.createDocumentFragment();
  for (let i = first; i < Math.min(first + count, state.total); i++) {
    const page = state.pages.get(Math.floor(i / PAGE));
    const entry = Array.isArray(page) ? page[i % PAGE] : null;
    if (!Array.isArray(page)) loadPage(Math.floor(i / PAGE)).then((e) => e && requestAnimationFrame(render));
    fragment.append(rowFor(entry));
  }
  rows.replaceChildren(fragment);
}

function rowFor(entry) {
  const row = document.createElement('div');
  row.className = 'row';
  if (!entry) { row.textContent = '…'; return row; }
  const cells = [entry.id, entry.kind, entry.size.toLocaleString(), entry.flags];
  cells.forEach((text, i) => {
    const cell = document.createElement('span');
    cell.textContent = text;
    if (i === 2) cell.className = 'num';
    row.append(cell);
  });
  row.title = `${entry.ns} ${entry.id}`;
  row.dataset.id = entry.id;
  if (state.selected && state.selected.id === entry.id && state.selected.ns === entry.ns) row.classList.add('selected');
  row.addEventListener('click', () => select(entry.ns, entry.id));
  return row;
}

// ---- Namespaces and kinds -----------------------------------------------------------

function renderKinds() {
  const nav = $('kinds');
  nav.replaceChildren();
  const link = (text, count, ns, kind, extra) => {
    const a = document.createElement('a');
    a.href = '#';
    a.className = extra ?? '';
    a.dataset.ns = ns ?? '';
    a.dataset.kind = kind ?? '';
    const name = document.createElement('span');
    name.textContent = text;
    const n = document.createElement('span');
    n.className = 'muted';
    n.textContent = count.toLocaleString();
    a.append(name, n);
    a.addEventListener('click', (event) => {
      event.preventDefault();
      state.filter.ns = ns;
      $('filter').value = kind ?? '';
      applyFilter();
    });
    return a;
  };
  nav.append(link('everything', state.sources.entries, null, null, 'all'));
  for (const ns of state.sources.namespaces) {
    const h = document.createElement('h2');
    h.textContent = ns.name;
    nav.append(h, link('all kinds', ns.entries, ns.name, null, 'all'));
    for (const k of ns.kinds) nav.append(link(k.kind, k.entries, ns.name, k.kind));
  }
}

function markKinds() {
  for (const a of $('kinds').querySelectorAll('a')) {
    const kind = parseFilter($('filter').value).kind;
    const active = (a.dataset.ns || null) === state.filter.ns &&
      (a.dataset.kind || '').toLowerCase() === (kind ?? '').toLowerCase();
    a.classList.toggle('active', active);
  }
}

// ---- Selection ------------------------------------------------------------------

export function select(ns, id) {
  state.selected = { ns, id };
  writeHash();
  for (const row of $('rows').children) row.classList.toggle('selected', row.dataset.id === id);
  showResource($('pane'), ns, id, state.sources, select);
}

// ---- Start ----------------------------------------------------------------------

async function start() {
  try {
    state.sources = await getJson('/api/sources');
  } catch (error) {
    $('summary').textContent = '';
    const p = document.createElement('p');
    p.className = 'error';
    p.textContent = `cannot read the sources: ${error.message}`;
    $('pane').replaceChildren(p);
    return;
  }
  const files = state.sources.files.map((f) => f.path.split('/').pop()).join(' + ');
  $('summary').textContent = `${files} · ${state.sources.entries.toLocaleString()} entries`;
  renderKinds();
  const initial = readHash();
  $('filter').value = initial.q;
  state.filter.ns = initial.fns;
  applyFilter();
  if (initial.id) select(initial.ns ?? '', initial.id);

  let timer = 0;
  $('filter').addEventListener('input', () => { clearTimeout(timer); timer = setTimeout(applyFilter, 150); });
  $('scroller').addEventListener('scroll', () => requestAnimationFrame(render), { passive: true });
  new ResizeObserver(() => render()).observe($('scroller'));
  // A link inside the pane (a reference) changes the hash: follow it.
  window.addEventListener('hashchange', () => {
    const h = readHash();
    if (h.id && (!state.selected || h.id !== state.selected.id || h.ns !== state.selected.ns)) select(h.ns ?? '', h.id);
  });
}

start();
