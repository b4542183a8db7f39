// The vault-changing actions of the file tree. Each runs through the shell's transition
// gate with its kind (so the editor is flushed first and failures get the kind's text),
// hands a returned tree to the shell and tells the user the outcome.
import { backend } from '@/backend';
import type { TreeNode } from '@/backend/records';
import { t } from '@/i18n';
import type { ShellApi } from '@/shell/api';
import { findNode, isUnder, movedPath } from './paths';
import type { CreateResult, DeleteResult, RenameResult, ShowcaseResult } from './types';

export interface OpOptions {
  // Sees the action's failure before the shell reports it (dialogs show it inline).
  onError?: (e: unknown) => void;
}

const TREE_WARNING = {
  create: 'warnings.createTree',
  rename: 'warnings.renameTree',
  delete: 'warnings.deleteTree',
} as const;

// A result without a tree means the change happened but the rescan failed: the shell
// keeps the old tree and shows the warning instead of the success text.
function takeTree(shell: ShellApi, tree: TreeNode | null | undefined, kind: keyof typeof TREE_WARNING): boolean {
  shell.setTree(tree ?? null, TREE_WARNING[kind]);
  return !!tree;
}

function guarded<T>(call: () => Promise<T>, opts: OpOptions): () => Promise<T> {
  return async () => {
    try {
      return await call();
    } catch (e) {
      opts.onError?.(e);
      throw e;
    }
  };
}

// Creates a map and opens it. Returns the new map's path, or null when nothing was created.
export async function createMap(shell: ShellApi, path: string, template = 'blank', opts: OpOptions = {}): Promise<string | null> {
  let created = '';
  let fresh = false;
  const ok = await shell.transition(
    'create',
    guarded(async () => {
      const r = await backend.call<CreateResult>('CreateMap', path, template || 'blank', shell.language());
      created = r?.path || path;
      fresh = takeTree(shell, r?.tree, 'create');
    }, opts),
  );
  if (!ok || !created) return null;
  await shell.openMap(created);
  if (fresh) shell.notify.success(t('tree.created'));
  shell.usage('first_map');
  return created;
}

export async function createDir(shell: ShellApi, path: string, opts: OpOptions = {}): Promise<string | null> {
  let created = '';
  let fresh = false;
  const ok = await shell.transition(
    'create',
    guarded(async () => {
      const r = await backend.call<CreateResult>('CreateDir', path);
      created = r?.path || path;
      fresh = takeTree(shell, r?.tree, 'create');
    }, opts),
  );
  if (!ok || !created) return null;
  if (fresh) shell.notify.success(t('tree.folderCreated'));
  return created;
}

function renamedText(updatedLinks: number): string {
  return updatedLinks > 0 ? t('tree.renamedLinks', { count: updatedLinks }) : t('tree.renamed');
}

// Renames or moves a map; its tab, dirty flag and view follow it.
export async function renameMap(shell: ShellApi, from: string, to: string, opts: OpOptions = {}): Promise<string | null> {
  let result: RenameResult | null = null;
  let fresh = false;
  const ok = await shell.transition(
    'rename',
    guarded(async () => {
      const r = await backend.call<RenameResult>('RenameMap', from, to);
      result = r;
      shell.mapRenamed(from, r.path);
      fresh = takeTree(shell, r.tree, 'rename');
    }, opts),
  );
  const r = result as RenameResult | null;
  if (!ok || !r) return null;
  if (fresh) shell.notify.success(renamedText(r.updatedLinks));
  return r.path;
}

// Renames or moves a folder; every open map below it follows.
export async function renameDir(shell: ShellApi, from: string, to: string, opts: OpOptions = {}): Promise<string | null> {
  let result: RenameResult | null = null;
  let fresh = false;
  const ok = await shell.transition(
    'rename',
    guarded(async () => {
      const r = await backend.call<RenameResult>('RenameDir', from, to);
      result = r;
      for (const tab of [...shell.tabs.value]) {
        if (isUnder(tab, from)) shell.mapRenamed(tab, movedPath(tab, from, r.path));
      }
      fresh = takeTree(shell, r.tree, 'rename');
    }, opts),
  );
  const r = result as RenameResult | null;
  if (!ok || !r) return null;
  if (fresh) shell.notify.success(renamedText(r.updatedLinks));
  return r.path;
}

// Moves a map to the trash (the caller has asked for confirmation).
export async function deleteMap(shell: ShellApi, path: string): Promise<boolean> {
  let done = false;
  let fresh = false;
  const ok = await shell.transition('delete', async () => {
    const r = await backend.call<DeleteResult>('DeleteMap', path);
    done = true;
    shell.mapRemoved(path);
    fresh = takeTree(shell, r?.tree, 'delete');
  });
  if (!ok || !done) return false;
  if (fresh) shell.notify.success(t('tree.movedToTrash'));
  return true;
}

const NOT_EMPTY = 'directory is not empty';

// Deletes an empty folder. A folder the shown tree already knows to hold something is
// refused without asking the backend; hidden contents are caught by the backend's check.
export async function deleteDir(shell: ShellApi, path: string): Promise<boolean> {
  const node = findNode(shell.tree.value, path);
  if (node && (node.children?.length ?? 0) > 0) {
    shell.notify.warning(t('tree.folderNotEmpty'));
    return false;
  }
  let done = false;
  let notEmpty = false;
  let fresh = false;
  const ok = await shell.transition('delete', async () => {
    let r: DeleteResult;
    try {
      r = await backend.call<DeleteResult>('DeleteDir', path);
    } catch (e) {
      if (e instanceof Error && e.message.includes(NOT_EMPTY)) {
        notEmpty = true;
        return;
      }
      throw e;
    }
    done = true;
    fresh = takeTree(shell, r?.tree, 'delete');
  });
  if (notEmpty) {
    shell.notify.warning(t('tree.folderNotEmpty'));
    return false;
  }
  if (!ok || !done) return false;
  if (fresh) shell.notify.success(t('tree.folderDeleted'));
  return true;
}

// Copies examples into the vault and opens the first of them. Returns the paths that
// are now there (created or already present), or null when the copy failed.
export async function addShowcases(shell: ShellApi, ids: string[]): Promise<string[] | null> {
  let result: ShowcaseResult | null = null;
  let fresh = false;
  const ok = await shell.transition('create', async () => {
    const r = await backend.call<ShowcaseResult>('InitShowcase', ids);
    result = r;
    fresh = takeTree(shell, r?.tree, 'create');
  });
  const r = result as ShowcaseResult | null;
  if (!ok || !r) return null;
  const created = r.created ?? [];
  const skipped = r.skipped ?? [];
  if (fresh && created.length > 0) shell.notify.success(t('showcase.added', { count: created.length }));
  if (skipped.length > 0) shell.notify.info(t('showcase.alreadyThere', { count: skipped.length }));
  const first = created[0] ?? skipped[0];
  if (first) await shell.openMap(first);
  return [...created, ...skipped];
}
