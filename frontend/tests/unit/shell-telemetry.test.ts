import { describe, expect, it, vi } from 'vitest';
import { DEVICE_KEY, SENT_KEY, SWITCH_KEY, sendFeedback, sendUsage } from '@/shell/telemetry';

function storage(init: Record<string, string> = {}) {
  const m = new Map(Object.entries(init));
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), m };
}

function service(status = 200) {
  const bodies: unknown[] = [];
  const fetch = vi.fn(async (_url: string, init: RequestInit) => {
    bodies.push(JSON.parse(String(init.body)));
    return new Response('{}', { status });
  });
  return { fetch: fetch as unknown as typeof globalThis.fetch, calls: fetch, bodies };
}

const day1 = () => new Date('2026-03-01T23:59:00Z');
const day2 = () => new Date('2026-03-02T00:01:00Z');

describe('usage statistics', () => {
  it('sends each event at most once per UTC day, with a stable device id', async () => {
    const s = storage();
    const svc = service();
    const deps = { base: 'https://t.example.com', fetch: svc.fetch, storage: s, now: day1, uuid: () => 'dev-1' };
    expect(await sendUsage('app_open', deps)).toBe(true);
    expect(await sendUsage('app_open', deps)).toBe(false);
    expect(await sendUsage('first_map', deps)).toBe(true);
    expect(await sendUsage('app_open', { ...deps, now: day2, uuid: () => 'other' })).toBe(true);
    expect(svc.bodies).toEqual([
      { device: 'dev-1', name: 'app_open', platform: 'desktop' },
      { device: 'dev-1', name: 'first_map', platform: 'desktop' },
      { device: 'dev-1', name: 'app_open', platform: 'desktop' },
    ]);
    expect(svc.calls.mock.calls[0][0]).toBe('https://t.example.com/telemetry/events');
    expect(svc.calls.mock.calls[0][1]).toMatchObject({ method: 'POST', credentials: 'omit' });
    expect(JSON.parse(s.m.get(SENT_KEY)!)).toEqual({ app_open: '2026-03-02', first_map: '2026-03-01' });
    expect(s.m.get(DEVICE_KEY)).toBe('dev-1');
  });

  it('records the day only after the service accepted the event', async () => {
    const s = storage();
    const deps = { base: 'https://t', storage: s, now: day1 };
    expect(await sendUsage('ai_accept', { ...deps, fetch: service(503).fetch })).toBe(false);
    expect(s.m.has(SENT_KEY)).toBe(false);
    const failing = vi.fn(async () => {
      throw new TypeError('offline');
    }) as unknown as typeof fetch;
    expect(await sendUsage('ai_accept', { ...deps, fetch: failing })).toBe(false);
    const ok = service();
    expect(await sendUsage('ai_accept', { ...deps, fetch: ok.fetch })).toBe(true);
    expect(ok.bodies.length).toBe(1);
  });

  it('sends nothing when switched off or without a configured service', async () => {
    const svc = service();
    expect(await sendUsage('app_open', { base: 'https://t', fetch: svc.fetch, storage: storage({ [SWITCH_KEY]: 'off' }) })).toBe(false);
    expect(await sendUsage('app_open', { base: '', fetch: svc.fetch, storage: storage() })).toBe(false);
    expect(svc.calls).not.toHaveBeenCalled();
    // Absent or "on" both mean on.
    expect(await sendUsage('app_open', { base: 'https://t', fetch: svc.fetch, storage: storage({ [SWITCH_KEY]: 'on' }) })).toBe(true);
  });

  it('a second request while the first is on its way sends nothing', async () => {
    const s = storage();
    const svc = service();
    const deps = { base: 'https://t', fetch: svc.fetch, storage: s, now: day1 };
    const [a, b] = await Promise.all([sendUsage('third_map_linked', deps), sendUsage('third_map_linked', deps)]);
    expect([a, b].filter(Boolean).length).toBe(1);
    expect(svc.bodies.length).toBe(1);
  });
});

describe('feedback', () => {
  it('posts message, contact, platform and locale, and fails on a refused answer', async () => {
    const svc = service();
    await sendFeedback({ message: 'hi', contact: 'me@x', locale: 'zh-CN' }, { base: 'https://t/', fetch: svc.fetch });
    expect(svc.calls.mock.calls[0][0]).toBe('https://t/telemetry/feedback');
    expect(svc.bodies).toEqual([{ message: 'hi', contact: 'me@x', platform: 'desktop', locale: 'zh-CN' }]);
    await expect(sendFeedback({ message: 'x', contact: '', locale: 'en-US' }, { base: 'https://t', fetch: service(500).fetch })).rejects.toThrow();
  });
});
