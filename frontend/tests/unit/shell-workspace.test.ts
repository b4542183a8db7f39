import { beforeEach, describe, expect, it } from 'vitest';
import { locale, setLocale } from '@/i18n';
import { TransitionGate } from '@/shell/gate';
import { deferred, fakeVault, makeWorkspace, mountActive, settle, started } from './shell-fixtures';

const A = '{"root":{"data":{"text":"a"}}}';
const A1 = '{"root":{"data":{"text":"a1"}}}';
const B = '{"root":{"data":{"text":"b"}}}';
const C = '{"root":{"data":{"text":"c"}}}';

beforeEach(() => setLocale('en-US'));

describe('transition gate', () => {
  it('runs one action at a time and refuses the others', async () => {
    const gate = new TransitionGate();
    const hold = deferred();
    const ran: string[] = [];
    const first = gate.run(async () => {
      ran.push('first');
      await hold.promise;
      return 1;
    });
    expect(gate.busy.value).toBe(true);
    const second = await gate.run(async () => {
      ran.push('second');
    });
    expect(second).toEqual({ ran: false });
    hold.resolve();
    expect(await first).toEqual({ ran: true, value: 1 });
    expect(ran).toEqual(['first']);
    expect(gate.busy.value).toBe(false);
  });

  it('lets others wait until it is idle, also after a failed action', async () => {
    const gate = new TransitionGate();
    await expect(gate.whenIdle()).resolves.toBeUndefined();
    const hold = deferred();
    const failing = gate.run(async () => {
      await hold.promise;
      throw new Error('boom');
    });
    let idle = false;
    const waiting = gate.whenIdle().then(() => {
      idle = true;
    });
    await settle();
    expect(idle).toBe(false);
    hold.resolve();
    await expect(failing).rejects.toThrow('boom');
    await waiting;
    expect(idle).toBe(true);
    expect((await gate.run(async () => 2)).ran).toBe(true);
  });
});

describe('start-up of the workspace', () => {
  it('restores tabs and the active map, and applies the stored language and panel width', async () => {
    const v = fakeVault({ files: { 'a.tavi': A, 'b.tavi': B }, tabs: ['a.tavi', 'b.tavi', 'a.tavi'], active: 'b.tavi' });
    v.settings.locale = 'zh-CN';
    v.settings.panelWidth = 500;
    const h = makeWorkspace();
    const surface = await started(h);
    expect(h.ws.tabs.value).toEqual(['a.tavi', 'b.tavi']);
    expect(h.ws.active.value).toBe('b.tavi');
    expect(surface!.content).toBe(B);
    expect(locale.value).toBe('zh-CN');
    expect(document.documentElement.lang).toBe('zh-CN');
    expect(h.ws.panelWidth.value).toBe(500);
  });

  it('asks for the tree, the workspace record and the settings together, then fetches the editor early', async () => {
    const v = fakeVault({ files: { 'a.tavi': A }, tabs: ['a.tavi'], active: 'a.tavi' });
    const hold = deferred();
    for (const name of ['GetTree', 'GetWorkspace', 'GetSettings']) {
      const real = v.be.bindings.get(name)!;
      v.be.bindings.set(name, async (...args: unknown[]) => {
        await hold.promise;
        return real(...args);
      });
    }
    let preloads = 0;
    const h = makeWorkspace();
    h.ws.ui.preloadEditor = () => preloads++;
    const starting = h.ws.start();
    await settle();
    // None has answered, yet all three are asked.
    expect(v.be.calls.map((c) => c.name)).toEqual(['GetVaultRoot', 'GetTree', 'GetWorkspace', 'GetSettings']);
    expect(preloads).toBe(0);
    hold.resolve();
    await starting;
    expect(preloads).toBe(1);
    expect(h.ws.active.value).toBe('a.tavi');
  });

  it('fails when the workspace record cannot be read', async () => {
    const v = fakeVault({ files: { 'a.tavi': A } });
    v.be.bindings.set('GetWorkspace', () => {
      throw new Error('no');
    });
    await expect(makeWorkspace().ws.start()).rejects.toThrow('no');
  });

  it('starts without a vault: no tree, no settings, nothing active', async () => {
    const v = fakeVault({ vaultRoot: '' });
    const h = makeWorkspace();
    await h.ws.start();
    await h.ws.editorSettled();
    expect(h.ws.tree.value).toBeNull();
    expect(v.be.callsOf('GetSettings')).toEqual([]);
    expect(v.be.callsOf('GetWorkspace')).toEqual([]);
  });

  it('settles with a map that cannot be read, showing it as failed', async () => {
    fakeVault({ files: {}, tabs: ['gone.tavi'] });
    const h = makeWorkspace();
    await h.ws.start();
    await h.ws.editorSettled();
    expect(h.ws.doc.value).toMatchObject({ path: 'gone.tavi', state: 'failed', error: 'The map no longer exists' });
  });
});

describe('a map back from the trash', () => {
  it('loads the tab that showed it as missing, and leaves other tabs alone', async () => {
    const v = fakeVault({ files: {}, tabs: ['gone.tavi'] });
    const h = makeWorkspace();
    await h.ws.start();
    await h.ws.editorSettled();
    expect(h.ws.doc.value?.state).toBe('failed');
    h.ws.mapRestored('other.tavi');
    expect(h.ws.doc.value?.state).toBe('failed');
    v.files['gone.tavi'] = '{"root":{"data":{"text":"back"}}}';
    h.ws.mapRestored('gone.tavi');
    await settle();
    expect(h.ws.doc.value).toMatchObject({ path: 'gone.tavi', state: expect.stringMatching(/mounting|ready/), content: v.files['gone.tavi'] });
  });
});

describe('transitions', () => {
  it('flushes the editor and saves the workspace (with the view) before the action', async () => {
    const v = fakeVault({ files: { 'a.tavi': A, 'b.tavi': B } });
    const h = makeWorkspace();
    const surface = (await started(h))!;
    surface.view = { scale: 1.5, x: 3, y: 4 };
    surface.edit(A1);
    const order: string[] = [];
    v.be.bindings.set('SaveWorkspace', (w: unknown) => {
      order.push('SaveWorkspace');
      expect(w).toEqual({ tabs: ['a.tavi'], active: 'a.tavi', views: { 'a.tavi': { scale: 1.5, x: 3, y: 4 } } });
    });
    const ok = await h.ws.transition('create', async () => {
      order.push('action');
      expect(v.files['a.tavi']).toBe(A1);
      expect(surface.locked).toBe(true);
    });
    expect(ok).toBe(true);
    expect(order).toEqual(['SaveWorkspace', 'action']);
    expect(surface.locked).toBe(false);
  });

  it.each([
    ['switch', 'Save failed; switch cancelled'],
    ['close', 'Save failed; close cancelled'],
    ['create', 'Save failed; create cancelled'],
    ['rename', 'Save failed; rename cancelled'],
    ['import', 'Save failed; import cancelled'],
  ] as const)('a failed flush cancels %s with its message', async (kind, text) => {
    const v = fakeVault({ files: { 'a.tavi': A } });
    const h = makeWorkspace();
    const surface = (await started(h))!;
    v.be.bindings.set('WriteMapChecked', () => {
      throw new Error('disk full');
    });
    surface.edit(A1);
    let ran = false;
    expect(await h.ws.transition(kind, async () => void (ran = true))).toBe(false);
    expect(ran).toBe(false);
    expect(h.notes.map((n) => n.text)).toEqual(['Save failed: disk full', text]);
    expect(surface.locked).toBe(false);
  });

  it('a failed workspace save cancels too', async () => {
    const v = fakeVault({ files: { 'a.tavi': A } });
    const h = makeWorkspace();
    await started(h);
    v.be.bindings.set('SaveWorkspace', () => {
      throw new Error('read-only');
    });
    let ran = false;
    expect(await h.ws.transition('rename', async () => void (ran = true))).toBe(false);
    expect(ran).toBe(false);
    expect(h.notes).toEqual([{ kind: 'error', text: 'Save failed; rename cancelled' }]);
  });

  it.each([
    ['create', 'Create failed: exists'],
    ['rename', 'Rename failed: exists'],
    ['delete', 'Delete failed: exists'],
    ['import', 'Import failed: exists'],
  ] as const)('a failing %s action unlocks the editor and shows its failure text', async (kind, text) => {
    fakeVault({ files: { 'a.tavi': A } });
    const h = makeWorkspace();
    const surface = (await started(h))!;
    const ok = await h.ws.transition(kind, async () => {
      throw new Error('exists');
    });
    expect(ok).toBe(false);
    expect(h.notes).toEqual([{ kind: 'error', text }]);
    expect(surface.locked).toBe(false);
  });

  it('refuses a second transition while one runs', async () => {
    fakeVault({ files: { 'a.tavi': A } });
    const h = makeWorkspace();
    await started(h);
    const hold = deferred();
    const first = h.ws.transition('create', () => hold.promise);
    await settle();
    let ran = false;
    expect(await h.ws.transition('rename', async () => void (ran = true))).toBe(false);
    hold.resolve();
    expect(await first).toBe(true);
    expect(ran).toBe(false);
  });

  it('keeps edits locked out of a canvas that mounts while a transition runs', async () => {
    fakeVault({ files: { 'a.tavi': A, 'b.tavi': B } });
    const h = makeWorkspace();
    await started(h);
    const hold = deferred();
    const running = h.ws.transition('switch', async () => {
      h.ws.active.value = 'b.tavi';
      await h.ws.loadActive();
      await hold.promise;
    });
    await settle();
    const b = (await mountActive(h))!;
    expect(b.locked).toBe(true);
    hold.resolve();
    await running;
    await settle();
    expect(b.locked).toBe(false);
  });
});

describe('tabs', () => {
  it('opening a map adds a tab once and makes it active; the record is saved', async () => {
    const v = fakeVault({ files: { 'a.tavi': A, 'b.tavi': B } });
    const h = makeWorkspace();
    await started(h);
    await h.ws.openMap('b.tavi');
    await h.ws.openMap('a.tavi');
    await h.ws.openMap('b.tavi');
    expect(h.ws.tabs.value).toEqual(['a.tavi', 'b.tavi']);
    expect(h.ws.active.value).toBe('b.tavi');
    expect(v.workspace()).toMatchObject({ tabs: ['a.tavi', 'b.tavi'], active: 'b.tavi' });
  });

  it('a failed save after opening keeps the change and says so', async () => {
    const v = fakeVault({ files: { 'a.tavi': A, 'b.tavi': B } });
    const h = makeWorkspace();
    await started(h);
    let n = 0;
    v.be.bindings.set('SaveWorkspace', () => {
      if (++n === 2) throw new Error('read-only');
    });
    await h.ws.openMap('b.tavi');
    expect(h.ws.active.value).toBe('b.tavi');
    expect(h.notes).toEqual([
      { kind: 'warning', text: 'Failed to save workspace state; the current change was applied' },
    ]);
  });

  it('closing the active tab activates the tab now at its place, else the last', async () => {
    fakeVault({ files: { 'a.tavi': A, 'b.tavi': B, 'c.tavi': C }, tabs: ['a.tavi', 'b.tavi', 'c.tavi'], active: 'b.tavi' });
    const h = makeWorkspace();
    await started(h);
    await h.ws.closeTab('b.tavi');
    expect(h.ws.tabs.value).toEqual(['a.tavi', 'c.tavi']);
    expect(h.ws.active.value).toBe('c.tavi');
    await mountActive(h);
    await h.ws.closeTab('c.tavi');
    expect(h.ws.active.value).toBe('a.tavi');
    await mountActive(h);
    await h.ws.closeTab('a.tavi');
    expect(h.ws.active.value).toBe('');
    expect(h.ws.doc.value).toBeNull();
  });

  it('closing another tab leaves the shown map alone', async () => {
    const v = fakeVault({ files: { 'a.tavi': A, 'b.tavi': B }, tabs: ['a.tavi', 'b.tavi'], active: 'a.tavi' });
    const h = makeWorkspace();
    const surface = (await started(h))!;
    surface.edit(A1);
    await h.ws.closeTab('b.tavi');
    expect(h.ws.tabs.value).toEqual(['a.tavi']);
    expect(h.ws.activeSurface()).toBe(surface);
    expect(v.be.callsOf('WriteMapChecked')).toEqual([]);
  });

  it('a rename moves the tab in place with its view, dirty flag and the editor', async () => {
    const v = fakeVault({ files: { 'a.tavi': A, 'b.tavi': B }, tabs: ['a.tavi', 'b.tavi'], active: 'a.tavi' });
    const h = makeWorkspace();
    const surface = (await started(h))!;
    surface.view = { scale: 3, x: 1, y: 1 };
    const ok = await h.ws.transition('rename', async () => {
      v.files['dir/z.tavi'] = v.files['a.tavi'];
      delete v.files['a.tavi'];
      h.ws.mapRenamed('a.tavi', 'dir/z.tavi');
    });
    expect(ok).toBe(true);
    expect(h.ws.tabs.value).toEqual(['dir/z.tavi', 'b.tavi']);
    expect(h.ws.active.value).toBe('dir/z.tavi');
    await settle();
    expect(h.ws.doc.value).toMatchObject({ path: 'dir/z.tavi', view: { scale: 3, x: 1, y: 1 }, content: A });
    expect(h.ws.record().views).toEqual({ 'dir/z.tavi': { scale: 3, x: 1, y: 1 } });
  });

  it('a folder rename moves every tab below it', () => {
    fakeVault({ files: {} });
    const h = makeWorkspace();
    h.ws.tabs.value = ['d/a.tavi', 'd/e/b.tavi', 'dx/c.tavi'];
    h.ws.mapRenamed('d', 'f');
    expect(h.ws.tabs.value).toEqual(['f/a.tavi', 'f/e/b.tavi', 'dx/c.tavi']);
  });

  it('a removed map loses its tab and its editor is dropped without writing', async () => {
    const v = fakeVault({ files: { 'a.tavi': A, 'b.tavi': B }, tabs: ['a.tavi', 'b.tavi'], active: 'a.tavi' });
    const h = makeWorkspace();
    await started(h);
    delete v.files['a.tavi'];
    h.ws.mapRemoved('a.tavi');
    expect(h.ws.tabs.value).toEqual(['b.tavi']);
    expect(h.ws.active.value).toBe('b.tavi');
    await h.ws.activeSession()?.flush();
    expect(v.be.callsOf('WriteMapChecked')).toEqual([]);
    expect('a.tavi' in v.files).toBe(false);
  });
});

describe('tree', () => {
  it('takes a returned tree, or warns with the given key', () => {
    fakeVault();
    const h = makeWorkspace();
    const tree = { name: 'v', path: '', isDir: true, children: [] };
    h.ws.setTree(tree, 'warnings.createTree');
    expect(h.ws.tree.value).toBe(tree);
    h.ws.setTree(null, 'warnings.createTree');
    expect(h.ws.tree.value).toBe(tree);
    expect(h.notes).toEqual([{ kind: 'warning', text: 'Create completed, but file tree refresh failed' }]);
  });

  it('reloads on "vault:tree-changed" only for the vault still open', async () => {
    const v = fakeVault({ files: { 'a.tavi': A } });
    const h = makeWorkspace();
    await started(h);
    const answer = deferred<unknown>();
    v.be.bindings.set('GetTree', () => answer.promise);
    v.be.emit('vault:tree-changed');
    await settle();
    h.ws.vaultRoot.value = '/other';
    answer.resolve({ name: 'x', path: '', isDir: true, children: [] });
    await settle();
    expect(h.ws.tree.value?.children?.map((c) => c.path)).toEqual(['a.tavi']);

    v.be.bindings.set('GetTree', () => {
      throw new Error('scan failed');
    });
    v.be.emit('vault:tree-changed');
    await settle();
    expect(h.notes).toEqual([]);
  });
});

describe('closing the application', () => {
  it('writes unsaved changes and the workspace before ConfirmClose', async () => {
    const v = fakeVault({ files: { 'a.tavi': A } });
    const h = makeWorkspace();
    const surface = (await started(h))!;
    surface.edit(A1);
    v.be.emit('app:before-close');
    await settle();
    const names = v.be.calls.map((c) => c.name).filter((n) => ['WriteMapChecked', 'SaveWorkspace', 'ConfirmClose'].includes(n));
    expect(names).toEqual(['WriteMapChecked', 'SaveWorkspace', 'ConfirmClose']);
    expect(v.files['a.tavi']).toBe(A1);
    // The window is going: the editor stays locked.
    expect(surface.locked).toBe(true);
  });

  it('keeps the window open when saving fails', async () => {
    const v = fakeVault({ files: { 'a.tavi': A } });
    const h = makeWorkspace();
    const surface = (await started(h))!;
    v.be.bindings.set('WriteMapChecked', () => {
      throw new Error('disk full');
    });
    surface.edit(A1);
    await h.ws.requestClose();
    expect(v.be.callsOf('ConfirmClose')).toEqual([]);
    expect(h.notes).toContainEqual({ kind: 'error', text: 'Save before close failed: disk full' });
    expect(surface.locked).toBe(false);
    expect(h.ws.dirty.value['a.tavi']).toBe(true);
  });

  it('shares one close among repeated requests and waits for a running transition', async () => {
    const v = fakeVault({ files: { 'a.tavi': A } });
    const h = makeWorkspace();
    await started(h);
    const hold = deferred();
    const running = h.ws.transition('create', () => hold.promise);
    const first = h.ws.requestClose();
    const second = h.ws.requestClose();
    expect(second).toBe(first);
    await settle();
    expect(v.be.callsOf('ConfirmClose')).toEqual([]);
    hold.resolve();
    await running;
    await first;
    expect(v.be.callsOf('ConfirmClose')).toEqual([[]]);
  });
});

describe('language', () => {
  it('applies at once and stores the choice with the other settings', async () => {
    const v = fakeVault({ files: { 'a.tavi': A } });
    const h = makeWorkspace();
    await started(h);
    await h.ws.setLanguage('zh-CN');
    expect(document.documentElement.lang).toBe('zh-CN');
    expect(v.be.callsOf('SaveSettings')).toEqual([[expect.objectContaining({ locale: 'zh-CN', panelWidth: 380, layout: 'logicalStructure' })]]);
    expect(h.notes).toEqual([{ kind: 'success', text: '界面语言已更新' }]);
  });

  it('reports a failed save but keeps the language', async () => {
    const v = fakeVault({ files: { 'a.tavi': A } });
    const h = makeWorkspace();
    await started(h);
    v.be.bindings.set('SaveSettings', () => {
      throw new Error('read-only');
    });
    await h.ws.setLanguage('en-US');
    expect(locale.value).toBe('en-US');
    expect(h.notes).toEqual([{ kind: 'error', text: 'Failed to save settings: read-only' }]);
  });
});
