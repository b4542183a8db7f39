import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useBackend } from '@/backend';
import { FakeBackend } from '@/backend/fake';
import { setLocale } from '@/i18n';
import { deleteSpace, isPendingRestore, openSpace, pickAndOpenFolder, renameSpace, type SpaceUi } from '@/panels/spaceOps';
import { dir, fakeShell } from './panels-shell';

const BLOCKED = 'open vault: the pending sync restore cannot be rolled back automatically';

let fake: FakeBackend;
let asked: string[];
let agree: boolean;
const ui: SpaceUi = {
  confirmAbandon: async (error) => {
    asked.push(error);
    return agree;
  },
};

beforeEach(() => {
  setLocale('en-US');
  fake = new FakeBackend();
  useBackend(fake);
  asked = [];
  agree = true;
});
afterEach(() => useBackend(new FakeBackend()));

describe('opening a space', () => {
  it('goes through the gate, then resets the shell for the new vault', async () => {
    const shell = fakeShell();
    fake.bindings.set('OpenSpace', () => dir('Work', ''));
    expect(await openSpace(shell, 'Work', ui)).toBe(true);
    expect(fake.callsOf('OpenSpace')).toEqual([['Work']]);
    expect(shell.events).toEqual(['transition:open', 'vaultOpened:Work']);
    expect(shell.notes).toEqual([{ level: 'success', text: 'Space opened' }]);
  });

  it.each([
    ['a plain failure', 'space name is empty'],
    ['a missing folder', 'open /x: no such file or directory'],
  ])('%s shows the failure text and no question', async (_, message) => {
    const shell = fakeShell();
    fake.bindings.set('OpenSpace', () => {
      throw new Error(message);
    });
    expect(await openSpace(shell, 'x', ui)).toBe(false);
    expect(asked).toEqual([]);
    expect(shell.notes).toEqual([{ level: 'error', text: `Failed to open the space: ${message}` }]);
    expect(shell.events).toEqual(['transition:open']);
  });

  it.each([BLOCKED, 'PENDING SYNC RESTORE found', 'a Pending Sync Restore blocks this'])(
    '%j offers to abandon the restore, then retries',
    async (message) => {
      const shell = fakeShell();
      let attempts = 0;
      fake.bindings.set('OpenSpace', () => {
        if (attempts++ === 0) throw new Error(message);
        return dir('Work', '');
      });
      fake.bindings.set('AbandonSyncRestore', () => null);
      expect(await openSpace(shell, 'Work', ui)).toBe(true);
      expect(asked).toEqual([message]);
      expect(fake.calls.map((c) => c.name)).toEqual(['OpenSpace', 'AbandonSyncRestore', 'OpenSpace']);
      expect(shell.events).toEqual(['transition:open', 'transition:open', 'vaultOpened:Work']);
    },
  );

  it('declining leaves everything as it was', async () => {
    agree = false;
    const shell = fakeShell();
    fake.bindings.set('OpenSpace', () => {
      throw new Error(BLOCKED);
    });
    expect(await openSpace(shell, 'Work', ui)).toBe(false);
    expect(fake.calls.map((c) => c.name)).toEqual(['OpenSpace']);
    expect(shell.events).toEqual(['transition:open']);
  });

  it('without the abandon binding, its error is shown', async () => {
    const shell = fakeShell();
    fake.bindings.set('OpenSpace', () => {
      throw new Error(BLOCKED);
    });
    expect(await openSpace(shell, 'Work', ui)).toBe(false);
    expect(shell.notes).toEqual([
      { level: 'error', text: 'Failed to open the space: backend binding AbandonSyncRestore is unavailable' },
    ]);
  });

  it('recognises the restore error only by its words', () => {
    expect(isPendingRestore(new Error('x: Pending sync RESTORE y'))).toBe(true);
    expect(isPendingRestore(new Error('pending restore'))).toBe(false);
  });
});

describe('external folders', () => {
  it.each([
    ['cancelled dialog', () => '', []],
    ['chosen folder', () => '/home/me/notes', [['/home/me/notes']]],
  ])('%s', async (_, answer, opened) => {
    const shell = fakeShell();
    fake.bindings.set('SelectVaultDir', answer);
    fake.bindings.set('OpenVault', () => dir('notes', ''));
    await pickAndOpenFolder(shell, ui);
    expect(fake.callsOf('OpenVault')).toEqual(opened);
  });

  it('a host without folder dialogs reports the failure', async () => {
    const shell = fakeShell();
    fake.bindings.set('SelectVaultDir', () => {
      throw new Error('native dialogs are not available');
    });
    expect(await pickAndOpenFolder(shell, ui)).toBe(false);
    expect(shell.notes).toEqual([{ level: 'error', text: 'Failed to open the space: native dialogs are not available' }]);
  });
});

describe('renaming and deleting spaces', () => {
  it('deleting the open space opens the first remaining one', async () => {
    const shell = fakeShell();
    fake.bindings.set('DeleteSpace', () => [
      { name: 'b', current: false, external: false },
      { name: 'c', current: false, external: false },
    ]);
    fake.bindings.set('OpenSpace', (name: string) => dir(name, ''));
    await deleteSpace(shell, { name: 'a', current: true, external: false }, ui);
    expect(fake.callsOf('OpenSpace')).toEqual([['b']]);
    expect(shell.events).toEqual(['transition:delete', 'transition:open', 'vaultOpened:b']);
  });

  it('deleting another space opens nothing', async () => {
    const shell = fakeShell();
    fake.bindings.set('DeleteSpace', () => [{ name: 'a', current: true, external: false }]);
    await deleteSpace(shell, { name: 'b', current: false, external: false }, ui);
    expect(fake.callsOf('OpenSpace')).toEqual([]);
    expect(shell.notes).toEqual([{ level: 'success', text: 'Space deleted' }]);
  });

  it('when the next space cannot be opened, the shell is told no vault is open', async () => {
    const shell = fakeShell();
    fake.bindings.set('DeleteSpace', () => [{ name: 'default', current: false, external: false }]);
    fake.bindings.set('OpenSpace', () => {
      throw new Error('permission denied');
    });
    fake.bindings.set('GetVaultRoot', () => '');
    await deleteSpace(shell, { name: 'a', current: true, external: false }, ui);
    expect(shell.events.at(-1)).toBe('vaultOpened:null');
  });

  it('renaming the open space follows the reopened vault', async () => {
    const shell = fakeShell();
    fake.bindings.set('RenameSpace', () => null);
    fake.bindings.set('GetVaultRoot', () => '/spaces/New');
    fake.bindings.set('GetTree', () => dir('New', ''));
    expect(await renameSpace(shell, { name: 'Old', current: true, external: false }, 'New')).toBe(true);
    expect(fake.callsOf('RenameSpace')).toEqual([['Old', 'New']]);
    expect(shell.events).toEqual(['transition:rename', 'vaultOpened:New']);
  });

  it('renaming another space leaves the open vault alone', async () => {
    const shell = fakeShell();
    fake.bindings.set('RenameSpace', () => null);
    await renameSpace(shell, { name: 'Old', current: false, external: false }, 'New');
    expect(shell.events).toEqual(['transition:rename']);
    expect(shell.notes).toEqual([{ level: 'success', text: 'Space renamed' }]);
  });
});
