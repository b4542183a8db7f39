// The page's only way to the backend. Everything else imports `backend` from here;
// unit tests install a FakeBackend with `useBackend`.
import { HttpBackend } from './http';
import type { Backend } from './types';

export type { Backend, EventHandler, Unsubscribe } from './types';
export { BackendError, codedError, isUnavailable, unavailable } from './errors';

let current: Backend = new HttpBackend();

export const backend: Backend = {
  call: (name, ...args) => current.call(name, ...args),
  hostCall: (name, ...args) => current.hostCall(name, ...args),
  on: (event, handler) => current.on(event, handler),
  eventsReady: () => current.eventsReady(),
};

export function useBackend(b: Backend): void {
  current = b;
}
