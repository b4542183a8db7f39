// The state behind the trash, history and backlinks screens: listings whose outdated
// answers (overtaken by a newer request, or made for another vault or map) are dropped.
import { ref, type Ref } from 'vue';
import { backend } from '@/backend';
import type { TreeNode } from '@/backend/records';
import { t } from '@/i18n';
import type { ShellApi } from '@/shell/api';
import { LatestOnly } from './latest';
import type { Backlink, HistoryEntry, TrashEntry } from './types';

type ShellPart = Pick<ShellApi, 'vaultRoot' | 'errorText' | 'notify'>;

// One listing request: its answer (or failure) is applied only while it is the newest
// request and the same vault is open.
async function listLatest<T>(
  shell: ShellPart,
  current: () => boolean,
  state: { items: Ref<T[]>; loading: Ref<boolean>; error: Ref<string> },
  request: () => Promise<T[] | null>,
  failedKey: string,
): Promise<void> {
  const root = shell.vaultRoot.value;
  state.loading.value = true;
  try {
    const list = (await request()) ?? [];
    if (!current() || root !== shell.vaultRoot.value) return;
    state.items.value = list;
    state.error.value = '';
  } catch (e) {
    if (!current() || root !== shell.vaultRoot.value) return;
    state.items.value = [];
    state.error.value = t(failedKey, { error: shell.errorText(e) });
  } finally {
    if (current()) state.loading.value = false;
  }
}

export class TrashModel {
  readonly entries = ref<TrashEntry[]>([]);
  readonly loading = ref(false);
  readonly error = ref('');
  readonly busy = ref(false);
  private latest = new LatestOnly();

  constructor(private readonly shell: ShellPart & Pick<ShellApi, 'reloadTree' | 'mapRestored'>) {}

  async load(): Promise<void> {
    const current = this.latest.begin();
    await listLatest<TrashEntry>(
      this.shell,
      current,
      { items: this.entries, loading: this.loading, error: this.error },
      () => backend.call<TrashEntry[] | null>('ListTrash'),
      'trash.loadFailed',
    );
  }

  // Restores one record; returns the path it was restored to, or null.
  async restore(id: string): Promise<string | null> {
    this.busy.value = true;
    try {
      const path = await backend.call<string>('RestoreTrash', id);
      this.shell.notify.success(t('trash.restored', { path }));
      await this.shell.reloadTree();
      this.shell.mapRestored(path);
      return path;
    } catch (e) {
      this.shell.notify.error(t('trash.restoreFailed', { error: this.shell.errorText(e) }));
      return null;
    } finally {
      this.busy.value = false;
      await this.load();
    }
  }

  async empty(): Promise<boolean> {
    this.busy.value = true;
    try {
      await backend.call('EmptyTrash');
      this.shell.notify.success(t('trash.emptied'));
      return true;
    } catch (e) {
      this.shell.notify.error(t('trash.emptyFailed', { error: this.shell.errorText(e) }));
      return false;
    } finally {
      this.busy.value = false;
      await this.load();
    }
  }

  dispose(): void {
    this.latest.invalidate();
  }
}

export class HistoryModel {
  readonly entries = ref<HistoryEntry[]>([]);
  readonly loading = ref(false);
  readonly error = ref('');
  readonly busy = ref(false);
  private latest = new LatestOnly();
  private path = '';

  constructor(
    private readonly shell: ShellPart &
      Pick<ShellApi, 'active' | 'setTree' | 'activeMapReplaced' | 'transition'>,
  ) {}

  async load(path: string): Promise<void> {
    const current = this.latest.begin();
    this.path = path;
    await listLatest<HistoryEntry>(
      this.shell,
      current,
      { items: this.entries, loading: this.loading, error: this.error },
      () => backend.call<HistoryEntry[] | null>('ListMapHistory', path),
      'history.loadFailed',
    );
  }

  // Puts a snapshot back. The shown map's pending edits are saved first (through the
  // gate), so the replaced content keeps them as a version of its own; for the editor the
  // restore is then a change made behind its back, which reloads it.
  async restore(id: string): Promise<boolean> {
    const path = this.path;
    let failure: unknown = null;
    let restored = false;
    let tree: TreeNode | null = null;
    this.busy.value = true;
    try {
      await this.shell.transition('switch', async () => {
        try {
          await backend.call('RestoreMapHistory', path, id);
        } catch (e) {
          failure = e;
          return;
        }
        restored = true;
        try {
          tree = await backend.call<TreeNode>('GetTree');
        } catch {
          tree = null;
        }
        this.shell.setTree(tree, 'warnings.restoreTree');
        if (this.shell.active.value === path) await this.shell.activeMapReplaced();
      });
      if (failure !== null) {
        this.shell.notify.error(t('history.restoreFailed', { error: this.shell.errorText(failure) }));
        return false;
      }
      if (!restored) return false;
      // Without a fresh tree the shell has shown its warning instead.
      if (tree) this.shell.notify.success(t('history.restored'));
      return true;
    } finally {
      this.busy.value = false;
      await this.load(path);
    }
  }

  dispose(): void {
    this.latest.invalidate();
  }
}

export class BacklinksModel {
  readonly links = ref<Backlink[]>([]);
  readonly loading = ref(false);
  readonly error = ref('');
  private latest = new LatestOnly();

  constructor(private readonly shell: ShellPart) {}

  async load(path: string): Promise<void> {
    const current = this.latest.begin();
    if (!path) {
      this.links.value = [];
      this.error.value = '';
      this.loading.value = false;
      return;
    }
    await listLatest<Backlink>(
      this.shell,
      current,
      { items: this.links, loading: this.loading, error: this.error },
      () => backend.call<Backlink[] | null>('GetBacklinks', path),
      'backlinks.failed',
    );
  }

  dispose(): void {
    this.latest.invalidate();
  }
}
