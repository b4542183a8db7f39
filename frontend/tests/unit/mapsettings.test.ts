import { describe, expect, it } from 'vitest';
import { formFromSettings, settingsFromForm } from '@/settings/mapSettings';

describe('map settings form', () => {
  it('fills defaults and overlays stored shortcuts', () => {
    const f = formFromSettings({ shortcuts: { insertChild: 'Ctrl+Enter' } } as never);
    expect(f.version).toBe(1);
    expect(f.layout).toBe('logicalStructure');
    expect(f.theme).toEqual({ template: 'default', config: {} });
    expect(f.maxNodeCacheCount).toBe(1000);
    expect(f.shortcuts).toEqual({ insertChild: 'Ctrl+Enter', insertSibling: 'Enter', deleteNode: 'Delete' });
  });

  it('keeps the stored language and panel width when saving', () => {
    const f = formFromSettings({ version: 1, locale: 'en-US', panelWidth: 420, layout: 'mindMap', theme: { template: 't', config: { a: 1 } }, shortcuts: {}, maxNodeCacheCount: 300 });
    f.shortcuts.deleteNode = ' backspace ';
    const out = settingsFromForm(f);
    expect(out).toEqual({
      settings: {
        version: 1,
        theme: { template: 't', config: { a: 1 } },
        layout: 'mindMap',
        locale: 'en-US',
        panelWidth: 420,
        shortcuts: { insertChild: 'Tab', insertSibling: 'Enter', deleteNode: 'Backspace' },
        maxNodeCacheCount: 300,
      },
    });
  });

  it('refuses two spellings of one shortcut', () => {
    const f = formFromSettings({});
    f.shortcuts.insertChild = 'ctrl + k';
    f.shortcuts.insertSibling = 'Control+K';
    expect(settingsFromForm(f)).toEqual({ error: 'Shortcut conflict: insertChild and insertSibling' });
  });
});
