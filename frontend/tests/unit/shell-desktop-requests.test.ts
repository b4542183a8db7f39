import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useBackend } from '@/backend';
import { FakeBackend } from '@/backend/fake';
import { setLocale } from '@/i18n';
import { installDesktopRequests, type DesktopRequest, type DesktopRequestUi } from '@/shell/desktopRequests';
import { dir, fakeShell } from './panels-shell';

let fake: FakeBackend;
let queue: DesktopRequest[];
let asked: string[];
let agree: boolean;
let notices: string[];
const ui: DesktopRequestUi = {
  notice: (text) => notices.push(text),
  confirmImport: async (name) => {
    asked.push(name);
    return agree;
  },
  confirmAbandon: async () => false,
};

function req(kind: string, fields: Partial<DesktopRequest> = {}): DesktopRequest {
  return { id: 0, kind, vault: '', path: '', ...fields };
}

beforeEach(() => {
  setLocale('en-US');
  queue = [];
  asked = [];
  notices = [];
  agree = true;
  fake = new FakeBackend({
    TakeDesktopRequests: () => queue.splice(0),
    OpenVault: (folder: string) => dir(folder.slice(folder.lastIndexOf('/') + 1), ''),
  });
  useBackend(fake);
});
afterEach(() => useBackend(new FakeBackend()));

describe('requests waiting at start', () => {
  it.each([
    ['a map of the open vault opens in a tab', req('map', { vault: '/vault', path: 'a/b.tavi' }), ['open:a/b.tavi'], []],
    [
      'a map of another vault opens that vault first',
      req('map', { vault: '/other', path: 'x.tavi' }),
      ['transition:open', 'vaultOpened:other', 'open:x.tavi'],
      [['/other']],
    ],
    ['a named vault that is open already is left as it is', req('vault', { vault: '/vault' }), [], []],
    ['another vault opens', req('vault', { vault: '/w' }), ['transition:open', 'vaultOpened:w'], [['/w']]],
  ])('%s', async (_, r, events, opened) => {
    queue.push(r);
    const shell = fakeShell({ root: '/vault' });
    await installDesktopRequests(shell, ui).idle();
    expect(shell.events).toEqual(events);
    expect(fake.callsOf('OpenVault')).toEqual(opened);
  });

  it('a map whose vault fails to open opens no tab', async () => {
    fake.bindings.set('OpenVault', () => {
      throw new Error('open /gone: no such file or directory');
    });
    queue.push(req('map', { vault: '/gone', path: 'x.tavi' }));
    const shell = fakeShell({ root: '/vault' });
    await installDesktopRequests(shell, ui).idle();
    expect(shell.events).toEqual(['transition:open']);
    expect(shell.notes.map((n) => n.level)).toEqual(['error']);
  });

  it('the reload notice is shown once', async () => {
    queue.push(req('page-restarted'));
    const shell = fakeShell();
    const { idle } = installDesktopRequests(shell, ui);
    await idle();
    fake.emit('desktop:request');
    await idle();
    expect(notices).toEqual([expect.stringContaining('reloaded')]);
    expect(shell.notes).toEqual([]);
  });
});

describe('requests handed over later', () => {
  it('are taken on each event, in order', async () => {
    const shell = fakeShell({ root: '/vault' });
    const { idle } = installDesktopRequests(shell, ui);
    await idle();
    queue.push(req('map', { vault: '/vault', path: 'one.tavi' }), req('map', { vault: '/vault', path: 'two.tavi' }));
    fake.emit('desktop:request');
    await idle();
    expect(shell.events).toEqual(['open:one.tavi', 'open:two.tavi']);
    expect(fake.callsOf('TakeDesktopRequests')).toHaveLength(2);
  });

  it('stop no longer takes them', async () => {
    const shell = fakeShell({ root: '/vault' });
    const { stop, idle } = installDesktopRequests(shell, ui);
    await idle();
    stop();
    queue.push(req('map', { vault: '/vault', path: 'one.tavi' }));
    fake.emit('desktop:request');
    await idle();
    expect(shell.events).toEqual([]);
  });

  it('skips malformed entries and survives a backend without the binding', async () => {
    fake.bindings.set('TakeDesktopRequests', () => [{ kind: 'map' }, null, req('map', { id: 3, vault: '/vault', path: 'ok.tavi' })]);
    const shell = fakeShell({ root: '/vault' });
    await installDesktopRequests(shell, ui).idle();
    expect(shell.events).toEqual(['open:ok.tavi']);

    fake.bindings.delete('TakeDesktopRequests');
    const other = fakeShell({ root: '/vault' });
    await installDesktopRequests(other, ui).idle();
    expect(other.events).toEqual([]);
    expect(other.notes).toEqual([]);
  });
});

describe('a share package', () => {
  const pack = req('pack', { id: 7, path: '/home/u/Downloads/trip.tavipack' });

  it('is imported after the user agrees, then opened', async () => {
    fake.bindings.set('ImportRequestedPack', () => 'trip.tavi');
    queue.push(pack);
    const shell = fakeShell({ root: '/vault' });
    await installDesktopRequests(shell, ui).idle();
    expect(asked).toEqual(['trip.tavipack']);
    expect(fake.callsOf('ImportRequestedPack')).toEqual([[7]]);
    expect(shell.events).toEqual(['transition:import', 'reloadTree', 'open:trip.tavi']);
    expect(shell.notes).toEqual([{ level: 'success', text: 'Imported trip.tavi' }]);
  });

  it('is not imported when the user declines', async () => {
    agree = false;
    fake.bindings.set('ImportRequestedPack', () => 'trip.tavi');
    queue.push(pack);
    const shell = fakeShell({ root: '/vault' });
    await installDesktopRequests(shell, ui).idle();
    expect(asked).toEqual(['trip.tavipack']);
    expect(fake.callsOf('ImportRequestedPack')).toEqual([]);
    expect(shell.events).toEqual([]);
  });

  it('asks for a vault first when none is open', async () => {
    queue.push(pack);
    const shell = fakeShell({ root: '' });
    await installDesktopRequests(shell, ui).idle();
    expect(asked).toEqual([]);
    expect(shell.notes).toEqual([{ level: 'warning', text: 'Open a space first' }]);
  });

  it('a failed import is reported and opens nothing', async () => {
    fake.bindings.set('ImportRequestedPack', () => {
      throw new Error('share package is damaged');
    });
    queue.push(pack);
    const shell = fakeShell({ root: '/vault' });
    await installDesktopRequests(shell, ui).idle();
    expect(shell.events).toEqual(['transition:import']);
    expect(shell.notes).toEqual([{ level: 'error', text: 'Import failed: share package is damaged' }]);
  });
});
