// The interface every backend implements: the loopback transport in the page, an
// in-memory fake in unit tests.
export type Unsubscribe = () => void;
export type EventHandler = (...values: unknown[]) => void;

export interface Backend {
  // Calls a binding of App; rejects with a BackendError (the backend's message and code).
  call<T = unknown>(name: string, ...args: unknown[]): Promise<T>;
  // Calls a service of the desktop host (clipboard, open an address).
  hostCall<T = unknown>(name: string, ...args: unknown[]): Promise<T>;
  // Subscribes to a backend event; returns the unsubscribe function.
  on(event: string, handler: EventHandler): Unsubscribe;
  // Resolves once events sent from now on are delivered.
  eventsReady(): Promise<void>;
}
