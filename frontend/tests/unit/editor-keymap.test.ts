import { describe, expect, it } from 'vitest';
import { bindingFor, eventShortcut, keymapFor, KEYMAP, typedCharacter } from '@/editor/keymap';
import { normalizeShortcut, resolveShortcuts } from '@/editor/shortcuts';

const press = (key: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey' | 'isComposing', boolean>> = {}) => ({
  key,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  isComposing: false,
  ...mods,
});

describe('key presses in the table spelling', () => {
  it.each([
    [press('k', { ctrlKey: true }), 'Ctrl+K'],
    [press('K', { metaKey: true, shiftKey: true }), 'Ctrl+Shift+K'],
    // Shift is part of the character "?"
    [press('?', { shiftKey: true }), '?'],
    [press('/'), '/'],
    [press('Tab', { shiftKey: true }), 'Shift+Tab'],
    [press('F10', { shiftKey: true }), 'Shift+F10'],
    [press('0', { ctrlKey: true }), 'Ctrl+0'],
    [press(' '), 'Space'],
    [press('ArrowUp', { ctrlKey: true }), 'Ctrl+ArrowUp'],
  ])('%j → %s', (e, expected) => {
    expect(eventShortcut(e)).toBe(expected);
  });
});

describe('the key table', () => {
  it('writes every matched key in normalised form, except printable characters', () => {
    for (const b of KEYMAP) {
      if (b.pointer) continue;
      for (const k of b.keys) {
        if ([...k].length === 1) continue;
        expect(normalizeShortcut(k), `${b.id}: ${k}`).toBe(k);
      }
    }
  });

  it('gives no key to two bindings', () => {
    const seen = new Map<string, string>();
    for (const b of KEYMAP.filter((x) => !x.pointer)) {
      for (const k of b.keys) {
        expect(seen.get(k.toLowerCase()), `${k} of ${b.id}`).toBeUndefined();
        seen.set(k.toLowerCase(), b.id);
      }
    }
  });

  it('finds the binding of a press, including configured keys', () => {
    const table = keymapFor(resolveShortcuts({ insertChild: 'Ctrl+J' }).keys);
    expect(bindingFor(table, eventShortcut(press('k', { ctrlKey: true })))?.id).toBe('linkPicker');
    expect(bindingFor(table, eventShortcut(press('?', { shiftKey: true })))?.id).toBe('shortcutList');
    expect(bindingFor(table, eventShortcut(press('j', { ctrlKey: true })))?.id).toBe('insertChild');
    // Tab no longer inserts a child once the setting moved it
    expect(bindingFor(table, 'Tab')).toBeUndefined();
    expect(table.find((b) => b.id === 'insertChild')?.keys).toEqual(['Ctrl+J']);
  });

  it('shows a configurable action whose setting is invalid without a key', () => {
    const table = keymapFor(resolveShortcuts({ deleteNode: 'Ctrl+Ctrl+A' }).keys);
    expect(table.find((b) => b.id === 'deleteNode')?.keys).toEqual([]);
    expect(table.find((b) => b.id === 'insertSibling')?.keys).toEqual(['Enter']);
  });
});

describe('typing a character', () => {
  it.each([
    [press('a'), 'a'],
    [press('A', { shiftKey: true }), 'A'],
    [press('é'), 'é'],
    [press('中'), '中'],
    [press('😀'), '😀'],
    [press('a', { ctrlKey: true }), null],
    [press('a', { altKey: true }), null],
    [press('Process', { isComposing: true }), null],
    [press('Process'), ''],
    [press(' '), null],
    [press('Enter'), null],
    [press('F2'), null],
  ])('%j → %j', (e, expected) => {
    expect(typedCharacter(e)).toBe(expected);
  });
});

describe('the shortcut list texts', () => {
  it('has a label for every entry and group in both languages', async () => {
    const { tables } = await import('@/i18n');
    const { KEY_GROUPS } = await import('@/editor/keymap');
    for (const l of ['en-US', 'zh-CN'] as const) {
      for (const b of KEYMAP) expect(tables[l], `${l} ${b.id}`).toHaveProperty([`shortcuts.${b.id}`]);
      for (const g of KEY_GROUPS) expect(tables[l]).toHaveProperty([`shortcuts.group.${g}`]);
    }
  });
});
