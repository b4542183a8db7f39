// The loopback transport (docs/bridge.md): POST /api/call/<Name> with the arguments as a
// JSON array, answers {"result": ...} or {"error": "...", "code": "..."}; events over /api/events.
import { BackendError, failureOf, unavailable } from './errors';
import type { Backend, EventHandler, Unsubscribe } from './types';

async function post<T>(url: string, name: string, args: unknown[]): Promise<T> {
  const res = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
    credentials: 'same-origin',
  });
  if (res.status === 404) throw unavailable(name);
  let body: unknown = null;
  try {
    body = await res.json();
  } catch {
    throw new BackendError(`backend call ${name} failed with HTTP status ${res.status}`);
  }
  const failure = failureOf(body);
  if (failure) throw failure;
  const rec = body as { result?: T } | null;
  if (!res.ok || !rec) throw new BackendError(`backend call ${name} failed with HTTP status ${res.status}`);
  return rec.result as T;
}

export class HttpBackend implements Backend {
  private source: EventSource | null = null;
  private opened: Promise<void> | null = null;

  call<T = unknown>(name: string, ...args: unknown[]): Promise<T> {
    return post<T>(`/api/call/${encodeURIComponent(name)}`, name, args);
  }

  hostCall<T = unknown>(name: string, ...args: unknown[]): Promise<T> {
    return post<T>(`/api/host/${encodeURIComponent(name)}`, name, args);
  }

  on(event: string, handler: EventHandler): Unsubscribe {
    const source = this.ensureSource();
    const listener = (e: Event) => {
      let values: unknown[] = [];
      try {
        const parsed = JSON.parse((e as MessageEvent).data);
        values = Array.isArray(parsed) ? parsed : [parsed];
      } catch {
        return;
      }
      handler(...values);
    };
    source.addEventListener(event, listener);
    return () => source.removeEventListener(event, listener);
  }

  eventsReady(): Promise<void> {
    this.ensureSource();
    return this.opened!;
  }

  private ensureSource(): EventSource {
    if (!this.source) {
      const source = new EventSource('/api/events');
      this.opened = new Promise((resolve) => {
        source.addEventListener('open', () => resolve(), { once: true });
      });
      this.source = source;
    }
    return this.source;
  }
}
