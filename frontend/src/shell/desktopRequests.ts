// Requests from outside the page: a map or share package the user opened from a file
// manager or the command line (in this window's own start or handed over by a later
// `tavik`), a vault or space named there, and the notice that the window reloaded the
// page because its web process stopped. They wait in the backend until the page takes
// them: at start, and again whenever "desktop:request" says there are new ones.
import { backend, type Unsubscribe } from '@/backend';
import { t } from '@/i18n';
import { openFolder, openSpace, type SpaceUi } from '@/panels/spaceOps';
import type { ShellApi } from './api';

export interface DesktopRequest {
  id: number;
  kind: 'map' | 'vault' | 'space' | 'pack' | 'page-restarted' | string;
  vault: string;
  path: string;
}

export interface DesktopRequestUi extends SpaceUi {
  // Asks whether to import the share package `name` (at `file`) into the open vault.
  confirmImport(name: string, file: string): Promise<boolean>;
  // A message that stays until the user closes it.
  notice(text: string): void;
}

function isRequest(v: unknown): v is DesktopRequest {
  if (!v || typeof v !== 'object') return false;
  const r = v as DesktopRequest;
  return typeof r.id === 'number' && typeof r.kind === 'string' && typeof r.vault === 'string' && typeof r.path === 'string';
}

function baseName(p: string): string {
  return p.slice(p.lastIndexOf('/') + 1);
}

// Opens `vault` unless it is the open one; true when it is open afterwards.
async function ensureVault(shell: ShellApi, vault: string, ui: SpaceUi): Promise<boolean> {
  if (shell.vaultRoot.value === vault) return true;
  return openFolder(shell, vault, ui);
}

async function importPack(shell: ShellApi, r: DesktopRequest, ui: DesktopRequestUi): Promise<void> {
  if (!shell.vaultRoot.value) {
    shell.notify.warning(t('importing.openSpaceFirst'));
    return;
  }
  if (!(await ui.confirmImport(baseName(r.path), r.path))) return;
  let created = '';
  const ran = await shell.transition('import', async () => {
    const path = await backend.call<string>('ImportRequestedPack', r.id);
    created = typeof path === 'string' ? path : '';
  });
  if (!ran || !created) return;
  shell.notify.success(t('export.packImported', { path: created }));
  await shell.reloadTree();
  await shell.openMap(created);
}

export async function handleDesktopRequest(shell: ShellApi, r: DesktopRequest, ui: DesktopRequestUi): Promise<void> {
  switch (r.kind) {
    case 'map':
      if (await ensureVault(shell, r.vault, ui)) await shell.openMap(r.path);
      return;
    case 'vault':
      await ensureVault(shell, r.vault, ui);
      return;
    case 'space':
      await openSpace(shell, r.path, ui);
      return;
    case 'pack':
      await importPack(shell, r, ui);
      return;
    case 'page-restarted':
      ui.notice(t('desktop.pageRestarted'));
      return;
  }
}

// Takes and handles the waiting requests now and after every "desktop:request", one at
// a time in the order they came. Returns the unsubscribe function and, for tests, a way
// to wait until everything taken so far is handled.
export function installDesktopRequests(shell: ShellApi, ui: DesktopRequestUi): { stop: Unsubscribe; idle: () => Promise<void> } {
  let chain: Promise<void> = Promise.resolve();
  const drain = () => {
    chain = chain.then(async () => {
      let taken: unknown;
      try {
        taken = await backend.call('TakeDesktopRequests');
      } catch {
        return;  // a backend without the binding has nothing to hand over
      }
      for (const r of Array.isArray(taken) ? taken : []) {
        if (!isRequest(r)) continue;
        try {
          await handleDesktopRequest(shell, r, ui);
        } catch (e) {
          shell.notify.error(shell.errorText(e));
        }
      }
    });
    return chain;
  };
  const stop = backend.on('desktop:request', () => void drain());
  void drain();
  return { stop, idle: () => chain };
}
