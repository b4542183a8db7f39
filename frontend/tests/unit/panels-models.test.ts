import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useBackend } from '@/backend';
import { FakeBackend } from '@/backend/fake';
import { setLocale, t } from '@/i18n';
import { BacklinksModel, HistoryModel, TrashModel } from '@/panels/models';
import type { Backlink, TrashEntry } from '@/panels/types';
import { deferred, dir, fakeShell, file } from './panels-shell';

const entry = (id: string, originalPath: string): TrashEntry => ({
  id,
  originalPath,
  deletedAt: '2026-01-02T03:04:05.5Z',
  legacy: false,
});

let fake: FakeBackend;
beforeEach(() => {
  setLocale('en-US');
  fake = new FakeBackend();
  useBackend(fake);
});
afterEach(() => useBackend(new FakeBackend()));

describe('trash listing', () => {
  it('keeps the newest listing when an older answer arrives last', async () => {
    const shell = fakeShell();
    const first = deferred<TrashEntry[]>();
    const second = deferred<TrashEntry[]>();
    const queue = [first, second];
    fake.bindings.set('ListTrash', () => queue.shift()!.promise);
    const model = new TrashModel(shell);
    const a = model.load();
    const b = model.load();
    second.resolve([entry('2', 'new.tavi')]);
    await b;
    first.resolve([entry('1', 'old.tavi')]);
    await a;
    expect(model.entries.value.map((e) => e.id)).toEqual(['2']);
    expect(model.loading.value).toBe(false);
  });

  it('drops a listing made for a vault that is no longer open', async () => {
    const shell = fakeShell({ root: '/one' });
    const answer = deferred<TrashEntry[]>();
    fake.bindings.set('ListTrash', () => answer.promise);
    const model = new TrashModel(shell);
    const pending = model.load();
    shell.vaultRoot.value = '/two';
    answer.resolve([entry('1', 'from-one.tavi')]);
    await pending;
    expect(model.entries.value).toEqual([]);
  });

  it('an outdated failure does not hide a newer listing', async () => {
    const shell = fakeShell();
    const first = deferred<TrashEntry[]>();
    const queue = [first.promise, Promise.resolve([entry('2', 'x.tavi')])];
    fake.bindings.set('ListTrash', () => queue.shift()!);
    const model = new TrashModel(shell);
    const a = model.load();
    await model.load();
    first.reject(new Error('no vault is open'));
    await a;
    expect(model.error.value).toBe('');
    expect(model.entries.value.map((e) => e.id)).toEqual(['2']);
  });

  it('restoring reports the place, refreshes the tree and the listing', async () => {
    const shell = fakeShell();
    let listed = [entry('1', 'a/b.tavi')];
    fake.bindings.set('ListTrash', () => listed);
    fake.bindings.set('RestoreTrash', (id: string) => {
      expect(id).toBe('1');
      listed = [];
      return 'a/b (restored 1).tavi';
    });
    const model = new TrashModel(shell);
    await model.load();
    expect(await model.restore('1')).toBe('a/b (restored 1).tavi');
    expect(shell.notes).toEqual([{ level: 'success', text: 'Restored to a/b (restored 1).tavi' }]);
    expect(shell.events).toEqual(['reloadTree', 'restored:a/b (restored 1).tavi']);
    expect(model.entries.value).toEqual([]);
  });

  it.each([
    ['RestoreTrash', (m: TrashModel) => m.restore('x'), 'Restore failed: trash record ID is invalid'],
    ['EmptyTrash', (m: TrashModel) => m.empty(), 'Failed to empty Trash: trash record ID is invalid'],
  ])('%s failing is shown and the listing reloaded', async (binding, run, text) => {
    const shell = fakeShell();
    fake.bindings.set('ListTrash', () => []);
    fake.bindings.set(binding, () => {
      throw new Error('trash record ID is invalid');
    });
    const model = new TrashModel(shell);
    await run(model);
    expect(shell.notes).toEqual([{ level: 'error', text }]);
    expect(fake.callsOf('ListTrash').length).toBe(1);
  });
});

describe('map history', () => {
  const tree = dir('v', '', [file('a.tavi')]);

  it('restoring the shown map counts as an external change and refreshes the tree', async () => {
    const shell = fakeShell({ active: 'a.tavi' });
    fake.bindings.set('ListMapHistory', () => [{ id: '1.tavi', time: 1, size: 10 }]);
    fake.bindings.set('RestoreMapHistory', () => null);
    fake.bindings.set('GetTree', () => tree);
    const model = new HistoryModel(shell);
    await model.load('a.tavi');
    expect(await model.restore('1.tavi')).toBe(true);
    expect(fake.callsOf('RestoreMapHistory')).toEqual([['a.tavi', '1.tavi']]);
    expect(shell.events).toEqual(['transition:switch', 'setTree', 'map-replaced']);
    expect(shell.notes).toEqual([{ level: 'success', text: 'Map restored' }]);
  });

  it('restoring another map leaves the editor alone; a failed tree refresh is a warning', async () => {
    const shell = fakeShell({ active: 'other.tavi' });
    fake.bindings.set('ListMapHistory', () => []);
    fake.bindings.set('RestoreMapHistory', () => null);
    fake.bindings.set('GetTree', () => {
      throw new Error('scan failed');
    });
    const model = new HistoryModel(shell);
    await model.load('a.tavi');
    await model.restore('1.tavi');
    expect(shell.events).toEqual(['transition:switch', 'setTree:null:warnings.restoreTree']);
    expect(t('warnings.restoreTree')).toBe('Map restored, but file tree refresh failed');
    expect(shell.notes).toEqual([]);
  });

  it('a failed restore changes nothing', async () => {
    const shell = fakeShell({ active: 'a.tavi' });
    fake.bindings.set('ListMapHistory', () => []);
    fake.bindings.set('RestoreMapHistory', () => {
      throw new Error('map is missing object root; save cancelled');
    });
    const model = new HistoryModel(shell);
    await model.load('a.tavi');
    expect(await model.restore('1.tavi')).toBe(false);
    expect(shell.events).toEqual(['transition:switch']);
    expect(shell.notes).toEqual([{ level: 'error', text: 'Restore failed: map is missing object root; save cancelled' }]);
  });

  it('a refused gate restores nothing', async () => {
    const shell = fakeShell({ active: 'a.tavi' });
    shell.refuse = true;
    fake.bindings.set('ListMapHistory', () => []);
    const model = new HistoryModel(shell);
    await model.load('a.tavi');
    expect(await model.restore('1.tavi')).toBe(false);
    expect(fake.callsOf('RestoreMapHistory')).toEqual([]);
    expect(shell.notes).toEqual([]);
  });

  it('shows the listing of the map asked for last', async () => {
    const shell = fakeShell();
    const slow = deferred<unknown>();
    fake.bindings.set('ListMapHistory', (path: string) =>
      path === 'a.tavi' ? slow.promise : [{ id: 'b.tavi', time: 2, size: 1 }],
    );
    const model = new HistoryModel(shell);
    const a = model.load('a.tavi');
    await model.load('b.tavi');
    slow.resolve([{ id: 'a.tavi', time: 1, size: 1 }]);
    await a;
    expect(model.entries.value.map((e) => e.id)).toEqual(['b.tavi']);
  });
});

describe('backlinks', () => {
  const link = (fromPath: string): Backlink => ({ fromPath, fromUid: 'u', fromText: 'see ' + fromPath });

  it('a path change overtakes the answer for the previous map', async () => {
    const shell = fakeShell();
    const slow = deferred<Backlink[]>();
    fake.bindings.set('GetBacklinks', (path: string) => (path === 'a.tavi' ? slow.promise : [link('c.tavi')]));
    const model = new BacklinksModel(shell);
    const a = model.load('a.tavi');
    await model.load('b.tavi');
    slow.resolve([link('x.tavi')]);
    await a;
    expect(model.links.value).toEqual([link('c.tavi')]);
  });

  it('no map shown: nothing is asked and an answer still on its way is dropped', async () => {
    const shell = fakeShell();
    const slow = deferred<Backlink[]>();
    fake.bindings.set('GetBacklinks', () => slow.promise);
    const model = new BacklinksModel(shell);
    const a = model.load('a.tavi');
    await model.load('');
    slow.resolve([link('x.tavi')]);
    await a;
    expect(model.links.value).toEqual([]);
    expect(fake.callsOf('GetBacklinks')).toEqual([['a.tavi']]);
  });

  it('a failure is shown with the error', async () => {
    const shell = fakeShell();
    fake.bindings.set('GetBacklinks', () => {
      throw new Error('no vault is open');
    });
    const model = new BacklinksModel(shell);
    await model.load('a.tavi');
    expect(model.error.value).toBe('Failed to load backlinks: no vault is open');
  });
});
