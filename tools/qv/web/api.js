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

export async function getBytes(url) {
  const response = await fetch(url);
  if (!response.ok) throw await failure(response);
  return response.arrayBuffer();
}
