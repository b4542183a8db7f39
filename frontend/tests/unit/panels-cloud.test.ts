import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useBackend } from '@/backend';
import { FakeBackend } from '@/backend/fake';
import { setLocale } from '@/i18n';
import { CloudBackupModel, quotaPercent, quotaText, vaultFolderName, type SyncStatus } from '@/panels/cloudBackup';
import { fakeShell } from './panels-shell';

let fake: FakeBackend;
const signedIn: SyncStatus = {
  loggedIn: true,
  serverURL: 'https://cloud.example',
  email: 'a@example.com',
  number: 100042,
  quota: { used: 1572864, limit: 104857600 },
  termsVersion: '2026-10-07',
};

function backendWith(status: SyncStatus, extra: Record<string, (...a: any[]) => unknown> = {}) {
  fake.bindings.set('SyncDefaultServer', () => '');
  fake.bindings.set('SyncStatus', () => status);
  fake.bindings.set('SyncList', () => ({ quota: status.quota, vaults: [{ name: 'Notes', size: 10, version: 3, updatedAt: 1 }] }));
  fake.bindings.set('SyncUploadTarget', () => 'Notes');
  for (const [k, v] of Object.entries(extra)) fake.bindings.set(k, v);
}

beforeEach(() => {
  setLocale('en-US');
  fake = new FakeBackend();
  useBackend(fake);
});
afterEach(() => useBackend(new FakeBackend()));

describe('cloud backup figures', () => {
  it('shows the quota in MB with one decimal and a capped bar', () => {
    expect(quotaText({ used: 1572864, limit: 104857600 })).toBe('1.5 / 100.0 MB');
    expect(quotaPercent({ used: 1572864, limit: 104857600 })).toBe(2);
    expect(quotaPercent({ used: 300, limit: 100 })).toBe(100);
    expect(quotaPercent({ used: 0, limit: 0 })).toBe(0);
  });
  it('takes the vault folder name with trailing separators ignored', () => {
    expect(vaultFolderName('/home/u/Notes/')).toBe('Notes');
    expect(vaultFolderName('C:\\Users\\u\\Notes\\')).toBe('Notes');
  });
});

describe('cloud backup dialog logic', () => {
  it('backs up at once when the target is the folder name, and asks first otherwise', async () => {
    const asked: string[] = [];
    backendWith(signedIn, { SyncUpload: () => ({ name: 'Notes', version: 4, size: 1, updatedAt: 1 }) });
    const shell = fakeShell({ root: '/home/u/Notes' });
    const model = new CloudBackupModel(shell, async (text) => {
      asked.push(text);
      return false;
    });
    await model.open();
    expect(await model.backUp()).toBe(true);
    expect(asked).toEqual([]);
    expect(shell.notes.at(-1)).toEqual({ level: 'success', text: 'Backed up to the cloud (version 4)' });
    expect(shell.events).toContain('transition:import');

    fake.bindings.set('SyncUploadTarget', () => 'Other');
    expect(await model.backUp()).toBe(false);
    expect(asked).toEqual([
      'This vault is linked to cloud vault Other; the backup will go there instead of creating a new one named Notes',
    ]);
    expect(fake.callsOf('SyncUpload')).toHaveLength(1);
  });

  it('turns a version conflict into the newer-backup warning', async () => {
    backendWith(signedIn, {
      SyncUpload: () => {
        throw new Error('VERSION_CONFLICT: the cloud has a newer backup');
      },
    });
    const shell = fakeShell({ root: '/v/Notes' });
    const model = new CloudBackupModel(shell, async () => true);
    await model.open();
    expect(await model.backUp()).toBe(false);
    expect(shell.notes.at(-1)).toEqual({ level: 'error', text: 'The cloud has a newer backup; restore it before backing up' });
  });

  it('reports a busy gate without running the backup', async () => {
    backendWith(signedIn, { SyncUpload: () => ({ version: 1 }) });
    const shell = fakeShell({ root: '/v/Notes' });
    shell.refuse = true;
    const model = new CloudBackupModel(shell, async () => true);
    await model.open();
    expect(await model.backUp()).toBe(false);
    expect(fake.callsOf('SyncUpload')).toHaveLength(0);
    expect(shell.notes.at(-1)).toEqual({ level: 'warning', text: 'A map is being switched or saved; try again shortly' });
  });

  it('restores after confirmation and shows the counts', async () => {
    const results = [
      { written: ['a.tavi', 'b.tavi'], deleted: ['c.tavi'], backedUp: ['c.tavi'], backupDir: '.tavik/sync-backup/5' },
      { written: ['a.tavi'], deleted: null, backedUp: null, backupDir: '' },
    ];
    backendWith(signedIn, { SyncDownload: () => results.shift() });
    const shell = fakeShell({ root: '/v/Notes' });
    const model = new CloudBackupModel(shell, async () => true);
    await model.open();
    await model.restore('Notes');
    expect(shell.notes.at(-1)?.text).toBe(
      'Restored Notes from the cloud: 2 files written, 1 files removed, 1 local versions backed up to .tavik/sync-backup/5',
    );
    await model.restore('Notes');
    expect(shell.notes.at(-1)?.text).toBe(
      'Restored Notes from the cloud: 1 files written, 0 files removed, no local backup was needed',
    );
    expect(fake.callsOf('SyncDownload')).toEqual([['Notes'], ['Notes']]);

    const declined = new CloudBackupModel(shell, async () => false);
    await declined.open();
    expect(await declined.restore('Notes')).toBeNull();
    expect(fake.callsOf('SyncDownload')).toHaveLength(2);
  });

  it('signs in with the typed server while the build has no default, and keeps the error text', async () => {
    let status: SyncStatus = { ...signedIn, loggedIn: false, serverURL: '', quota: undefined };
    backendWith(status, {
      SyncStatus: () => status,
      SyncLogin: (server: string, account: string, password: string) => {
        if (password !== 'pw') throw new Error('BAD_CREDENTIALS: wrong account or password');
        status = { ...signedIn, serverURL: server };
        return null;
      },
    });
    const shell = fakeShell();
    const model = new CloudBackupModel(shell, async () => true);
    await model.open();
    expect(await model.logIn(' http://127.0.0.1:9 ', 'a@example.com', '')).toBe(false);
    expect(fake.callsOf('SyncLogin')).toHaveLength(0);
    expect(await model.logIn(' http://127.0.0.1:9 ', 'a@example.com', 'nope')).toBe(false);
    expect(shell.notes.at(-1)?.text).toBe('Operation failed: BAD_CREDENTIALS: wrong account or password');
    expect(await model.logIn(' http://127.0.0.1:9 ', 'a@example.com', 'pw')).toBe(true);
    expect(fake.callsOf('SyncLogin').at(-1)).toEqual(['http://127.0.0.1:9', 'a@example.com', 'pw']);
    expect(model.status.value?.loggedIn).toBe(true);
  });

  it('shows the load failure with a retry', async () => {
    fake.bindings.set('SyncDefaultServer', () => '');
    fake.bindings.set('SyncStatus', () => {
      throw new Error('NETWORK: connection refused');
    });
    const model = new CloudBackupModel(fakeShell(), async () => true);
    await model.open();
    expect(model.loadError.value).toBe('Could not load cloud backup status');
  });

  it('shows backup progress from the events while busy', async () => {
    let emitProgress = () => {};
    backendWith(signedIn, {
      SyncUpload: async () => {
        emitProgress();
        return { version: 2 };
      },
    });
    const shell = fakeShell({ root: '/v/Notes' });
    const model = new CloudBackupModel(shell, async () => true);
    await model.open();
    const seen: string[] = [];
    emitProgress = () => {
      fake.emit('sync:progress', 'upload', 1048576, 4194304);
      seen.push(model.progressText());
    };
    await model.backUp();
    expect(seen).toEqual(['Uploading: 1.0 / 4.0 MB']);
    expect(model.progress.value).toBeNull();
  });
});
