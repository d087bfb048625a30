// What the world queries say of the point under the cursor: the server
// answers with the library's World (/api/query/ground, cell, ray), and
// these helpers ask it, one request at a time, and word its answers.

import { getJson, query } from './api.js';

/// A runner that keeps one request in flight: asking while it runs replaces
/// any ask still waiting, so the latest ask wins and none piles up. `job`
/// receives `stale()`, true once a newer ask waits, to skip showing an old answer.
export function oneInFlight() {
  let running = false, waiting = null;
  const pump = async () => {
    running = true;
    while (waiting) {
      const job = waiting;
      waiting = null;
      try { await job(() => waiting !== null); } catch { /* the job shows its own failure */ }
    }
    running = false;
  };
  return (job) => {
    waiting = job;
    if (!running) pump();
  };
}

/// Greys `line` while an answer takes longer than a moment (a landblock's
/// structures are built on the first query that needs them); call the
/// returned function once the answer is there.
export function markSlow(line) {
  const timer = setTimeout(() => line.classList.add('waiting'), 300);
  return () => { clearTimeout(timer); line.classList.remove('waiting'); };
}

export const askGround = (x, y) => getJson('/api/query/ground' + query({ x, y }));
export const askCell = (x, y, z) => getJson('/api/query/cell' + query({ x, y, z }));
export const askRay = (origin, direction) => {
  const [ox, oy, oz] = origin, [dx, dy, dz] = direction;
  return getJson('/api/query/ray' + query({ ox, oy, oz, dx, dy, dz }));
};

const metres = (v) => `${v.toFixed(2)} m`;
const unreadText = (answer) =>
  answer.unread?.length ? ` · ${answer.unread.length} record${answer.unread.length === 1 ? '' : 's'} unread` : '';

/// "ground 152.50 m · terrain type 0 · road 1 · scenery 0 · landblock 0xA9B4FFFF · outdoor cell 0xA9B40025 (4, 4)"
export function groundText(answer) {
  const g = answer.ground;
  if (!g) return 'no ground' + unreadText(answer);
  return `ground ${metres(g.z)} · terrain type ${g.terrain_type} · road ${g.road} · scenery ${g.scenery} · ` +
    `landblock ${g.landblock} · outdoor cell ${g.outdoor_cell} (${g.cell_x}, ${g.cell_y})` + unreadText(answer);
}

/// "interior cell 0xA9B40100", or "outdoors".
export const cellText = (answer) => (answer.cell ? `interior cell ${answer.cell}` : 'outdoors') + unreadText(answer);

/// Whose polygon a hit is on, as qv query words it.
function ownerText(hit) {
  if (hit.kind === 'terrain') return `terrain ${hit.landblock} triangle ${hit.polygon}`;
  if (hit.kind === 'cell') return `cell ${hit.cell} polygon ${hit.polygon}`;
  return `object ${hit.object} (static ${hit.object_index} of cell ${hit.cell}) part ${hit.part} mesh ${hit.mesh} ` +
    `polygon ${hit.polygon}`;
}

/// "hit 12.34 m at (x, y, z) · cell 0xA9B40100 polygon 3", or "no hit".
export function rayText(answer) {
  const h = answer.hit;
  if (!h) return 'no hit' + unreadText(answer);
  const [x, y, z] = h.point.map((v) => v.toFixed(2));
  return `hit ${metres(h.distance)} at (${x}, ${y}, ${z}) · ${ownerText(h)}` + unreadText(answer);
}

let worldFacts = null;
/// /api/world, asked for once: the world's constants (landblock_m, ...).
const world = () => (worldFacts ??= getJson('/api/world').catch((error) => { worldFacts = null; throw error; }));

/// For the 3D view of landblock or cell `id` (its glTF in the landblock's own
/// metres): a function taking the view ray under the pointer (view3d.js's
/// onPointer) that asks the server what the ray hits and shows it in `line`
/// (and the line's first text again once the pointer leaves).
/// The line keeps the ray asked about, in world metres (data-origin,
/// data-direction as JSON), for scripts; `mark` receives the point hit in the
/// glTF's frame (null for none).
export async function rayShower(line, id, mark = () => {}) {
  const side = (await world()).landblock_m;
  const n = parseInt(id, 16);
  const offset = [(n >>> 24) * side, ((n >>> 16) & 0xff) * side, 0];
  const askOne = oneInFlight();
  const hint = line.textContent;
  return (ray) => {
    if (!ray) {
      askOne(async () => { line.textContent = hint; line.classList.remove('error'); mark(null); });
      return;
    }
    const origin = ray.origin.map((v, i) => v + offset[i]);
    const direction = ray.direction;
    askOne(async (stale) => {
      const done = markSlow(line);
      try {
        const answer = await askRay(origin, direction);
        done();
        if (stale()) return;
        Object.assign(line.dataset, { origin: JSON.stringify(origin), direction: JSON.stringify(direction) });
        line.textContent = rayText(answer);
        line.classList.remove('error');
        mark(answer.hit ? answer.hit.point.map((v, i) => v - offset[i]) : null);
      } catch (error) {
        done();
        if (stale()) return;
        line.textContent = error.message;
        line.classList.add('error');
      }
    });
  };
}
