// The explorer page: the namespaces and kinds, the entry list (virtual
// scrolling over pages fetched on demand) and the selection, all kept in the
// URL's hash so a link can be shared and a reload restores the view. The
// list is one of three: the entries, the record texts that hold a name
// typed in the filter box, or (with --compare) what differs from the other
// stack; each comes from its own API path in the same pages.

import { getJson, query } from './api.js';
import { showResource } from './preview.js';
import { showWorld, worldInHash } from './world.js';

const ROW = 22;            // px, as --row in style.css
const PAGE = 200;          // entries per fetched page
const KEPT_PAGES = 250;    // pages kept in memory; the oldest fetched go first
const FETCH_PAUSE = 30;    // ms between rounds of page fetches while scrolling
// The list's height in pixels stops here: browsers lay out no element much
// taller (Firefox about 17.9 million px, Chromium about 33.5 million). A
// longer list maps its scroll position proportionally onto the rows.
const MAX_SPACER = 15e6;
const $ = (id) => document.getElementById(id);
const state = {
  sources: null,
  filter: { ns: null, kind: null, prefix: null, text: null, changes: false },
  total: 0,
  pages: new Map(),        // page index -> entries, or a pending promise; in fetch order
  fetchTimer: 0,
  generation: 0,           // bumps on every filter change; stale answers are dropped
  selected: null,          // { ns, id }
  compared: false,         // the comparison with the other stack is made (its marks are in the pages)
};

/// "0x" and eight upper-case hex digits, as the API writes ids; other text as it is.
export function canonicalId(id) {
  const m = /^(?:0x)?([0-9a-f]{1,8})$/i.exec(id ?? '');
  return m ? '0x' + m[1].toUpperCase().padStart(8, '0') : id;
}

// ---- URL state ------------------------------------------------------------------

function readHash() {
  const p = new URLSearchParams(location.hash.slice(1));
  const id = p.get('id');
  return { ns: p.get('ns'), id: id && canonicalId(id), q: p.get('q') ?? '', fns: p.get('fns'), changes: p.get('changes') === '1' };
}

function writeHash() {
  const p = new URLSearchParams();
  // The World view's own keys (world.js) stay as they are.
  const old = new URLSearchParams(location.hash.slice(1));
  for (const key of ['view', 'map', 'lb']) if (old.has(key)) p.set(key, old.get(key));
  if (state.selected) { p.set('ns', state.selected.ns); p.set('id', state.selected.id); }
  const q = $('filter').value.trim();
  if (q) p.set('q', q);
  if (state.filter.ns) p.set('fns', state.filter.ns);
  if (state.filter.changes) p.set('changes', '1');
  const hash = '#' + p.toString();
  if (location.hash !== hash) history.replaceState(null, '', hash);
}

// ---- Filter -------------------------------------------------------------------

const kindNames = () => new Set(state.sources.namespaces.flatMap((n) => n.kinds.map((k) => k.kind.toLowerCase())));

/// "06", "0x0A00" -> id prefix; a kind name -> kind. Any other word makes
/// the rest a name to search the records' texts for (a kind still narrows
/// it); a text in double quotes is always a name.
function parseFilter(text) {
  const f = { ns: state.filter.ns, kind: null, prefix: null, text: null, changes: $('changes').checked };
  const quoted = /^\s*"(.*)"\s*$/.exec(text);
  if (quoted) { f.text = quoted[1] || null; return f; }
  const words = [];
  let name = false;
  for (const token of text.split(/\s+/).filter(Boolean)) {
    if (kindNames().has(token.toLowerCase())) { f.kind = token; continue; }
    if (!/^(0x)?[0-9a-f]{1,8}$/i.test(token)) name = true;
    words.push(token);
  }
  if (name) f.text = words.join(' ');
  else f.prefix = words.at(-1) ?? null;
  return f;
}

/// The list the filter asks for: its API path and its parameters.
function listSource() {
  const { ns, kind, prefix, text, changes } = state.filter;
  if (text) return { path: '/api/find', params: { text, ns, kind }, waiting: 'indexing' };
  if (changes) return { path: '/api/compare', params: { ns, kind, prefix }, waiting: 'comparing' };
  return { path: '/api/entries', params: { ns, kind, prefix } };
}

/// Starts the list anew from its top; resolves once its first page is shown.
function applyFilter() {
  const f = parseFilter($('filter').value);
  state.filter = { ns: f.ns, kind: f.kind, prefix: f.prefix, text: f.text, changes: f.changes };
  markKinds();
  writeHash();
  const head = $('list-head');
  head.classList.toggle('matches', Boolean(f.text));
  head.replaceChildren(...(f.text ? ['id', 'matched text and field'] : ['id', 'kind', 'size', 'flags']).map((text, i) => {
    const span = document.createElement('span');
    span.textContent = text;
    if (!f.text && i === 2) span.className = 'num';
    return span;
  }));
  return reload(true);
}

/// Drops the pages fetched and fetches those in view again (from the top when `top`).
function reload(top) {
  state.generation++;
  state.pages.clear();
  if (top) {
    state.total = 0;
    $('scroller').scrollTop = 0;
  }
  const { first } = view();
  return loadPage(Math.floor(first / PAGE)).then(render);
}

// ---- Entry list -----------------------------------------------------------------

function loadPage(index) {
  const cached = state.pages.get(index);
  if (cached) return Promise.resolve(cached);
  const generation = state.generation;
  const source = listSource();
  const promise = getJson(source.path + query({ ...source.params, offset: index * PAGE, limit: PAGE }))
    .then((answer) => {
      if (generation !== state.generation) return null;
      if (answer.ready === false) {
        // The server's background pass is not done: say how far it is, and ask again.
        $('count').textContent = answer.error ?? `${source.waiting}… ${answer.percent} %`;
        state.pages.set(index, 'waiting');
        if (!answer.error) {
          setTimeout(() => {
            if (generation !== state.generation) return;
            state.pages.delete(index);
            loadPage(index).then((rows) => rows && render());
          }, 1000);
        }
        return null;
      }
      const rows = answer.matches ?? answer.entries;
      state.total = answer.total;
      state.pages.set(index, rows);
      const one = answer.total === 1;
      const what = answer.matches ? (one ? 'text matches' : 'texts match') : state.filter.changes ? (one ? 'differs' : 'differ')
        : one ? 'entry' : 'entries';
      $('count').textContent = `${answer.total.toLocaleString()} ${what}`;
      return rows;
    })
    .catch((error) => {
      if (generation === state.generation) { state.pages.delete(index); $('count').textContent = error.message; }
      return null;
    });
  state.pages.set(index, promise);
  for (const old of state.pages.keys()) {
    if (state.pages.size <= KEPT_PAGES) break;
    state.pages.delete(old);
  }
  return promise;
}

/// The rows in view: the first one, and how far (px) its top lies above the
/// top of the list. Up to MAX_SPACER pixels the scroll position is the
/// list's own; past it, the scroll range maps proportionally onto the rows,
/// so the end of the scroll range is the end of the list.
function view() {
  const scroller = $('scroller');
  const height = scroller.clientHeight;
  const spacer = Math.min(state.total * ROW, MAX_SPACER);
  const scrollRange = spacer - height, listRange = state.total * ROW - height;
  let position = scroller.scrollTop;
  if (spacer < state.total * ROW && scrollRange > 0) position = (scroller.scrollTop / scrollRange) * listRange;
  position = Math.max(0, Math.min(position, Math.max(0, listRange)));
  const first = Math.floor(position / ROW);
  const shift = position - first * ROW;
  return { spacer, height, first, shift, count: Math.ceil((height + shift) / ROW) + 1 };
}

function render() {
  const scroller = $('scroller');
  const { spacer, height, first, shift, count } = view();
  $('spacer').style.height = `${spacer}px`;
  // The rows sit in a box the size of the view that follows the scroll
  // position and clips them: nothing reaches below the spacer.
  const rows = $('rows');
  rows.style.height = `${height}px`;
  rows.style.transform = `translateY(${scroller.scrollTop}px)`;
  const fragment = document.createDocumentFragment();
  const last = Math.min(first + count, state.total);
  for (let i = first; i < last; i++) {
    const page = state.pages.get(Math.floor(i / PAGE));
    const entry = Array.isArray(page) ? page[i % PAGE] : null;
    const row = rowFor(entry);
    if (i === first) row.style.marginTop = `${-shift}px`;
    fragment.append(row);
  }
  rows.replaceChildren(fragment);
  if (pagesToFetch().length && !state.fetchTimer) {
    // Pages are fetched at most every FETCH_PAUSE ms, for the rows in view
    // then: dragging the scroll bar across half a million rows asks for a
    // few pages on the way and those where it stops, not every page it passes.
    state.fetchTimer = setTimeout(fetchInView, FETCH_PAUSE);
  }
}

/// The pages of the rows in view, and one on either side so that scrolling
/// on finds them ready, that are neither fetched nor being fetched.
function pagesToFetch() {
  const { first, count } = view();
  const last = Math.min(first + count, state.total) - 1;
  const pages = [];
  for (let page = Math.floor(first / PAGE) - 1; page <= Math.floor(last / PAGE) + 1; page++) {
    if (page >= 0 && page * PAGE < state.total && !state.pages.has(page)) pages.push(page);
  }
  return pages;
}

function fetchInView() {
  state.fetchTimer = 0;
  for (const page of pagesToFetch()) loadPage(page).then((entries) => entries && requestAnimationFrame(render));
}

function rowFor(entry) {
  const row = document.createElement('div');
  row.className = 'row';
  if (!entry) { row.textContent = '…'; return row; }
  const match = entry.path !== undefined;
  // A text that matched, and where: its kind is in the row's title and the pane.
  const cells = match ? [entry.id, JSON.stringify(entry.text)]
    : [entry.id, entry.kind, entry.size.toLocaleString(), entry.flags];
  cells.forEach((text, i) => {
    const cell = document.createElement('span');
    cell.textContent = text;
    if (!match && i === 2) cell.className = 'num';
    if (match && i === 1) {
      cell.className = 'match';
      const where = document.createElement('span');
      where.className = 'muted';
      where.textContent = ` ${entry.path}`;
      cell.append(where);
    }
    row.append(cell);
  });
  row.title = match ? `${entry.ns} ${entry.id} ${entry.kind} ${entry.path}: ${entry.text}` : `${entry.ns} ${entry.id}`;
  if (match) row.classList.add('matches');
  if (entry.change) {
    row.dataset.change = entry.change;
    row.title += ` (${entry.change})`;
  }
  if (entry.replaced) {
    row.dataset.replaced = '1';
    row.title += ` (replaced by ${entry.file})`;
  }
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
  id = canonicalId(id);
  state.selected = { ns, id };
  writeHash();
  for (const row of $('rows').children) row.classList.toggle('selected', row.dataset.id === id);
  showResource($('pane'), ns, id, state.sources, select);
}

/// Scrolls the list so that row `position` is in the middle of the view.
function scrollToRow(position) {
  const scroller = $('scroller');
  const height = scroller.clientHeight;
  const spacer = Math.min(state.total * ROW, MAX_SPACER);
  $('spacer').style.height = `${spacer}px`;
  const listRange = state.total * ROW - height, scrollRange = spacer - height;
  const at = Math.max(0, Math.min(position * ROW - (height - ROW) / 2, Math.max(0, listRange)));
  // Past MAX_SPACER the scroll range maps proportionally onto the rows (view()).
  scroller.scrollTop = spacer < state.total * ROW && scrollRange > 0 ? (at / listRange) * scrollRange : at;
}

/// Brings entry (ns, id) into view in the list, when the list holds it and
/// it is not in view already: the list's API path gives its position.
async function reveal(ns, id) {
  if ([...$('rows').children].some((row) => row.dataset.id === id && row.getBoundingClientRect().height)) {
    const view = $('scroller').getBoundingClientRect();
    const row = [...$('rows').children].find((r) => r.dataset.id === id);
    const box = row.getBoundingClientRect();
    if (box.top >= view.top && box.bottom <= view.bottom) return;
  }
  const generation = state.generation;
  const source = listSource();
  let answer;
  try {
    answer = await getJson(source.path + query({ ...source.params, at: id, at_ns: ns || null, limit: 1 }));
  } catch {
    return;  // the list shows its own errors
  }
  if (generation !== state.generation || answer.ready === false || answer.position === null) return;
  state.total = answer.total;
  scrollToRow(answer.position);
  await loadPage(Math.floor(answer.position / PAGE));
  render();
}

// ---- The comparison with another stack ---------------------------------------------------

/// Shows how far the server's comparison has come beside the summary, and
/// once it is made, marks the list's rows by reloading their pages.
async function watchComparison() {
  const other = state.sources.compare.files.join(' + ');
  const status = $('compare-status');
  let answer;
  try {
    answer = await getJson('/api/compare' + query({ limit: 1 }));
  } catch (error) {
    status.textContent = `comparing with ${other}: ${error.message}`;
    return;
  }
  if (answer.ready === false) {
    status.textContent = answer.error ? `comparing with ${other}: ${answer.error}` : `comparing with ${other}… ${answer.percent} %`;
    if (!answer.error) setTimeout(watchComparison, 1000);
    return;
  }
  status.textContent = `${answer.changed.toLocaleString()} changed · ${answer.added.toLocaleString()} added · ` +
    `${answer.removed.toLocaleString()} removed against ${other}`;
  status.title = status.textContent;
  state.compared = true;
  if (!state.filter.text) reload(false);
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
  if (state.sources.compare) {
    $('compare-tools').hidden = false;
    $('changes').checked = initial.changes;
    $('changes').addEventListener('change', applyFilter);
    watchComparison();
  }
  const shown = applyFilter();
  if (initial.id) {
    select(initial.ns ?? '', initial.id);
    shown.then(() => reveal(initial.ns ?? '', initial.id));
  }
  $('world-toggle').addEventListener('click', () => showWorld(!document.body.classList.contains('world'), select));
  if (worldInHash()) showWorld(true, select);

  let timer = 0;
  $('filter').addEventListener('input', () => { clearTimeout(timer); timer = setTimeout(applyFilter, 150); });
  $('scroller').addEventListener('scroll', () => requestAnimationFrame(render), { passive: true });
  new ResizeObserver(() => render()).observe($('scroller'));
  // A link inside the pane (a reference) changes the hash: follow it.
  window.addEventListener('hashchange', () => {
    const h = readHash();
    if (h.id && (!state.selected || h.id !== state.selected.id || h.ns !== state.selected.ns)) {
      select(h.ns ?? '', h.id);
      reveal(h.ns ?? '', h.id);
    }
  });
}

start();
