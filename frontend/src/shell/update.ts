// The update notice: the download service announces the newest desktop version in
// latest.json; a newer one with an https download address is offered once per version.
export const PAGE_VERSION = '0.2.2';
export const DISMISSED_KEY = 'tavik.update.dismissed';

// Dotted numbers compared part by part; missing parts count as 0. Returns <0, 0 or >0.
export function compareVersions(a: string, b: string): number {
  const pa = a.trim().replace(/^v/i, '').split('.');
  const pb = b.trim().replace(/^v/i, '').split('.');
  const n = Math.max(pa.length, pb.length);
  for (let i = 0; i < n; i++) {
    const x = Number.parseInt(pa[i] ?? '0', 10);
    const y = Number.parseInt(pb[i] ?? '0', 10);
    const xv = Number.isFinite(x) ? x : 0;
    const yv = Number.isFinite(y) ? y : 0;
    if (xv !== yv) return xv - yv;
  }
  return 0;
}

export interface UpdateOffer {
  version: string;
  url: string;
}

export interface UpdateDeps {
  base: string;
  fetch: typeof fetch;
  storage: Pick<Storage, 'getItem' | 'setItem'>;
  current?: string;
}

// Resolves with the offer to show, or null; every failure is silent.
export async function checkForUpdate(deps: UpdateDeps): Promise<UpdateOffer | null> {
  if (!deps.base) return null;
  try {
    const res = await deps.fetch(`${deps.base.replace(/\/+$/, '')}/latest.json`, {
      cache: 'no-store',
      credentials: 'omit',
    });
    if (!res.ok) return null;
    const body = (await res.json()) as { version?: unknown; url?: unknown } | null;
    if (!body || typeof body !== 'object') return null;
    const { version, url } = body;
    if (typeof version !== 'string' || typeof url !== 'string') return null;
    if (!url.startsWith('https://')) return null;
    if (compareVersions(version, deps.current ?? PAGE_VERSION) <= 0) return null;
    if (deps.storage.getItem(DISMISSED_KEY) === version) return null;
    return { version, url };
  } catch {
    return null;
  }
}

export function dismissUpdate(storage: Pick<Storage, 'setItem'>, version: string): void {
  try {
    storage.setItem(DISMISSED_KEY, version);
  } catch {
    // storage may be unavailable; the notice then returns next time
  }
}
