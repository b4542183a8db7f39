// What the shell offers the panels (file tree, spaces, trash, examples, history, search,
// backlinks): provided by the workspace component, injected with `useShell()`.
import { inject, type InjectionKey, type Ref } from 'vue';
import type { Capabilities, TreeNode } from '@/backend/records';

// Which cancellation and failure texts a transition uses.
export type TransitionKind = 'switch' | 'close' | 'create' | 'rename' | 'delete' | 'import' | 'open' | 'apply';

export interface ShellApi {
  capabilities: Ref<Capabilities>;
  vaultRoot: Ref<string>;
  tree: Ref<TreeNode | null>;
  tabs: Ref<string[]>;
  active: Ref<string>;
  // Runs a vault-changing action through the transition gate with the lock, flush and
  // workspace-save steps first. Returns false when the gate refused it or the save
  // before it failed (the cancellation message was shown); failures of `action` itself
  // are shown with the kind's failure text and rethrown to nobody (false is returned).
  transition(kind: TransitionKind, action: () => Promise<void>): Promise<boolean>;
  // Opens a map in a tab (through the gate) and, when given, goes to a node by UID.
  openMap(path: string, nodeUID?: string): Promise<void>;
  // After a successful rename or move: the open tabs, dirty flags and views follow.
  mapRenamed(from: string, to: string): void;
  // After a map was deleted or moved to trash: its tab closes.
  mapRemoved(path: string): void;
  // Replaces the shown tree; `null` shows the given refresh-failed warning key.
  setTree(tree: TreeNode | null | undefined, warningKey?: string): void;
  // Reloads the tree with GetTree (failures ignored).
  reloadTree(): Promise<void>;
  // After a space or vault was opened: resets tabs and state and restores the workspace.
  vaultOpened(tree: TreeNode | null): Promise<void>;
  // The app itself replaced the active map's file (history restore): reload it quietly,
  // as no outside change.
  activeMapReplaced(): Promise<void>;
  // After a map or folder came back from the trash: a tab showing it as missing loads it.
  mapRestored(path: string): void;
  // Transient messages.
  notify: {
    success(text: string): void;
    info(text: string): void;
    warning(text: string): void;
    error(text: string): void;
  };
  // Translates an error from a binding: known codes get their own text, others the
  // message (used in {error} placeholders).
  errorText(e: unknown): string;
  // Fire-and-forget usage event (no-op unless configured and switched on).
  usage(name: 'app_open' | 'first_map' | 'ai_accept' | 'third_map_linked'): void;
  // The interface language ("zh-CN" or "en-US"), used e.g. by CreateMap.
  language(): string;
}

export const shellKey: InjectionKey<ShellApi> = Symbol('shell');

export function useShell(): ShellApi {
  const s = inject(shellKey);
  if (!s) throw new Error('useShell() outside the workspace');
  return s;
}
