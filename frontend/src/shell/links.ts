// Following a node's hyperlink: web and mail addresses open in the system browser, anything
// else must be a vault-relative map path that stays inside the vault.
import { backend } from '@/backend';
import { t } from '@/i18n';

export type LinkTarget =
  | { kind: 'external'; url: string }
  | { kind: 'map'; path: string }
  | { kind: 'invalid' };

const EXTERNAL = /^(https?:\/\/|mailto:)/i;
const SCHEME = /^[A-Za-z0-9+.-]+:/;
// C0 controls, DEL and C1 controls.
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

export function resolveLink(raw: string): LinkTarget {
  if (typeof raw !== 'string' || CONTROL.test(raw)) return { kind: 'invalid' };
  const link = raw.trim();
  if (link === '') return { kind: 'invalid' };
  if (EXTERNAL.test(link)) return { kind: 'external', url: link };
  // Backslashes first, so that "\x.tavi" and "\\host\share" count as absolute too.
  const slashed = link.replace(/\\/g, '/');
  if (slashed.startsWith('/') || SCHEME.test(slashed)) return { kind: 'invalid' };
  const out: string[] = [];
  for (const seg of slashed.split('/')) {
    if (seg === '' || seg === '.') continue;
    if (seg === '..') {
      if (out.length === 0) return { kind: 'invalid' };
      out.pop();
      continue;
    }
    if (seg.startsWith('.') || seg.includes(':')) return { kind: 'invalid' };
    out.push(seg);
  }
  const path = out.join('/');
  if (!path.toLowerCase().endsWith('.tavi')) return { kind: 'invalid' };
  return { kind: 'map', path };
}

export interface LinkContext {
  desktopWindow(): boolean;
  openMap(path: string): Promise<void> | void;
  warn(text: string): void;
}

let context: LinkContext | null = null;

// The workspace registers how maps open and messages show.
export function configureLinks(c: LinkContext | null): void {
  context = c;
}

export async function openExternal(url: string, desktopWindow: boolean): Promise<void> {
  if (desktopWindow) {
    await backend.hostCall('BrowserOpenURL', url);
    return;
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}

// The editor's hyperlink handler.
export async function followLink(raw: string): Promise<void> {
  const target = resolveLink(raw);
  const c = context;
  if (target.kind === 'invalid') {
    c?.warn(t('link.invalid'));
    return;
  }
  if (target.kind === 'external') {
    try {
      await openExternal(target.url, c?.desktopWindow() ?? false);
    } catch (e) {
      c?.warn(t('link.openFailed', { error: e instanceof Error ? e.message : String(e) }));
    }
    return;
  }
  await c?.openMap(target.path);
}
