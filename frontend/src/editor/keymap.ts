// Every key the map editor answers to, in one table: the editor dispatches its own keys
// and the canvas commands from it, and the shortcut list is drawn from it, so the list
// cannot drift from what the keys do. Keys are written in the normalised form of
// `normalizeShortcut` ("Ctrl+Alt+Shift+Key").
import { DEFAULT_SHORTCUTS, type ShortcutAction } from './shortcuts';

export type KeyGroup = 'nodes' | 'editing' | 'view' | 'general';

// Who acts on a key: `editor` (MapEditor's own handler), `command` (a canvas command bound
// from this table), `settings` (one of the three configurable keys), `canvas` (the canvas
// library's own handling) or `shell` (the workspace's edit commands and search).
export type KeyOwner = 'editor' | 'command' | 'settings' | 'canvas' | 'shell';

export type EditorKeyAction =
  | 'linkPicker'
  | 'webLink'
  | 'note'
  | 'shortcutList'
  | 'nodeMenu'
  | 'zoomIn'
  | 'zoomOut'
  | 'zoomReset'
  | 'zoomFit';

export interface KeyBinding {
  id: string;
  group: KeyGroup;
  owner: KeyOwner;
  keys: string[];
  // The canvas command of `command` entries; the library's own binding of the same key is
  // replaced by ours.
  command?: string;
  // Keys the library binds for the same command in its own spelling, removed before ours
  // are added.
  libraryKeys?: string[];
  // Keys that are shown but handled by pointer or wheel (not matched on key presses).
  pointer?: boolean;
}

export const KEYMAP: readonly KeyBinding[] = [
  { id: 'insertChild', group: 'nodes', owner: 'settings', keys: [DEFAULT_SHORTCUTS.insertChild] },
  { id: 'insertSibling', group: 'nodes', owner: 'settings', keys: [DEFAULT_SHORTCUTS.insertSibling] },
  { id: 'deleteNode', group: 'nodes', owner: 'settings', keys: [DEFAULT_SHORTCUTS.deleteNode] },
  { id: 'insertParent', group: 'nodes', owner: 'command', keys: ['Shift+Tab'], command: 'INSERT_PARENT_NODE', libraryKeys: ['Shift+Tab'] },
  { id: 'deleteOnlyNode', group: 'nodes', owner: 'command', keys: ['Shift+Backspace'], command: 'REMOVE_CURRENT_NODE', libraryKeys: ['Shift+Backspace'] },
  { id: 'summary', group: 'nodes', owner: 'command', keys: ['Ctrl+G'], command: 'ADD_GENERALIZATION', libraryKeys: ['Control+g'] },
  { id: 'moveUp', group: 'nodes', owner: 'command', keys: ['Ctrl+ArrowUp'], command: 'UP_NODE', libraryKeys: ['Control+Up'] },
  { id: 'moveDown', group: 'nodes', owner: 'command', keys: ['Ctrl+ArrowDown'], command: 'DOWN_NODE', libraryKeys: ['Control+Down'] },
  { id: 'toggleExpand', group: 'nodes', owner: 'canvas', keys: ['/'] },
  { id: 'navigate', group: 'nodes', owner: 'canvas', keys: ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight'] },
  { id: 'linkPicker', group: 'nodes', owner: 'editor', keys: ['Ctrl+K'] },
  { id: 'webLink', group: 'nodes', owner: 'editor', keys: ['Ctrl+Shift+K'] },
  { id: 'note', group: 'nodes', owner: 'editor', keys: ['Ctrl+Shift+M'] },
  { id: 'nodeMenu', group: 'nodes', owner: 'editor', keys: ['Shift+F10', 'ContextMenu'] },
  { id: 'editText', group: 'editing', owner: 'canvas', keys: ['F2'] },
  { id: 'typeToEdit', group: 'editing', owner: 'editor', keys: [], pointer: true },
  { id: 'linkCompletion', group: 'editing', owner: 'editor', keys: ['[['], pointer: true },
  { id: 'cancelEdit', group: 'editing', owner: 'editor', keys: ['Escape'], pointer: true },
  { id: 'undo', group: 'editing', owner: 'shell', keys: ['Ctrl+Z'] },
  { id: 'redo', group: 'editing', owner: 'shell', keys: ['Ctrl+Shift+Z', 'Ctrl+Y'] },
  { id: 'copy', group: 'editing', owner: 'shell', keys: ['Ctrl+C'] },
  { id: 'cut', group: 'editing', owner: 'shell', keys: ['Ctrl+X'] },
  { id: 'paste', group: 'editing', owner: 'shell', keys: ['Ctrl+V'] },
  { id: 'selectAll', group: 'editing', owner: 'shell', keys: ['Ctrl+A'] },
  { id: 'zoomIn', group: 'view', owner: 'editor', keys: ['Ctrl+='], libraryKeys: ['Control+='] },
  { id: 'zoomOut', group: 'view', owner: 'editor', keys: ['Ctrl+-'], libraryKeys: ['Control+-'] },
  { id: 'zoomReset', group: 'view', owner: 'editor', keys: ['Ctrl+0'] },
  { id: 'zoomFit', group: 'view', owner: 'editor', keys: ['Ctrl+I'], libraryKeys: ['Control+i'] },
  { id: 'centreRoot', group: 'view', owner: 'canvas', keys: ['Ctrl+Enter'] },
  { id: 'wheelZoom', group: 'view', owner: 'canvas', keys: ['Ctrl+Wheel'], pointer: true },
  { id: 'pan', group: 'view', owner: 'canvas', keys: ['Space+Drag'], pointer: true },
  { id: 'search', group: 'general', owner: 'shell', keys: ['Ctrl+F', 'Ctrl+P'] },
  { id: 'shortcutList', group: 'general', owner: 'editor', keys: ['?'] },
];

export const KEY_GROUPS: readonly KeyGroup[] = ['nodes', 'editing', 'view', 'general'];

// The table with the configurable keys as the settings resolved them (an action whose
// setting is invalid or conflicting has no key).
export function keymapFor(resolved: Partial<Record<ShortcutAction, string>>): KeyBinding[] {
  return KEYMAP.map((b) => {
    if (b.owner !== 'settings') return b;
    const key = resolved[b.id as ShortcutAction];
    return { ...b, keys: key ? [key] : [] };
  });
}

const NAMED_KEYS: Record<string, string> = { ' ': 'Space', Esc: 'Escape', Del: 'Delete', Apps: 'ContextMenu' };

// A key press in the table's spelling. A printable character carries Shift in itself
// ("?" is Shift+/ on most layouts), so Shift is named only with letters and named keys.
export function eventShortcut(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>): string {
  let key = NAMED_KEYS[e.key] ?? e.key;
  const printable = [...key].length === 1;
  const letter = printable && key.toLowerCase() !== key.toUpperCase();
  if (letter) key = key.toUpperCase();
  const mods: string[] = [];
  if (e.ctrlKey || e.metaKey) mods.push('Ctrl');
  if (e.altKey) mods.push('Alt');
  if (e.shiftKey && (!printable || letter)) mods.push('Shift');
  return [...mods, key].join('+');
}

// The binding a key press belongs to, among the keys that are matched on key presses.
export function bindingFor(table: readonly KeyBinding[], pressed: string): KeyBinding | undefined {
  const want = pressed.toLowerCase();
  return table.find((b) => !b.pointer && b.keys.some((k) => k.toLowerCase() === want));
}

// A key press that types a character into a node (no Ctrl, Alt or Meta; Shift allowed).
// The first key of an input method's composition ("Process") gives "": its text comes
// from the composition, which follows the focus into the node editor.
export function typedCharacter(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'isComposing'>): string | null {
  if (e.ctrlKey || e.metaKey || e.altKey || e.isComposing) return null;
  if (e.key === 'Process') return '';
  if ([...e.key].length !== 1 || e.key === ' ') return null;
  return e.key;
}
