// A decoded record as a collapsible tree. The first levels are open; deeper
// ones are built when first opened, so a record with large arrays stays
// quick. Integers that name a resource the sources hold become links.

const OPEN_DEPTH = 3;
const LONG_TEXT = 2000;   // characters of a string shown before it is cut

/// `links` maps an integer value to the hash of the resource it names.
export function renderTree(value, links) {
  const root = document.createElement('div');
  root.className = 'tree';
  root.append(node(null, value, 0, links));
  return root;
}

function node(key, value, depth, links) {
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
      for (const [k, v] of entries) details.append(node(k, v, depth + 1, links));
    };
    if (depth < OPEN_DEPTH) { details.open = true; fill(); }
    else details.addEventListener('toggle', fill);
    return details;
  }
  const leaf = document.createElement('div');
  leaf.className = 'leaf';
  if (key !== null) leaf.append(keySpan(key), ': ');
  leaf.append(scalar(value, links));
  return leaf;
}

function keySpan(key) {
  const span = document.createElement('span');
  span.className = 'key';
  span.textContent = String(key);
  return span;
}

function scalar(value, links) {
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
      a.textContent = `${value} (0x${value.toString(16).toUpperCase().padStart(8, '0')})`;
      return a;
    }
    span.className = 'num';
    span.textContent = String(value);
  } else {
    span.className = 'lit';
    span.textContent = String(value);
  }
  return span;
}
