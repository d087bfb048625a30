// A motion table as tables: its styles' default motions, then its cycles,
// modifiers and links by key (hex, a style's low 16 bits in the upper half),
// each with the animations it plays and its velocities. Words of an
// AnimData that name an animation (of the kind the server names,
// /api/sources' animation_kind) are links; the others are shown as they are.

const el = (tag, className, text) => {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
};

const hex = (n) => '0x' + (Number(n) >>> 0).toString(16).toUpperCase().padStart(8, '0');
const vector = (v) => (v ? `(${v.x}, ${v.y}, ${v.z})` : '');

/// The anims of one motion data, each as its four words.
function animations(data, linkTo, animationKind) {
  const cell = el('td', 'anims');
  for (const anim of data.anims) {
    const line = el('div');
    anim.words.forEach((word, i) => {
      if (i) line.append(' ');
      const id = hex(word);
      if ((Number(word) >>> 24) === animationKind) {
        const a = el('a', '', id);
        a.href = linkTo(id);
        a.dataset.ref = id;
        line.append(a);
      } else {
        line.append(el('span', 'muted', id));
      }
    });
    cell.append(line);
  }
  return cell;
}

function table(heads, rows) {
  const t = el('table', 'motion');
  const head = el('tr');
  for (const h of heads) head.append(el('th', '', h));
  t.append(head, ...rows);
  return t;
}

function motionRow(keys, data, linkTo, animationKind) {
  const tr = el('tr');
  for (const key of keys) tr.append(el('td', 'key', hex(key)));
  tr.append(animations(data, linkTo, animationKind), el('td', '', vector(data.velocity)), el('td', '', vector(data.omega)));
  return tr;
}

/// The table `record` (a decoded MotionTable); `linkTo(id)` is the href of a resource;
/// words whose top byte is `animationKind` are animations.
export function renderMotionTable(record, linkTo, animationKind) {
  const box = el('div', 'motion-table');
  box.id = 'motion-table';
  box.append(el('p', '', `default style ${hex(record.default_style)}`));
  const byKey = (map) => Object.entries(map).sort(([a], [b]) => Number(a) - Number(b));
  const styles = byKey(record.style_defaults ?? {});
  if (styles.length) {
    box.append(el('h4', '', `Style defaults (${styles.length})`),
      table(['style', 'motion'], styles.map(([style, motion]) => {
        const tr = el('tr');
        tr.append(el('td', 'key', hex(style)), el('td', 'key', hex(motion)));
        return tr;
      })));
  }
  for (const [title, map] of [['Cycles', record.cycles], ['Modifiers', record.modifiers]]) {
    const entries = byKey(map ?? {});
    box.append(el('h4', '', `${title} (${entries.length})`));
    if (entries.length) {
      box.append(table(['key', 'animations', 'velocity', 'omega'],
        entries.map(([key, data]) => motionRow([key], data, linkTo, animationKind))));
    }
  }
  const links = byKey(record.links ?? {}).flatMap(([from, targets]) =>
    byKey(targets).map(([to, data]) => motionRow([from, to], data, linkTo, animationKind)));
  box.append(el('h4', '', `Links (${links.length})`));
  if (links.length) box.append(table(['from', 'to', 'animations', 'velocity', 'omega'], links));
  return box;
}
