import { describe, expect, it, vi } from 'vitest';
import { checkForUpdate, compareVersions, DISMISSED_KEY, dismissUpdate } from '@/shell/update';

describe('version comparison', () => {
  it.each([
    ['0.2.2', '0.2.2', 0],
    ['0.2.3', '0.2.2', 1],
    ['0.10.0', '0.9.9', 1],
    ['1', '0.99.99', 1],
    ['0.2', '0.2.0', 0],
    ['0.2.2.1', '0.2.2', 1],
    ['0.2.1', '0.2.10', -1],
    ['v0.3.0', '0.2.2', 1],
  ])('%s vs %s', (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign);
  });
});

function storage(init: Record<string, string> = {}) {
  const m = new Map(Object.entries(init));
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), m };
}

function answering(body: unknown, status = 200) {
  return vi.fn(async () => new Response(typeof body === 'string' ? body : JSON.stringify(body), { status })) as unknown as typeof fetch;
}

describe('update check', () => {
  it('offers a newer version with an https address, fetching without cache or credentials', async () => {
    const fetch = answering({ version: '0.3.0', url: 'https://example.com/dl' });
    const offer = await checkForUpdate({ base: 'https://dl.example.com/', fetch, storage: storage() });
    expect(offer).toEqual({ version: '0.3.0', url: 'https://example.com/dl' });
    expect(fetch).toHaveBeenCalledWith('https://dl.example.com/latest.json', { cache: 'no-store', credentials: 'omit' });
  });

  it.each([
    ['the same version', { version: '0.2.2', url: 'https://x/' }],
    ['an older version', { version: '0.2.1', url: 'https://x/' }],
    ['a plain http address', { version: '9.0.0', url: 'http://x/' }],
    ['no version string', { version: 3, url: 'https://x/' }],
    ['no object', '[1,2]'],
    ['broken JSON', '{'],
  ])('offers nothing for %s', async (_name, body) => {
    expect(await checkForUpdate({ base: 'https://d', fetch: answering(body), storage: storage() })).toBeNull();
  });

  it('stays silent on failures and without a configured service', async () => {
    const failing = vi.fn(async () => {
      throw new TypeError('offline');
    }) as unknown as typeof fetch;
    expect(await checkForUpdate({ base: 'https://d', fetch: failing, storage: storage() })).toBeNull();
    expect(await checkForUpdate({ base: 'https://d', fetch: answering({}, 500), storage: storage() })).toBeNull();
    const unused = answering({ version: '9.0.0', url: 'https://x/' });
    expect(await checkForUpdate({ base: '', fetch: unused, storage: storage() })).toBeNull();
    expect(unused).not.toHaveBeenCalled();
  });

  it('does not offer a dismissed version again, but a newer one', async () => {
    const s = storage();
    dismissUpdate(s, '0.3.0');
    expect(s.m.get(DISMISSED_KEY)).toBe('0.3.0');
    expect(await checkForUpdate({ base: 'https://d', fetch: answering({ version: '0.3.0', url: 'https://x/' }), storage: s })).toBeNull();
    expect(await checkForUpdate({ base: 'https://d', fetch: answering({ version: '0.3.1', url: 'https://x/' }), storage: s })).not.toBeNull();
  });
});
