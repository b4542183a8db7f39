// The page's only way to the backend: binding calls, host services and events over the
// loopback server (see docs/bridge.md).

async function post(url, name, args) {
  const res = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
    credentials: 'same-origin',
  });
  if (res.status === 404) throw new Error(`backend binding ${name} is unavailable`);
  let body = null;
  try {
    body = await res.json();
  } catch {
    throw new Error(`backend call ${name} failed with HTTP status ${res.status}`);
  }
  if (body && typeof body.error === 'string') throw new Error(body.error);
  if (!res.ok) throw new Error(`backend call ${name} failed with HTTP status ${res.status}`);
  return body.result;
}

// Calls a binding of App; rejects with the backend's error message.
export function call(name, ...args) {
  return post(`/api/call/${name}`, name, args);
}

// Calls a service of the desktop host (clipboard, open an address).
export function hostCall(name, ...args) {
  return post(`/api/host/${name}`, name, args);
}

let source = null;
const listeners = new Map();
let opened = null;

function ensureSource() {
  if (source) return opened;
  source = new EventSource('/api/events');
  opened = new Promise((resolve) => {
    source.addEventListener('open', () => resolve(), { once: true });
  });
  return opened;
}

// Subscribes to a backend event; returns the unsubscribe function.
export function on(name, fn) {
  ensureSource();
  const handler = (e) => {
    let values = [];
    try {
      values = JSON.parse(e.data);
    } catch {
      return;
    }
    fn(...values);
  };
  source.addEventListener(name, handler);
  const set = listeners.get(name) || new Set();
  set.add(handler);
  listeners.set(name, set);
  return () => {
    source.removeEventListener(name, handler);
    set.delete(handler);
  };
}

// Resolves once the event stream is connected, so no event sent after it is missed.
export function eventsReady() {
  return ensureSource();
}
