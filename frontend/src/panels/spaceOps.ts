// Opening, renaming and deleting spaces and external folders. Opening runs through the
// transition gate (the editor is flushed and the workspace saved first); the shell then
// resets its state for the new vault.
import { backend } from '@/backend';
import type { TreeNode } from '@/backend/records';
import { t } from '@/i18n';
import type { ShellApi } from '@/shell/api';
import type { SpaceView } from './types';

export interface SpaceUi {
  // Asks whether to abandon the pending cloud restore that blocks the opening.
  confirmAbandon(error: string): Promise<boolean>;
}

export function isPendingRestore(e: unknown): boolean {
  const msg = e instanceof Error ? e.message : String(e);
  return msg.toLowerCase().includes('pending sync restore');
}

// Opens a vault with `open` (OpenSpace or OpenVault). A blocked cloud restore may be
// abandoned and the opening retried, as often as the user agrees to.
export async function openVaultWith(shell: ShellApi, open: () => Promise<TreeNode | null>, ui: SpaceUi): Promise<boolean> {
  for (;;) {
    let tree: TreeNode | null = null;
    let failure: unknown = null;
    let failed = false;
    const ran = await shell.transition('open', async () => {
      try {
        tree = await open();
      } catch (e) {
        failed = true;
        failure = e;
      }
    });
    if (!ran) return false;
    if (!failed) {
      await shell.vaultOpened(tree);
      shell.notify.success(t('space.opened'));
      return true;
    }
    if (!isPendingRestore(failure)) {
      shell.notify.error(t('space.openFailed', { error: shell.errorText(failure) }));
      return false;
    }
    if (!(await ui.confirmAbandon(shell.errorText(failure)))) return false;
    try {
      await backend.call('AbandonSyncRestore');
    } catch (e) {
      shell.notify.error(t('space.openFailed', { error: shell.errorText(e) }));
      return false;
    }
  }
}

export function openSpace(shell: ShellApi, name: string, ui: SpaceUi): Promise<boolean> {
  return openVaultWith(shell, () => backend.call<TreeNode>('OpenSpace', name), ui);
}

export function openFolder(shell: ShellApi, dir: string, ui: SpaceUi): Promise<boolean> {
  return openVaultWith(shell, () => backend.call<TreeNode>('OpenVault', dir), ui);
}

// The native folder dialog, then the opening. Cancelling the dialog does nothing.
export async function pickAndOpenFolder(shell: ShellApi, ui: SpaceUi): Promise<boolean> {
  let dir: string;
  try {
    dir = await backend.call<string>('SelectVaultDir');
  } catch (e) {
    shell.notify.error(t('space.openFailed', { error: shell.errorText(e) }));
    return false;
  }
  if (!dir) return false;
  return openFolder(shell, dir, ui);
}

export async function listSpaces(): Promise<SpaceView[]> {
  return (await backend.call<SpaceView[] | null>('ListSpaces')) ?? [];
}

export async function createSpace(shell: ShellApi, name: string): Promise<boolean> {
  try {
    await backend.call('CreateSpace', name);
  } catch (e) {
    shell.notify.error(t('space.failed', { error: shell.errorText(e) }));
    return false;
  }
  shell.notify.success(t('space.created'));
  return true;
}

// After the backend closed and reopened the open vault (renaming the open space), the
// shell follows whatever is open now.
async function followReopenedVault(shell: ShellApi): Promise<void> {
  let root = '';
  try {
    root = await backend.call<string>('GetVaultRoot');
  } catch {
    root = '';
  }
  let tree: TreeNode | null = null;
  if (root) {
    try {
      tree = await backend.call<TreeNode>('GetTree');
    } catch {
      tree = null;
    }
  }
  await shell.vaultOpened(tree);
}

export async function renameSpace(shell: ShellApi, space: SpaceView, to: string): Promise<boolean> {
  let done = false;
  const ok = await shell.transition('rename', async () => {
    await backend.call('RenameSpace', space.name, to);
    done = true;
  });
  if (space.current && !space.external) await followReopenedVault(shell);
  if (!ok || !done) return false;
  shell.notify.success(t('space.renamed'));
  return true;
}

// Deletes a space; when it was the open one, the first remaining space is opened.
export async function deleteSpace(shell: ShellApi, space: SpaceView, ui: SpaceUi): Promise<SpaceView[] | null> {
  let list: SpaceView[] | null = null;
  const ok = await shell.transition('delete', async () => {
    list = (await backend.call<SpaceView[] | null>('DeleteSpace', space.name)) ?? [];
  });
  const remaining = list as SpaceView[] | null;
  if (!ok || !remaining) return null;
  shell.notify.success(t('space.deleted'));
  if (space.current && !space.external) {
    const first = remaining.find((s) => !s.external);
    if (!first || !(await openSpace(shell, first.name, ui))) await followReopenedVault(shell);
  }
  return remaining;
}
