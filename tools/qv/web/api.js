// Requests to the explorer's API. A failed answer becomes an Error whose
// message is the server's own text (the library's error for a resource).

/// "?a=1&b=2" from the values that are set.
export function query(values) {
  const p = new URLSearchParams();
  for (const [name, value] of Object.entries(values)) {
    if (value !== null && value !== undefined && value !== '') p.set(name, String(value));
  }
  const text = p.toString();
  return text ? '?' + text : '';
}

async function failure(response) {
  let text = `${response.status} ${response.statusText}`;
  try {
    const body = await response.json();
    if (body.error) text = body.error;
  } catch { /* not JSON: keep the status line */ }
  return new Error(text);
}

export async function getJson(url) {
  const response = await fetch(url);
  if (!response.ok) throw await failure(response);
  return response.json();
}

/// JSON whose integers beyond 2^53 stay exact (as BigInt): records hold 64-bit fields.
export async function getExactJson(url) {
  const response = await fetch(url);
  if (!response.ok) throw await failure(response);
  const text = await response.text();
  return JSON.parse(text, (key, value, context) =>
    typeof value === 'number' && !Number.isSafeInteger(value) && context?.source && /^-?\d+$/.test(context.source)
      ? BigInt(context.source) : value);
}

export async function getBytes(url) {
  const response = await fetch(url);
  if (!response.ok) throw await failure(response);
  return response.arrayBuffer();
}

/// The bytes of a derived file (glb, WAV) and the warnings its export gave:
/// `count`, and the first texts (the server sends at most 50).
export async function getExport(url) {
  const response = await fetch(url);
  if (!response.ok) throw await failure(response);
  const count = Number(response.headers.get('X-Export-Warnings') ?? 0);
  let texts = [];
  if (count) {
    try {
      texts = JSON.parse(decodeURIComponent(response.headers.get('X-Export-Warning-Text') ?? '[]'));
    } catch { /* the count alone is still worth showing */ }
  }
  return { bytes: await response.arrayBuffer(), warnings: { count, texts } };
}
