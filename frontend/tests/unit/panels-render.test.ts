// The panels mounted in a document: what a person sees and what their clicks do.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createApp, defineComponent, h, nextTick, type App, type Component } from 'vue';
import { useBackend } from '@/backend';
import { FakeBackend } from '@/backend/fake';
import { setLocale } from '@/i18n';
import BacklinksPanel from '@/panels/BacklinksPanel.vue';
import FileTree from '@/panels/FileTree.vue';
import SearchPanel from '@/panels/SearchPanel.vue';
import { shellKey } from '@/shell/api';
import { dir, fakeShell, file, type FakeShell } from './panels-shell';

let fake: FakeBackend;
let app: App | null = null;
let host: HTMLElement;

function mount(component: Component, props: Record<string, unknown>, shell: FakeShell) {
  host = document.createElement('div');
  document.body.appendChild(host);
  app = createApp(defineComponent({ render: () => h(component, props) }));
  app.provide(shellKey, shell);
  app.mount(host);
}

async function settle() {
  for (let i = 0; i < 5; i++) {
    await nextTick();
    await new Promise((r) => setTimeout(r, 0));
  }
}

beforeEach(() => {
  setLocale('en-US');
  fake = new FakeBackend();
  useBackend(fake);
});
afterEach(() => {
  app?.unmount();
  app = null;
  document.body.innerHTML = '';
  useBackend(new FakeBackend());
  vi.useRealTimers();
});

describe('search panel', () => {
  it('lists hits as text with the query marked, and opens the chosen one at its node', async () => {
    const shell = fakeShell();
    fake.bindings.set('SearchVault', () => [
      { path: 'a.tavi', uid: 'u1', text: 'Plan <img src=x onerror=alert(1)> plan', match: 'keyword' },
      { path: 'notes/b.tavi', uid: 'u2', text: 'Other plan', match: 'keyword' },
    ]);
    mount(SearchPanel, { show: true }, shell);
    await settle();
    const input = document.querySelector<HTMLInputElement>('[data-testid="search-input"]')!;
    input.value = '  plan ';
    input.dispatchEvent(new Event('input'));
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await settle();
    expect(fake.callsOf('SearchVault')).toEqual([['plan']]);
    expect(document.querySelector('[data-testid="search-count"]')!.textContent).toBe('2 results');
    const hits = [...document.querySelectorAll<HTMLElement>('[data-testid="search-hit"]')];
    expect(hits.map((h) => h.dataset.path)).toEqual(['a.tavi', 'notes/b.tavi']);
    expect(document.querySelector('img')).toBeNull();
    expect([...hits[0].querySelectorAll('mark')].map((m) => m.textContent)).toEqual(['Plan', 'plan']);
    expect(hits[0].textContent).toContain('<img src=x onerror=alert(1)>');
    hits[1].click();
    await settle();
    expect(shell.events).toEqual(['open:notes/b.tavi#u2']);
  });

  it('shows the empty and failed states, and retry searches again', async () => {
    const shell = fakeShell();
    let fail = true;
    fake.bindings.set('SearchVault', () => {
      if (fail) throw new Error('vault changed during search');
      return [];
    });
    mount(SearchPanel, { show: true }, shell);
    await settle();
    const input = document.querySelector<HTMLInputElement>('[data-testid="search-input"]')!;
    input.value = 'x';
    input.dispatchEvent(new Event('input'));
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await settle();
    const failed = document.querySelector('[data-testid="search-failed"]')!;
    expect(failed.textContent).toContain('Search failed');
    fail = false;
    failed.querySelector('button')!.click();
    await settle();
    expect(document.querySelector('[data-testid="search-empty"]')!.textContent).toBe('No matching content');
    expect(fake.callsOf('SearchVault').length).toBe(2);
  });
});

describe('file tree', () => {
  const tree = dir('vault', '', [dir('notes', 'notes', [file('notes/a.tavi')]), file('Plan.tavi')]);

  it('shows folders and maps by name and opens a clicked map', async () => {
    const shell = fakeShell({ tree });
    mount(FileTree, {}, shell);
    await settle();
    const nodes = [...document.querySelectorAll<HTMLElement>('[data-testid="tree-node"]')];
    expect(nodes.map((n) => [n.dataset.path, n.dataset.kind, n.textContent?.trim()])).toEqual([
      ['notes', 'folder', 'notes'],
      ['Plan.tavi', 'map', 'Plan'],
    ]);
    nodes[1].click();
    await settle();
    expect(shell.events).toEqual(['open:Plan.tavi']);
  });

  it('shows the folder of the active map opened', async () => {
    const shell = fakeShell({ tree, active: 'notes/a.tavi' });
    mount(FileTree, {}, shell);
    await settle();
    const paths = [...document.querySelectorAll<HTMLElement>('[data-testid="tree-node"]')].map((n) => n.dataset.path);
    expect(paths).toEqual(['notes', 'notes/a.tavi', 'Plan.tavi']);
  });

  it('deletes a map after the confirmation', async () => {
    const shell = fakeShell({ tree });
    fake.bindings.set('DeleteMap', () => ({ tree: dir('vault', '', [dir('notes', 'notes', [])]) }));
    mount(FileTree, {}, shell);
    await settle();
    const node = document.querySelector<HTMLElement>('[data-testid="tree-node"][data-path="Plan.tavi"]')!;
    node.querySelector<HTMLElement>('[data-testid="tree-node-menu"]')!.click();
    await settle();
    document.querySelector<HTMLElement>('[data-testid="tree-menu-delete"]')!.click();
    await settle();
    expect(document.body.textContent).toContain('Delete "Plan"? It can be restored from Trash.');
    expect(fake.callsOf('DeleteMap')).toEqual([]);
    document.querySelector<HTMLElement>('[data-testid="confirm-delete"]')!.click();
    await settle();
    expect(fake.callsOf('DeleteMap')).toEqual([['Plan.tavi']]);
    expect(shell.notes).toEqual([{ level: 'success', text: 'Moved to Trash' }]);
  });
});

describe('backlinks panel', () => {
  it('lists the linking maps and follows a path change', async () => {
    const shell = fakeShell();
    fake.bindings.set('GetBacklinks', (path: string) =>
      path === 'b.tavi' ? [{ fromPath: 'a.tavi', fromUid: 'u2', fromText: 'see B' }] : [],
    );
    const props = { path: 'b.tavi' };
    mount(BacklinksPanel, props, shell);
    await settle();
    // the panel's frame carries the title; the list shows it no second time
    expect(document.body.textContent).not.toContain('Maps that mention this');
    const link = document.querySelector<HTMLElement>('[data-testid="backlink"]')!;
    expect(link.textContent).toContain('see B');
    link.click();
    expect(shell.events).toEqual(['open:a.tavi#u2']);
  });
});
