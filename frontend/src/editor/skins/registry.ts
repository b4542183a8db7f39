// The skins the page knows: the library's `default`, the page's `tavikSlate`, the skin
// packages that ship with the page, and the user's installed skins. Every package is
// checked again here; one with any problem is left out with a console warning.
import { backend } from '@/backend';
import { loadSkinPackage, type SkinFiles, type SkinPackage } from './validate';

export const BUILTIN_SKINS = ['flat-minimal', 'textbook-vintage', 'sticky-paper', 'marker-cartoon'] as const;

export interface SkinEntry {
  id: string;
  name: string;
  // Where the package's files are served from, ending in "/"; empty for the two themes.
  base: string;
  builtin: boolean;
  pkg: SkinPackage | null;
}

export function builtinBase(id: string): string {
  return new URL(`skin-packages/${id}/`, document.baseURI).pathname;
}

export function userBase(id: string): string {
  return `/skins/${id}/`;
}

export function fetchFiles(base: string): SkinFiles {
  const get = async (path: string): Promise<Response | null> => {
    try {
      const res = await fetch(base + path, { credentials: 'same-origin', cache: 'no-store' });
      return res.ok ? res : null;
    } catch {
      return null;
    }
  };
  return {
    text: async (path) => {
      const res = await get(path);
      return res ? res.text() : null;
    },
    exists: async (path) => (await get(path)) !== null,
  };
}

async function loadEntry(id: string, base: string, builtin: boolean): Promise<SkinEntry | null> {
  const { pkg, problems } = await loadSkinPackage(fetchFiles(base), builtin ? id : null);
  if (!pkg) {
    console.warn(`skin ${id} left out:\n${problems.join('\n')}`);
    return null;
  }
  if (!builtin && pkg.manifest.id !== id) {
    console.warn(`skin ${id} left out: its manifest names ${String(pkg.manifest.id)}`);
    return null;
  }
  return { id, name: String(pkg.manifest.name), base, builtin, pkg };
}

let cached: Promise<SkinEntry[]> | null = null;

// Every usable skin, the two themes first; `refresh` re-reads the installed skins.
export function listSkins(refresh = false): Promise<SkinEntry[]> {
  if (!cached || refresh) cached = buildList();
  return cached;
}

async function buildList(): Promise<SkinEntry[]> {
  const out: SkinEntry[] = [
    { id: 'default', name: 'Default green', base: '', builtin: true, pkg: null },
    { id: 'tavikSlate', name: 'Mist blue-gray', base: '', builtin: true, pkg: null },
  ];
  const builtins = await Promise.all(BUILTIN_SKINS.map((id) => loadEntry(id, builtinBase(id), true)));
  out.push(...(builtins.filter(Boolean) as SkinEntry[]));
  let installed: unknown = [];
  try {
    installed = await backend.call('ListUserSkins');
  } catch (e) {
    console.warn('installed skins unavailable', e);
  }
  const ids = Array.isArray(installed)
    ? installed
        .map((i) => (i && typeof i === 'object' ? (i as { id?: unknown }).id : undefined))
        .filter((id): id is string => typeof id === 'string' && /^[a-z0-9-]{3,40}$/.test(id) && !out.some((e) => e.id === id))
    : [];
  const users = await Promise.all(ids.map((id) => loadEntry(id, userBase(id), false)));
  out.push(...(users.filter(Boolean) as SkinEntry[]));
  return out;
}

// A package-relative path of the skin as an address the page can load.
export function skinURL(base: string, rel: string): string {
  const v = rel.trim().replace(/^["']+|["']+$/g, '');
  if (/^data:/i.test(v) || v === 'none') return v;
  return base + v;
}

// The style sheet with each relative url() pointing into the package.
export function rewriteCSS(css: string, base: string): string {
  return css.replace(/url\(\s*([^)]*?)\s*\)/gi, (_whole, inner: string) => {
    const v = inner.trim().replace(/^["']+|["']+$/g, '');
    if (/^data:/i.test(v)) return `url(${inner})`;
    return `url("${base}${v}")`;
  });
}
