import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '@/i18n';
import { deferred, fakeVault, makeWorkspace, settle, started, type FakeSurface } from './shell-fixtures';

const A = '{"root":{"data":{"text":"a"}}}';
const A1 = '{"root":{"data":{"text":"a1"}}}';
const A2 = '{"root":{"data":{"text":"a2"}}}';
const EXT = '{"root":{"data":{"text":"from elsewhere"}}}';

beforeEach(() => {
  setLocale('en-US');
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
});
afterEach(() => {
  vi.useRealTimers();
});

async function open(files: Record<string, string> = { 'a.tavi': A }) {
  const vault = fakeVault({ files });
  const h = makeWorkspace();
  const surface = (await started(h)) as FakeSurface;
  expect(surface).not.toBeNull();
  return { ...vault, ...h, surface };
}

describe('tab state', () => {
  it('moves the save time with a renamed map and forgets it with the closed tab', async () => {
    const { ws, surface } = await open({ 'a.tavi': A, 'b.tavi': A });
    surface.edit(A1);
    await vi.advanceTimersByTimeAsync(800);
    expect(ws.savedAt.value['a.tavi']).toBeTypeOf('number');
    ws.mapRenamed('a.tavi', 'c.tavi');
    await settle();
    expect(Object.keys(ws.savedAt.value)).toEqual(['c.tavi']);
    await ws.closeTab('c.tavi');
    expect(ws.savedAt.value).toEqual({});
    expect(ws.dirty.value).toEqual({});
  });
});

describe('autosave', () => {
  it('writes 800 ms after the last change with the content last read as the baseline', async () => {
    const { be, files, ws, surface } = await open();
    surface.edit(A1);
    expect(ws.dirty.value['a.tavi']).toBe(true);
    await vi.advanceTimersByTimeAsync(500);
    surface.edit(A2); // restarts the timer
    await vi.advanceTimersByTimeAsync(700);
    expect(be.callsOf('WriteMapChecked')).toEqual([]);
    await vi.advanceTimersByTimeAsync(100);
    expect(be.callsOf('WriteMapChecked')).toEqual([['a.tavi', A, A2]]);
    expect(files['a.tavi']).toBe(A2);
    expect(ws.dirty.value['a.tavi']).toBe(false);
    expect(ws.savedAt.value['a.tavi']).toBeTypeOf('number');

    // The next write expects what this one wrote.
    surface.edit(A1);
    await vi.advanceTimersByTimeAsync(800);
    expect(be.callsOf('WriteMapChecked')[1]).toEqual(['a.tavi', A2, A1]);
  });

  it('writes changes made during a write right after it, so the last state reaches the disk', async () => {
    const { be, files, ws, surface } = await open();
    const first = deferred();
    be.bindings.set('WriteMapChecked', async (p: string, _e: string, c: string) => {
      if (be.callsOf('WriteMapChecked').length === 1) await first.promise;
      files[p] = c;
    });
    surface.edit(A1);
    await vi.advanceTimersByTimeAsync(800);
    surface.edit(A2);
    // A flush asked for meanwhile shares the running write loop.
    const flushed = ws.activeSession()!.flush();
    first.resolve();
    expect(await flushed).toBe(true);
    expect(be.callsOf('WriteMapChecked')).toEqual([
      ['a.tavi', A, A1],
      ['a.tavi', A1, A2],
    ]);
    expect(files['a.tavi']).toBe(A2);
    expect(ws.dirty.value['a.tavi']).toBe(false);
  });

  it('a failed write shows "Save failed: {error}" and leaves the map dirty', async () => {
    const { be, ws, notes, surface } = await open();
    be.bindings.set('WriteMapChecked', () => {
      throw new Error('disk full');
    });
    surface.edit(A1);
    await vi.advanceTimersByTimeAsync(800);
    expect(notes).toContainEqual({ kind: 'error', text: 'Save failed: disk full' });
    expect(ws.dirty.value['a.tavi']).toBe(true);
    expect(ws.activeSession()!.dirty).toBe(true);
  });

  it('shows a refused checked write with the conflict text', async () => {
    const { files, notes, surface } = await open();
    files['a.tavi'] = EXT;
    surface.edit(A1);
    await vi.advanceTimersByTimeAsync(800);
    expect(notes).toContainEqual({ kind: 'error', text: 'Save failed: The file changed on disk' });
    expect(files['a.tavi']).toBe(EXT);
  });
});

describe('external changes', () => {
  it('ignores the notification of its own save', async () => {
    const { be, ws, notes, conflict, surface } = await open();
    surface.edit(A1);
    await vi.advanceTimersByTimeAsync(800);
    be.emit('vault:file-changed', 'a.tavi');
    await settle();
    expect(be.callsOf('ReadMap').length).toBe(2);
    expect(surface.loads).toEqual([]);
    expect(conflict).not.toHaveBeenCalled();
    expect(notes).toEqual([]);
    expect(ws.gate.busy.value).toBe(false);
  });

  it('recognises its own write still in flight when the notification is read', async () => {
    const { be, files, conflict, surface } = await open();
    const hold = deferred();
    be.bindings.set('WriteMapChecked', async (p: string, _e: string, c: string) => {
      files[p] = c; // on disk already, the answer not back yet
      await hold.promise;
    });
    surface.edit(A1);
    await vi.advanceTimersByTimeAsync(800);
    be.emit('vault:file-changed', 'a.tavi');
    await settle();
    hold.resolve();
    await settle();
    expect(surface.loads).toEqual([]);
    expect(conflict).not.toHaveBeenCalled();
  });

  it('reloads a map the app replaced itself without calling it an outside change', async () => {
    const { files, ws, notes, surface } = await open();
    files['a.tavi'] = EXT;
    await ws.activeMapReplaced();
    expect(surface.loads.map((l) => l.content)).toEqual([EXT]);
    expect(notes.filter((n) => n.kind === 'info')).toEqual([]);
  });

  it('reloads a clean map in place, keeping the view', async () => {
    const { be, files, ws, notes, surface } = await open();
    surface.view = { scale: 2, x: 10, y: -4 };
    files['a.tavi'] = EXT;
    be.emit('vault:file-changed', 'a.tavi');
    await settle();
    expect(surface.loads).toEqual([{ content: EXT, view: { scale: 2, x: 10, y: -4 } }]);
    expect(notes).toContainEqual({ kind: 'info', text: 'File changed externally and was reloaded' });
    expect(surface.locked).toBe(false);
    // The reloaded content is the new baseline.
    surface.edit(A1);
    await vi.advanceTimersByTimeAsync(800);
    expect(be.callsOf('WriteMapChecked').at(-1)).toEqual(['a.tavi', EXT, A1]);
    expect(ws.dirty.value['a.tavi']).toBe(false);
  });

  it('ignores other paths and collapses a burst into the newest read', async () => {
    const { be, files, surface } = await open({ 'a.tavi': A, 'b.tavi': A });
    be.emit('vault:file-changed', 'b.tavi');
    await settle();
    expect(be.callsOf('ReadMap')).toEqual([['a.tavi']]);

    const reads: ReturnType<typeof deferred<string>>[] = [];
    be.bindings.set('ReadMap', () => {
      const d = deferred<string>();
      reads.push(d);
      return d.promise;
    });
    be.emit('vault:file-changed', 'a.tavi');
    be.emit('vault:file-changed', 'a.tavi');
    await settle();
    files['a.tavi'] = A2;
    reads[1].resolve(A2);
    reads[0].resolve(A1);
    await settle();
    expect(surface.loads.map((l) => l.content)).toEqual([A2]);
  });

  it('asks when the map has unsaved changes; "Keep my changes" writes without the baseline check', async () => {
    const { be, files, ws, conflict, surface } = await open();
    // A write that will be refused holds the edit back; the disk moved on meanwhile.
    files['a.tavi'] = EXT;
    surface.edit(A1);
    await vi.advanceTimersByTimeAsync(800);
    expect(ws.dirty.value['a.tavi']).toBe(true);
    conflict.mockImplementationOnce(async () => {
      // The prompt holds the editor.
      expect(surface.locked).toBe(true);
      return 'keep';
    });
    be.emit('vault:file-changed', 'a.tavi');
    await settle();
    expect(conflict).toHaveBeenCalledTimes(1);
    expect(be.callsOf('WriteMap')).toEqual([['a.tavi', A1]]);
    expect(files['a.tavi']).toBe(A1);
    expect(ws.dirty.value['a.tavi']).toBe(false);
    expect(surface.locked).toBe(false);
    // Only that one write goes unchecked.
    surface.edit(A2);
    await vi.advanceTimersByTimeAsync(800);
    expect(be.callsOf('WriteMap').length).toBe(1);
    expect(be.callsOf('WriteMapChecked').at(-1)).toEqual(['a.tavi', A1, A2]);
  });

  it('"Load the disk version" discards the local changes', async () => {
    const { be, files, ws, conflict, surface } = await open();
    conflict.mockResolvedValueOnce('disk');
    surface.edit(A1);
    files['a.tavi'] = EXT;
    be.emit('vault:file-changed', 'a.tavi');
    await settle();
    expect(surface.loads.map((l) => l.content)).toEqual([EXT]);
    expect(ws.dirty.value['a.tavi']).toBe(false);
    await vi.advanceTimersByTimeAsync(2000);
    expect(be.callsOf('WriteMapChecked')).toEqual([]);
    expect(be.callsOf('WriteMap')).toEqual([]);
  });

  it('closing the prompt changes nothing', async () => {
    const { be, files, ws, surface } = await open();
    surface.edit(A1);
    files['a.tavi'] = EXT;
    be.emit('vault:file-changed', 'a.tavi');
    await settle();
    expect(surface.loads).toEqual([]);
    expect(surface.content).toBe(A1);
    expect(ws.dirty.value['a.tavi']).toBe(true);
    expect(surface.locked).toBe(false);
  });

  it.each([
    ['the prompt cannot open', 'conflict', 'Failed to open the conflict prompt: no dialogs'],
    ['the external version cannot be read', 'read', 'Failed to read the external version: gone'],
    ['the disk version cannot be loaded', 'load', 'Failed to load the disk version: bad data'],
    ['a clean map cannot be reloaded', 'reload', 'Failed to reload the file: bad data'],
  ])('shows a message when %s', async (_name, where, text) => {
    const { be, files, conflict, notes, surface } = await open();
    files['a.tavi'] = EXT;
    if (where !== 'reload') surface.edit(A1);
    if (where === 'conflict') conflict.mockRejectedValueOnce(new Error('no dialogs'));
    if (where === 'read') {
      be.bindings.set('ReadMap', () => {
        throw new Error('gone');
      });
    }
    if (where === 'load') conflict.mockResolvedValueOnce('disk');
    if (where === 'load' || where === 'reload') {
      surface.load = async () => {
        throw new Error('bad data');
      };
    }
    be.emit('vault:file-changed', 'a.tavi');
    await settle();
    expect(notes).toContainEqual({ kind: 'error', text });
    expect(surface.locked).toBe(false);
  });

  it('waits for a running transition and drops the change when the map was switched meanwhile', async () => {
    const { be, files, ws, surface } = await open({ 'a.tavi': A, 'b.tavi': A2 });
    const hold = deferred();
    const running = ws.transition('switch', async () => {
      await hold.promise;
      ws.active.value = 'b.tavi';
      void ws.loadActive();
    });
    files['a.tavi'] = EXT;
    be.emit('vault:file-changed', 'a.tavi');
    await settle();
    hold.resolve();
    await running;
    await settle();
    expect(surface.loads).toEqual([]);
  });
});
