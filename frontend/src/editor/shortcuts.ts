// Three canvas shortcuts come from the vault settings. Texts are normalised to one
// spelling ("Ctrl+Alt+Shift+Key") so that two ways of writing a key compare equal.

export type ShortcutAction = 'insertChild' | 'insertSibling' | 'deleteNode';
export const SHORTCUT_ACTIONS: readonly ShortcutAction[] = ['insertChild', 'insertSibling', 'deleteNode'];
export const DEFAULT_SHORTCUTS: Record<ShortcutAction, string> = {
  insertChild: 'Tab',
  insertSibling: 'Enter',
  deleteNode: 'Delete',
};

const MODIFIERS: Record<string, 'Ctrl' | 'Alt' | 'Shift'> = {
  ctrl: 'Ctrl',
  control: 'Ctrl',
  cmd: 'Ctrl',
  command: 'Ctrl',
  meta: 'Ctrl',
  alt: 'Alt',
  option: 'Alt',
  shift: 'Shift',
};

const ALIASES: Record<string, string> = { esc: 'Escape', del: 'Delete', return: 'Enter', spacebar: 'Space' };

// Canonical spelling of named keys, looked up without regard to letter case.
const NAMED = [
  'Tab', 'Enter', 'Delete', 'Escape', 'Space', 'Backspace', 'Insert', 'Home', 'End', 'PageUp', 'PageDown',
  'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Up', 'Down', 'Left', 'Right',
  'F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7', 'F8', 'F9', 'F10', 'F11', 'F12',
];
const NAMED_BY_LOWER = new Map(NAMED.map((n) => [n.toLowerCase(), n]));

// The normalised text, or null when `text` is not a shortcut.
export function normalizeShortcut(text: string): string | null {
  if (typeof text !== 'string') return null;
  const parts = text.split(/[+\s]+/).filter((p) => p !== '');
  const mods = new Set<string>();
  let key: string | null = null;
  for (const part of parts) {
    const mod = MODIFIERS[part.toLowerCase()];
    if (mod) {
      if (mods.has(mod)) return null;
      mods.add(mod);
      continue;
    }
    if (key !== null) return null;
    const lower = part.toLowerCase();
    key = ALIASES[lower] ?? NAMED_BY_LOWER.get(lower) ?? (part.length === 1 ? part.toUpperCase() : part);
  }
  if (key === null) return null;
  return [...(['Ctrl', 'Alt', 'Shift'] as const).filter((m) => mods.has(m)), key].join('+');
}

export interface ResolvedShortcuts {
  // Each action's normalised shortcut; an action whose text is invalid or conflicts
  // keeps no shortcut.
  keys: Partial<Record<ShortcutAction, string>>;
  // "Invalid shortcut: …" and "Shortcut conflict: … and …", in action order.
  errors: string[];
}

export function resolveShortcuts(settings: Record<string, unknown> | null | undefined): ResolvedShortcuts {
  const keys: Partial<Record<ShortcutAction, string>> = {};
  const errors: string[] = [];
  for (const action of SHORTCUT_ACTIONS) {
    const raw = settings?.[action];
    const text = typeof raw === 'string' && raw !== '' ? raw : DEFAULT_SHORTCUTS[action];
    const norm = normalizeShortcut(text);
    if (norm === null) {
      errors.push(`Invalid shortcut: ${action}`);
      continue;
    }
    const clash = SHORTCUT_ACTIONS.find((a) => keys[a]?.toLowerCase() === norm.toLowerCase());
    if (clash) {
      errors.push(`Shortcut conflict: ${clash} and ${action}`);
      continue;
    }
    keys[action] = norm;
  }
  return { keys, errors };
}

// The canvas library's spelling of a normalised shortcut ("Control+Shift+a", "Del").
const LIBRARY_KEYS: Record<string, string> = {
  Escape: 'Esc',
  Delete: 'Del',
  Space: 'Spacebar',
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
};

export function libraryShortcut(normalized: string): { combo: string; key: string } {
  const parts = normalized.split('+');
  const key = parts.pop()!;
  let libKey = LIBRARY_KEYS[key] ?? key;
  if (/^[A-Z]$/.test(libKey)) libKey = libKey.toLowerCase();
  const mods = parts.map((m) => (m === 'Ctrl' ? 'Control' : m));
  return { combo: [...mods, libKey].join('+'), key: libKey };
}
