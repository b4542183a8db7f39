import { describe, expect, it } from 'vitest';
import { normalizeShortcut, resolveShortcuts, libraryShortcut } from '@/editor/shortcuts';

describe('shortcut normalisation', () => {
  it.each([
    ['Tab', 'Tab'],
    ['tab', 'Tab'],
    ['shift+ctrl+a', 'Ctrl+Shift+A'],
    ['Cmd Option K', 'Ctrl+Alt+K'],
    ['Meta+Shift+Alt+x', 'Ctrl+Alt+Shift+X'],
    ['Control + Return', 'Ctrl+Enter'],
    ['Esc', 'Escape'],
    ['Del', 'Delete'],
    ['Spacebar', 'Space'],
    ['F2', 'F2'],
    ['Ctrl+Ctrl+A', null],
    ['Ctrl+Shift', null],
    ['A+B', null],
    ['', null],
    ['   ', null],
  ])('%j → %j', (text, expected) => {
    expect(normalizeShortcut(text)).toBe(expected);
  });

  it('defaults fill missing and empty actions', () => {
    expect(resolveShortcuts({})).toEqual({ keys: { insertChild: 'Tab', insertSibling: 'Enter', deleteNode: 'Delete' }, errors: [] });
    expect(resolveShortcuts({ deleteNode: '', insertChild: 'ctrl+i' }).keys).toEqual({ insertChild: 'Ctrl+I', insertSibling: 'Enter', deleteNode: 'Delete' });
  });

  it('reports invalid texts and conflicts by action name', () => {
    expect(resolveShortcuts({ insertChild: 'Ctrl+Alt', deleteNode: 'Del' }).errors).toEqual(['Invalid shortcut: insertChild']);
    const clash = resolveShortcuts({ insertChild: 'Return' });
    expect(clash.errors).toEqual(['Shortcut conflict: insertChild and insertSibling']);
    expect(clash.keys).toEqual({ insertChild: 'Enter', deleteNode: 'Delete' });
    expect(resolveShortcuts({ insertChild: 'tab', deleteNode: 'TAB' }).errors).toEqual(['Shortcut conflict: insertChild and deleteNode']);
  });

  it.each([
    ['Ctrl+Shift+A', 'Control+Shift+a'],
    ['Delete', 'Del'],
    ['Escape', 'Esc'],
    ['Space', 'Spacebar'],
    ['Alt+ArrowUp', 'Alt+Up'],
    ['Tab', 'Tab'],
  ])('library spelling of %s', (norm, combo) => {
    expect(libraryShortcut(norm).combo).toBe(combo);
  });
});
