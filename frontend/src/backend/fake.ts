// An in-memory backend for unit tests: bindings are plain functions, events are emitted
// by the test. Unknown bindings fail the way the real transport does, and a binding's
// failure reaches the caller as the wire carries it: message and code only.
import { BackendError, failureOf, unavailable } from './errors';
import type { Backend, EventHandler, Unsubscribe } from './types';

// The failure body the transport would send for an error thrown by a binding.
function overTheWire(e: unknown): BackendError {
  if (e instanceof BackendError) return e;
  const message = e instanceof Error ? e.message : String(e);
  const code = e && typeof e === 'object' ? (e as { code?: unknown }).code : undefined;
  const body = typeof code === 'string' && code ? { error: message, code } : { error: message };
  return failureOf(JSON.parse(JSON.stringify(body)))!;
}

export type Binding = (...args: any[]) => unknown;

export class FakeBackend implements Backend {
  readonly bindings = new Map<string, Binding>();
  readonly hostServices = new Map<string, Binding>();
  readonly calls: { name: string; args: unknown[] }[] = [];
  private handlers = new Map<string, Set<EventHandler>>();

  constructor(bindings: Record<string, Binding> = {}) {
    for (const [k, v] of Object.entries(bindings)) this.bindings.set(k, v);
  }

  async call<T = unknown>(name: string, ...args: unknown[]): Promise<T> {
    this.calls.push({ name, args });
    const fn = this.bindings.get(name);
    if (!fn) throw unavailable(name);
    try {
      return (await fn(...args)) as T;
    } catch (e) {
      throw overTheWire(e);
    }
  }

  async hostCall<T = unknown>(name: string, ...args: unknown[]): Promise<T> {
    const fn = this.hostServices.get(name);
    if (!fn) throw unavailable(name);
    try {
      return (await fn(...args)) as T;
    } catch (e) {
      throw overTheWire(e);
    }
  }

  on(event: string, handler: EventHandler): Unsubscribe {
    const set = this.handlers.get(event) ?? new Set();
    set.add(handler);
    this.handlers.set(event, set);
    return () => set.delete(handler);
  }

  async eventsReady(): Promise<void> {}

  emit(event: string, ...values: unknown[]): void {
    for (const h of this.handlers.get(event) ?? []) h(...values);
  }

  callsOf(name: string): unknown[][] {
    return this.calls.filter((c) => c.name === name).map((c) => c.args);
  }
}
