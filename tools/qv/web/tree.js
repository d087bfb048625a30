// A decoded record as a collapsible tree. The first levels are open; deeper
// ones are built when first opened, so a record with large arrays stays
// quick. Ids are shown in hex as the list shows them: integers that name a
// resource the sources hold (as links), and the values of fields named `id`
// or `..._id` that are file ids (at least 0x01000000). The JSON keeps them
// as integers. The server may say what a value means (a landblock's terrain
// word): such a text, keyed by the value's JSON Pointer, is shown beside it.

const OPEN_DEPTH = 3;
const LONG_TEXT = 2000;   // characters of a string shown before it is cut

/// `links` maps an integer value to the hash of the resource it names;
/// `notes` maps a JSON Pointer ("/terrain/4") to a text shown beside its value.
export function renderTree(value, links, notes = {}) {
  const root = document.createElement('div');
  root.className = 'tree';
  root.append(node(null, value, 0, { links, notes }, ''));
  return root;
}

/// The JSON Pointer of member `key` of the value at `path`.
const pointer = (path, key) => `${path}/${String(key).replaceAll('~', '~0').replaceAll('/', '~1')}`;

function node(key, value, depth, context, path) {
  if (value !== null && typeof value === 'object') {
    const entries = Array.isArray(value) ? value.map((v, i) => [i, v]) : Object.entries(value);
    const details = document.createElement('details');
    const summary = document.createElement('summary');
    if (key !== null) summary.append(keySpan(key), ': ');
    summary.append(Array.isArray(value) ? `[${entries.length}]` : `{${entries.length}}`);
    details.append(summary);
    const fill = () => {
      if (details.dataset.filled) return;
      details.dataset.filled = '1';
      for (const [k, v] of entries) details.append(node(k, v, depth + 1, context, pointer(path, k)));
    };
    if (depth < OPEN_DEPTH) { details.open = true; fill(); }
    else details.addEventListener('toggle', fill);
    return details;
  }
  const leaf = document.createElement('div');
  leaf.className = 'leaf';
  if (key !== null) leaf.append(keySpan(key), ': ');
  leaf.append(scalar(key, value, context.links));
  const note = Object.hasOwn(context.notes, path) ? context.notes[path] : null;
  if (note) {
    const span = document.createElement('span');
    span.className = 'note';
    span.textContent = note;
    leaf.append(' ', span);
  }
  return leaf;
}

function keySpan(key) {
  const span = document.createElement('span');
  span.className = 'key';
  span.textContent = String(key);
  return span;
}

const hex = (value) => `0x${value.toString(16).toUpperCase().padStart(8, '0')}`;
const isIdField = (key) => typeof key === 'string' && (key === 'id' || key.endsWith('_id'));

function scalar(key, value, links) {
  const span = document.createElement('span');
  if (typeof value === 'string') {
    span.className = 'str';
    span.textContent = JSON.stringify(value.length > LONG_TEXT ? value.slice(0, LONG_TEXT) + '…' : value);
  } else if (typeof value === 'bigint') {
    span.className = 'num';
    span.textContent = value.toString();
  } else if (typeof value === 'number') {
    const target = Number.isInteger(value) ? links.get(value) : undefined;
    if (target) {
      const a = document.createElement('a');
      a.href = target;
      a.textContent = hex(value);
      a.title = String(value);
      return a;
    }
    span.className = 'num';
    const shownInHex = isIdField(key) && Number.isInteger(value) && value >= 0x01000000 && value <= 0xFFFFFFFF;
    span.textContent = shownInHex ? hex(value) : String(value);
    if (shownInHex) span.title = String(value);
  } else {
    span.className = 'lit';
    span.textContent = String(value);
  }
  return span;
}
