// A recording stand-in for the shell the panels talk to. `transition` behaves like the
// real gate as far as the panels can tell: a refused or failing action returns false and
// a failure is reported with the kind's text.
import { ref } from 'vue';
import type { Capabilities, TreeNode } from '@/backend/records';
import type { ShellApi, TransitionKind } from '@/shell/api';

export interface Note {
  level: 'success' | 'info' | 'warning' | 'error';
  text: string;
}

export interface FakeShell extends ShellApi {
  notes: Note[];
  events: string[];
  refuse: boolean;
}

const FAILURE: Partial<Record<TransitionKind, string>> = {
  create: 'Create failed',
  rename: 'Rename failed',
  delete: 'Delete failed',
  import: 'Import failed',
  open: 'Open failed',
};

export function fakeShell(init: { tree?: TreeNode | null; tabs?: string[]; active?: string; root?: string } = {}): FakeShell {
  const notes: Note[] = [];
  const events: string[] = [];
  const caps: Capabilities = {
    localFileDialogs: false,
    vaultSwitching: true,
    sharePackages: false,
    skinInstall: false,
    webSearch: false,
    customAIEndpoint: false,
    desktopWindow: false,
    serverBacked: true,
    meeting: false,
    guest: false,
  };
  const shell: FakeShell = {
    notes,
    events,
    refuse: false,
    capabilities: ref(caps),
    vaultRoot: ref(init.root ?? '/vault'),
    tree: ref(init.tree ?? null),
    tabs: ref(init.tabs ?? []),
    active: ref(init.active ?? ''),
    async transition(kind, action) {
      events.push(`transition:${kind}`);
      if (shell.refuse) return false;
      try {
        await action();
        return true;
      } catch (e) {
        notes.push({ level: 'error', text: `${FAILURE[kind] ?? kind}: ${shell.errorText(e)}` });
        return false;
      }
    },
    async openMap(path, uid) {
      events.push(uid ? `open:${path}#${uid}` : `open:${path}`);
    },
    mapRenamed(from, to) {
      events.push(`renamed:${from}->${to}`);
    },
    mapRemoved(path) {
      events.push(`removed:${path}`);
    },
    setTree(tree, warningKey) {
      events.push(tree ? 'setTree' : `setTree:null:${warningKey ?? ''}`);
      if (tree) shell.tree.value = tree;
    },
    async reloadTree() {
      events.push('reloadTree');
    },
    async vaultOpened(tree) {
      events.push(tree ? `vaultOpened:${tree.name}` : 'vaultOpened:null');
    },
    async activeMapReplaced() {
      events.push('map-replaced');
    },
    mapRestored(path) {
      events.push(`restored:${path}`);
    },
    notify: {
      success: (text) => notes.push({ level: 'success', text }),
      info: (text) => notes.push({ level: 'info', text }),
      warning: (text) => notes.push({ level: 'warning', text }),
      error: (text) => notes.push({ level: 'error', text }),
    },
    errorText: (e) => (e instanceof Error ? e.message : String(e)),
    usage(name) {
      events.push(`usage:${name}`);
    },
    language: () => 'en-US',
  };
  return shell;
}

export function dir(name: string, path: string, children: TreeNode[] = []): TreeNode {
  return { name, path, isDir: true, children };
}

export function file(path: string): TreeNode {
  return { name: path.slice(path.lastIndexOf('/') + 1), path, isDir: false };
}

// A promise settled from outside, to hold an answer back while another arrives.
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
