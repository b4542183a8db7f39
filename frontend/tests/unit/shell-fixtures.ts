// A vault in memory behind a FakeBackend, a canvas that records what the shell asks of it,
// and a workspace wired to both.
import { vi } from 'vitest';
import { FakeBackend } from '@/backend/fake';
import { codedError, useBackend } from '@/backend';
import type { EditCommand, EditorSurface, ViewTransform } from '@/editor/types';
import { Workspace, type ConflictChoice } from '@/shell/workspace';

export class FakeSurface implements EditorSurface {
  content: string;
  view: ViewTransform = { scale: 1, x: 0, y: 0 };
  locked = false;
  loads: { content: string; view: ViewTransform | null | undefined }[] = [];
  commands: EditCommand[] = [];
  private handlers = new Set<() => void>();

  constructor(content: string) {
    this.content = content;
  }

  async load(content: string, view?: ViewTransform | null): Promise<void> {
    this.loads.push({ content, view });
    this.content = content;
  }
  serialize(): string {
    return this.content;
  }
  getView(): ViewTransform | null {
    return this.view;
  }
  setLocked(locked: boolean): void {
    this.locked = locked;
  }
  exec(command: EditCommand): void {
    this.commands.push(command);
  }
  goToNode(): void {}
  onChange(handler: () => void) {
    this.handlers.add(handler);
    return () => this.handlers.delete(handler);
  }
  // A user edit.
  edit(content: string): void {
    if (this.locked) return;
    this.content = content;
    for (const h of this.handlers) h();
  }
}

export function deferred<T = void>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const CONFLICT = 'file changed externally; resolve the conflict and retry';

export interface VaultOptions {
  files?: Record<string, string>;
  tabs?: string[];
  active?: string;
  vaultRoot?: string;
}

// The bindings the shell uses, over `files`. Tests replace single bindings to inject
// failures or hold answers back.
export function fakeVault(opts: VaultOptions = {}) {
  const files: Record<string, string> = { ...(opts.files ?? {}) };
  const tabs = opts.tabs ?? Object.keys(files).slice(0, 1);
  let workspace = { tabs, active: opts.active ?? tabs[0] ?? '', views: {} as Record<string, unknown> };
  const settings = {
    version: 1,
    theme: { template: 'default', config: {} },
    layout: 'logicalStructure',
    locale: '',
    panelWidth: 380,
    shortcuts: { insertChild: 'Tab', insertSibling: 'Enter', deleteNode: 'Delete' },
    maxNodeCacheCount: 1000,
  };
  const be = new FakeBackend({
    GetVaultRoot: () => opts.vaultRoot ?? '/vault',
    GetTree: () => ({
      name: 'vault',
      path: '',
      isDir: true,
      children: Object.keys(files).map((p) => ({ name: p, path: p, isDir: false })),
    }),
    GetWorkspace: () => structuredClone(workspace),
    SaveWorkspace: (w: typeof workspace) => {
      workspace = structuredClone(w);
    },
    GetSettings: () => structuredClone(settings),
    SaveSettings: (s: typeof settings) => Object.assign(settings, s),
    ReadMap: (p: string) => {
      if (!(p in files)) throw codedError('MAP_NOT_FOUND', `map not found: ${p}`);
      return files[p];
    },
    WriteMapChecked: (p: string, expected: string, content: string) => {
      if (files[p] !== content && files[p] !== expected) throw codedError('CONTENT_CONFLICT', CONFLICT);
      files[p] = content;
    },
    WriteMap: (p: string, content: string) => {
      files[p] = content;
    },
    ConfirmClose: () => null,
  });
  useBackend(be);
  return { be, files, settings, workspace: () => workspace };
}

export interface Harness {
  ws: Workspace;
  notes: { kind: string; text: string }[];
  conflict: ReturnType<typeof vi.fn<() => Promise<ConflictChoice>>>;
}

export function makeWorkspace(answer: ConflictChoice | (() => Promise<ConflictChoice>) = null): Harness {
  const notes: { kind: string; text: string }[] = [];
  const note = (kind: string) => (text: string) => void notes.push({ kind, text });
  const conflict = vi.fn<() => Promise<ConflictChoice>>(typeof answer === 'function' ? answer : async () => answer);
  const ws = new Workspace({
    notify: { success: note('success'), info: note('info'), warning: note('warning'), error: note('error') },
    askConflict: conflict,
    usage: () => {},
    gotoDelayMs: 0,
  });
  return { ws, notes, conflict };
}

// Lets every settled promise run its continuations.
export async function settle(): Promise<void> {
  for (let i = 0; i < 50; i++) await Promise.resolve();
}

// Starts the workspace and mounts a fake canvas for the active map.
export async function started(h: Harness): Promise<FakeSurface | null> {
  await h.ws.start();
  return mountActive(h);
}

export async function mountActive(h: Harness): Promise<FakeSurface | null> {
  for (let i = 0; i < 20 && h.ws.doc.value?.state === 'loading'; i++) await settle();
  const d = h.ws.doc.value;
  if (!d || d.state !== 'mounting') return null;
  const surface = new FakeSurface(d.content);
  h.ws.canvasReady(d.seq, surface);
  return surface;
}
