// Anonymous usage statistics: at most one event of each name per day (UTC), and only
// when the user left the switch on. Nothing is sent without a configured service.
export type UsageEvent = 'app_open' | 'first_map' | 'ai_accept' | 'third_map_linked';

export const SWITCH_KEY = 'tavik.telemetry';
export const DEVICE_KEY = 'tavik.device';
export const SENT_KEY = 'tavik.telemetry.sent';
export const PLATFORM = 'desktop';

export interface TelemetryDeps {
  base: string;
  fetch: typeof fetch;
  storage: Pick<Storage, 'getItem' | 'setItem'>;
  now?: () => Date;
  uuid?: () => string;
}

export function telemetryEnabled(storage: Pick<Storage, 'getItem'>): boolean {
  try {
    return storage.getItem(SWITCH_KEY) !== 'off';
  } catch {
    return true;
  }
}

export function setTelemetryEnabled(storage: Pick<Storage, 'setItem'>, on: boolean): void {
  storage.setItem(SWITCH_KEY, on ? 'on' : 'off');
}

function day(d: Date): string {
  return d.toISOString().slice(0, 10);
}

function readSent(storage: Pick<Storage, 'getItem'>): Record<string, string> {
  try {
    const v = JSON.parse(storage.getItem(SENT_KEY) ?? '{}');
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, string>) : {};
  } catch {
    return {};
  }
}

export function deviceId(deps: Pick<TelemetryDeps, 'storage' | 'uuid'>): string {
  let id = deps.storage.getItem(DEVICE_KEY);
  if (!id) {
    id = (deps.uuid ?? (() => crypto.randomUUID()))();
    deps.storage.setItem(DEVICE_KEY, id);
  }
  return id;
}

function endpoint(base: string, path: string): string {
  return `${base.replace(/\/+$/, '')}${path}`;
}

// Events on their way: a second request for one of them waits for nothing and sends nothing.
const inFlight = new Set<string>();

// Sends `name` unless switched off, unconfigured or already sent today. Resolves true when
// the service accepted it; never rejects.
export async function sendUsage(name: UsageEvent, deps: TelemetryDeps): Promise<boolean> {
  if (inFlight.has(name)) return false;
  inFlight.add(name);
  try {
    if (!deps.base || !telemetryEnabled(deps.storage)) return false;
    const today = day((deps.now ?? (() => new Date()))());
    if (readSent(deps.storage)[name] === today) return false;
    const body = JSON.stringify({ device: deviceId(deps), name, platform: PLATFORM });
    const res = await deps.fetch(endpoint(deps.base, '/telemetry/events'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body,
      credentials: 'omit',
    });
    if (!res.ok) return false;
    // Re-read: another event may have been recorded while this one was on its way.
    const sent = readSent(deps.storage);
    sent[name] = today;
    deps.storage.setItem(SENT_KEY, JSON.stringify(sent));
    return true;
  } catch {
    return false;
  } finally {
    inFlight.delete(name);
  }
}

export interface Feedback {
  message: string;
  contact: string;
  locale: string;
}

export async function sendFeedback(f: Feedback, deps: Pick<TelemetryDeps, 'base' | 'fetch'>): Promise<void> {
  if (!deps.base) throw new Error('no feedback service is configured');
  const res = await deps.fetch(endpoint(deps.base, '/telemetry/feedback'), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ message: f.message, contact: f.contact, platform: PLATFORM, locale: f.locale }),
    credentials: 'omit',
  });
  if (!res.ok) throw new Error(`feedback service answered ${res.status}`);
}
