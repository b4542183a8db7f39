// The workspace: the open vault's tree, the tabs of open maps, the active map's editor and
// its save cycle, and every action that changes which map is shown or changes the vault's
// files, one at a time through the transition gate. Plain TypeScript with Vue refs, so the
// whole protocol runs in unit tests against a fake backend and a fake canvas.
import { computed, inject, ref, shallowRef, type ComputedRef, type InjectionKey, type Ref } from 'vue';
import { backend, type Unsubscribe } from '@/backend';
import type { Capabilities, TreeNode } from '@/backend/records';
import type { EditorSurface, ViewTransform } from '@/editor/types';
import { isLocale, locale, setLocale, t, type Locale } from '@/i18n';
import type { ShellApi, TransitionKind } from './api';
import { noCapabilities } from './capabilities';
import { errorText } from './errors';
import { ExternalChanges, type ConflictChoice } from './externalChanges';
import { TransitionGate } from './gate';
import { configureLinks } from './links';
import { MapSession } from './mapSession';
import { isSettings, type AppSettings } from './settings';
import type { UsageEvent } from './telemetry';
import type { UpdateOffer } from './update';

export type { ConflictChoice } from './externalChanges';

export interface WorkspaceUi {
  notify: ShellApi['notify'];
  // The conflict prompt; resolves with the choice, null when closed.
  askConflict(): Promise<ConflictChoice>;
  usage(name: UsageEvent): void;
  // The wait before going to a node of a map that had to be loaded first.
  gotoDelayMs?: number;
  autosaveDelayMs?: number;
  // Starts fetching the editor's code once a map is known to open at start-up, so that
  // it arrives alongside the map instead of after it.
  preloadEditor?: () => void;
}

export interface WorkspaceRecord {
  tabs: string[];
  active: string;
  views: Record<string, unknown>;
}

// What the page keeps for one map path while it has a tab: unsaved edits, the time of its
// last save in this page's life (milliseconds), the canvas's view.
export interface TabState {
  dirty?: boolean;
  savedAt?: number;
  view?: unknown;
}

// The active map's file as the canvas gets it.
export interface ActiveDoc {
  path: string;
  // Changes with every (re)load; the canvas is keyed by it.
  seq: number;
  content: string;
  view: ViewTransform | null;
  state: 'loading' | 'mounting' | 'ready' | 'failed';
  error: string;
}

const CANCEL_KEY: Record<TransitionKind, string> = {
  switch: 'workspace.switchCancelled',
  close: 'workspace.closeCancelled',
  create: 'workspace.createCancelled',
  rename: 'workspace.renameCancelled',
  delete: 'workspace.deleteCancelled',
  import: 'workspace.importCancelled',
  open: 'workspace.openCancelled',
  apply: 'chat.cannotApply',
};

const FAIL_KEY: Record<TransitionKind, string> = {
  switch: 'messages.openMapFailed',
  close: 'messages.closeFailed',
  create: 'messages.createFailed',
  rename: 'messages.renameFailed',
  delete: 'messages.deleteFailed',
  import: 'messages.importFailed',
  open: 'messages.openSpaceFailed',
  apply: 'chat.applyFailed',
};

function isTree(v: unknown): v is TreeNode {
  return !!v && typeof v === 'object' && typeof (v as TreeNode).isDir === 'boolean';
}

function renamedPath(p: string, from: string, to: string): string | null {
  if (p === from) return to;
  if (p.startsWith(from + '/')) return to + p.slice(from.length);
  return null;
}

export class Workspace {
  readonly gate = new TransitionGate();
  readonly capabilities: Ref<Capabilities> = ref(noCapabilities());
  readonly vaultRoot = ref('');
  readonly tree = shallowRef<TreeNode | null>(null);
  readonly tabs = ref<string[]>([]);
  readonly active = ref('');
  // Per path; replaced whole on every change, so readers follow it.
  readonly tabState = shallowRef<Record<string, TabState>>({});
  readonly dirty: ComputedRef<Record<string, boolean>> = computed(() => this.field('dirty'));
  readonly savedAt: ComputedRef<Record<string, number>> = computed(() => this.field('savedAt'));
  readonly doc = ref<ActiveDoc | null>(null);
  readonly settings = shallowRef<AppSettings | null>(null);
  readonly panelWidth = ref(380);
  // Whether the active map's canvas has a surface (for toolbar entries that need one).
  readonly editorReady = ref(false);
  // The active map's canvas, for panels that work on it (outline, style, import/export).
  readonly surface = shallowRef<EditorSurface | null>(null);
  // Requests to the layout (the search modal); bumped to ask again.
  readonly searchRequests = ref(0);
  readonly updateOffer = shallowRef<UpdateOffer | null>(null);

  private session: MapSession | null = null;
  private loadSeq = 0;
  private readonly external: ExternalChanges;
  private treeSeq = 0;
  private settleWaiters: (() => void)[] = [];
  private closing: Promise<void> | null = null;
  private unsubscribers: Unsubscribe[] = [];
  readonly ui: WorkspaceUi;

  constructor(ui: WorkspaceUi) {
    this.ui = ui;
    this.external = new ExternalChanges({
      ui,
      active: () => this.active.value,
      session: () => this.session,
      throughGate: (fn) => this.throughGate(fn),
    });
  }

  // ---- per-tab state ----------------------------------------------------------------

  private field<K extends 'dirty' | 'savedAt'>(key: K): Record<string, NonNullable<TabState[K]>> {
    const out: Record<string, NonNullable<TabState[K]>> = {};
    for (const [p, st] of Object.entries(this.tabState.value)) {
      if (st[key] !== undefined) out[p] = st[key]!;
    }
    return out;
  }

  private patchTab(path: string, patch: TabState): void {
    this.tabState.value = { ...this.tabState.value, [path]: { ...this.tabState.value[path], ...patch } };
  }

  // Moves every entry to move(path); an entry moved to null is dropped.
  private rekeyTabs(move: (path: string) => string | null): void {
    const next: Record<string, TabState> = {};
    for (const [p, st] of Object.entries(this.tabState.value)) {
      const to = move(p);
      if (to !== null) next[to] = st;
    }
    this.tabState.value = next;
  }

  // ---- start-up -------------------------------------------------------------------

  // Reads the vault folder, tree, workspace record and settings; any failure rejects
  // (the start-up screen then shows its error state).
  async start(): Promise<void> {
    this.listen();
    configureLinks({
      desktopWindow: () => this.capabilities.value.desktopWindow,
      openMap: (p) => this.openMap(p),
      warn: (text) => this.ui.notify.warning(text),
    });
    const root = await backend.call<string>('GetVaultRoot');
    this.vaultRoot.value = typeof root === 'string' ? root : '';
    if (this.vaultRoot.value) {
      // Independent reads: asked together, so start-up waits for the slowest only.
      const [tree, record] = await Promise.all([
        backend.call<TreeNode>('GetTree'),
        backend.call<WorkspaceRecord>('GetWorkspace'),
        this.loadSettings(true),
      ]);
      this.tree.value = isTree(tree) ? tree : null;
      this.applyRecord(record);
      if (this.active.value) this.ui.preloadEditor?.();
    }
    void this.loadActive();
  }

  private listen(): void {
    this.unsubscribers.push(
      backend.on('vault:file-changed', (p) => void this.onFileChanged(p)),
      backend.on('vault:tree-changed', () => void this.reloadTree()),
      backend.on('app:before-close', () => void this.requestClose()),
    );
  }

  stop(): void {
    for (const u of this.unsubscribers) u();
    this.unsubscribers = [];
    this.session?.dispose();
    this.session = null;
    configureLinks(null);
  }

  private applyRecord(record: unknown): void {
    const r = (record && typeof record === 'object' ? record : {}) as Partial<WorkspaceRecord>;
    const tabs: string[] = [];
    for (const p of Array.isArray(r.tabs) ? r.tabs : []) {
      if (typeof p === 'string' && p && !tabs.includes(p)) tabs.push(p);
    }
    const active = typeof r.active === 'string' ? r.active : '';
    if (active && !tabs.includes(active)) tabs.push(active);
    this.tabs.value = tabs;
    this.active.value = active;
    const views = r.views && typeof r.views === 'object' ? (r.views as Record<string, unknown>) : {};
    this.tabState.value = Object.fromEntries(Object.entries(views).map(([p, view]) => [p, { view }]));
  }

  // GetSettings: the stored language (else the browser's, already chosen) and panel width.
  private async loadSettings(strict: boolean): Promise<void> {
    try {
      const s = await backend.call<AppSettings>('GetSettings');
      if (!isSettings(s)) throw new Error('settings are not an object');
      this.settings.value = s;
      if (isLocale(s.locale)) setLocale(s.locale);
      if (typeof s.panelWidth === 'number' && s.panelWidth > 0) this.panelWidth.value = s.panelWidth;
    } catch (e) {
      if (strict) throw e;
    }
  }

  // ---- the active map's editor ------------------------------------------------------

  // Reads the active map and hands it to a fresh canvas.
  async loadActive(): Promise<void> {
    this.session?.dispose();
    this.session = null;
    this.editorReady.value = false;
    this.surface.value = null;
    const path = this.active.value;
    const seq = ++this.loadSeq;
    if (!path) {
      this.doc.value = null;
      this.settle();
      return;
    }
    const view = (this.tabState.value[path]?.view ?? null) as ViewTransform | null;
    this.doc.value = { path, seq, content: '', view, state: 'loading', error: '' };
    let content: string;
    try {
      content = await backend.call<string>('ReadMap', path);
      if (typeof content !== 'string') throw new Error('map content is not text');
    } catch (e) {
      if (seq !== this.loadSeq) return;
      this.doc.value = { path, seq, content: '', view, state: 'failed', error: errorText(e) };
      this.settle();
      return;
    }
    if (seq !== this.loadSeq) return;
    this.doc.value = { path, seq, content, view, state: 'mounting', error: '' };
  }

  retryActive(): void {
    void this.loadActive();
  }

  // The canvas of load `seq` is ready.
  canvasReady(seq: number, surface: EditorSurface): void {
    const d = this.doc.value;
    if (!d || d.seq !== seq) return;
    const path = d.path;
    this.session?.dispose();
    const session = new MapSession(
      path,
      surface,
      d.content,
      {
        dirtyChanged: (dirty) => this.patchTab(session.path, { dirty }),
        saved: (at) => this.patchTab(session.path, { savedAt: at.getTime() }),
        saveFailed: (e) => this.ui.notify.error(t('messages.saveFailed', { error: errorText(e) })),
      },
      this.ui.autosaveDelayMs,
    );
    this.session = session;
    // While a transition runs the canvas takes no edits, even one mounted meanwhile.
    if (this.gate.busy.value) {
      session.lock();
      void this.gate.whenIdle().then(() => {
        if (this.session === session) session.unlock();
      });
    }
    this.doc.value = { ...d, state: 'ready' };
    this.editorReady.value = true;
    this.surface.value = surface;
    this.settle();
  }

  canvasFailed(seq: number, error: unknown): void {
    const d = this.doc.value;
    if (!d || d.seq !== seq) return;
    this.doc.value = { ...d, state: 'failed', error: errorText(error) };
    this.settle();
  }

  private settle(): void {
    const w = this.settleWaiters;
    this.settleWaiters = [];
    for (const f of w) f();
  }

  // Resolves when no map is active or the active map's canvas is ready or failed.
  editorSettled(): Promise<void> {
    const d = this.doc.value;
    if (!this.active.value || (d && d.path === this.active.value && (d.state === 'ready' || d.state === 'failed'))) {
      return Promise.resolve();
    }
    return new Promise((resolve) => this.settleWaiters.push(resolve));
  }

  activeSurface(): EditorSurface | null {
    const s = this.session;
    return s && !s.isDisposed && s.path === this.active.value ? s.surface : null;
  }

  activeSession(): MapSession | null {
    return this.session;
  }

  // ---- workspace record -----------------------------------------------------------

  private captureView(): void {
    const s = this.session;
    if (!s || s.isDisposed) return;
    try {
      const v = s.surface.getView();
      if (v) this.patchTab(s.path, { view: v });
    } catch {
      // a canvas that cannot report its view keeps the stored one
    }
  }

  record(): WorkspaceRecord {
    const views: Record<string, unknown> = {};
    for (const p of this.tabs.value) {
      const v = this.tabState.value[p]?.view;
      if (v !== undefined) views[p] = v;
    }
    return { tabs: [...this.tabs.value], active: this.active.value, views };
  }

  async saveWorkspace(): Promise<void> {
    if (!this.vaultRoot.value) return;
    this.captureView();
    await backend.call('SaveWorkspace', this.record());
  }

  // After a change of tabs: a failed save leaves the change in place.
  private async saveAfterChange(): Promise<void> {
    try {
      await this.saveWorkspace();
    } catch {
      this.ui.notify.warning(t('workspace.saveStateFailed'));
    }
  }

  // On unload: best effort, nobody waits for it.
  saveOnUnload(): void {
    if (!this.vaultRoot.value) return;
    this.captureView();
    backend.call('SaveWorkspace', this.record()).catch(() => {});
  }

  // ---- transitions ------------------------------------------------------------------

  async transition(kind: TransitionKind, action: () => Promise<void>): Promise<boolean> {
    const r = await this.gate.run(async () => {
      const s = this.session;
      s?.lock();
      let ok = s ? await s.flush() : true;
      if (ok) {
        try {
          await this.saveWorkspace();
        } catch {
          ok = false;
        }
      }
      if (!ok) {
        s?.unlock();
        this.ui.notify.error(t(CANCEL_KEY[kind]));
        return false;
      }
      try {
        await action();
      } catch (e) {
        s?.unlock();
        this.ui.notify.error(t(FAIL_KEY[kind], { error: errorText(e) }));
        return false;
      }
      s?.unlock();
      return true;
    });
    return r.ran ? r.value : false;
  }

  async openMap(path: string, nodeUID?: string): Promise<void> {
    if (!path) return;
    if (path === this.active.value) {
      if (nodeUID) await this.goToNode(path, nodeUID, this.doc.value?.state !== 'ready');
      return;
    }
    const ok = await this.transition('switch', async () => {
      if (!this.tabs.value.includes(path)) this.tabs.value = [...this.tabs.value, path];
      this.active.value = path;
      void this.loadActive();
      await this.saveAfterChange();
    });
    if (ok && nodeUID) await this.goToNode(path, nodeUID, true);
  }

  private async goToNode(path: string, uid: string, loaded: boolean): Promise<void> {
    await this.editorSettled();
    if (this.active.value !== path) return;
    if (loaded) await new Promise((r) => setTimeout(r, this.ui.gotoDelayMs ?? 300));
    if (this.active.value !== path) return;
    this.activeSurface()?.goToNode(uid);
  }

  async closeTab(path: string): Promise<boolean> {
    const idx = this.tabs.value.indexOf(path);
    if (idx < 0) return false;
    const remove = () => {
      const tabs = this.tabs.value.filter((p) => p !== path);
      this.tabs.value = tabs;
      this.rekeyTabs((p) => (p === path ? null : p));
      return tabs;
    };
    if (path !== this.active.value) {
      // Leaves the shown map alone: no flush needed, but still one action at a time.
      const r = await this.gate.run(async () => {
        remove();
        await this.saveAfterChange();
      });
      return r.ran;
    }
    return this.transition('close', async () => {
      const tabs = remove();
      this.active.value = tabs[idx] ?? tabs[tabs.length - 1] ?? '';
      void this.loadActive();
      await this.saveAfterChange();
    });
  }

  // After a rename or move of a map or folder: tabs, dirty flags and views follow.
  mapRenamed(from: string, to: string): void {
    if (!from || !to || from === to) return;
    const newActive = renamedPath(this.active.value, from, to);
    if (newActive !== null) this.captureView();
    const move = (p: string) => renamedPath(p, from, to) ?? p;
    this.tabs.value = this.tabs.value.map(move);
    this.rekeyTabs(move);
    if (newActive !== null) {
      this.active.value = newActive;
      // The rename may have rewritten links inside the map itself: read it afresh.
      void this.loadActive();
    }
    void this.saveAfterChange();
  }

  mapRemoved(path: string): void {
    const gone = (p: string) => p === path || p.startsWith(path + '/');
    const idx = this.tabs.value.findIndex(gone);
    if (idx < 0) return;
    const wasActive = gone(this.active.value);
    const tabs = this.tabs.value.filter((p) => !gone(p));
    this.tabs.value = tabs;
    this.rekeyTabs((p) => (gone(p) ? null : p));
    if (wasActive) {
      // The map is gone: its editor must not write it back.
      this.session?.dispose();
      this.session = null;
      this.surface.value = null;
      this.active.value = tabs[idx] ?? tabs[tabs.length - 1] ?? '';
      void this.loadActive();
    }
    void this.saveAfterChange();
  }

  setTree(tree: TreeNode | null | undefined, warningKey?: string): void {
    if (isTree(tree)) {
      this.tree.value = tree;
      return;
    }
    if (warningKey) this.ui.notify.warning(t(warningKey));
  }

  // GetTree for the vault open now; an answer for another vault or an older request is
  // dropped, a failure ignored.
  async reloadTree(): Promise<void> {
    const vault = this.vaultRoot.value;
    if (!vault) return;
    const seq = ++this.treeSeq;
    try {
      const tree = await backend.call<TreeNode>('GetTree');
      if (seq !== this.treeSeq || vault !== this.vaultRoot.value) return;
      if (isTree(tree)) this.tree.value = tree;
    } catch {
      // the tree stays as shown; the next change tries again
    }
  }

  async vaultOpened(tree: TreeNode | null): Promise<void> {
    this.session?.dispose();
    this.session = null;
    this.surface.value = null;
    this.external.forget();
    this.treeSeq++;
    this.tree.value = isTree(tree) ? tree : null;
    this.tabs.value = [];
    this.active.value = '';
    this.tabState.value = {};
    try {
      const root = await backend.call<string>('GetVaultRoot');
      this.vaultRoot.value = typeof root === 'string' ? root : '';
    } catch {
      this.vaultRoot.value = '';
    }
    if (this.vaultRoot.value) {
      if (!this.tree.value) await this.reloadTree();
      try {
        this.applyRecord(await backend.call<WorkspaceRecord>('GetWorkspace'));
      } catch {
        // an unreadable record opens the vault with no tabs
      }
      await this.loadSettings(false);
    }
    await this.loadActive();
  }

  // ---- external changes -------------------------------------------------------------

  async activeMapReplaced(): Promise<void> {
    const path = this.active.value;
    if (!path) return;
    // Called from inside a transition's action (history restore) the gate is ours already.
    await this.external.onFileChanged(path, this.gate.busy.value, false);
  }

  mapRestored(path: string): void {
    const active = this.active.value;
    if (!path || !(active === path || active.startsWith(path + '/'))) return;
    if (this.doc.value?.path === active && this.doc.value.state === 'failed') void this.loadActive();
  }

  onFileChanged(path: unknown, insideGate = false): Promise<void> {
    return this.external.onFileChanged(path, insideGate);
  }

  // Waits for the gate and runs `fn` through it (another action may take it first).
  private async throughGate(fn: () => Promise<void>): Promise<void> {
    for (;;) {
      await this.gate.whenIdle();
      const r = await this.gate.run(fn);
      if (r.ran) return;
    }
  }

  // ---- closing the application --------------------------------------------------------

  requestClose(): Promise<void> {
    if (this.closing) return this.closing;
    this.closing = this.throughGate(async () => {
      const s = this.session;
      s?.lock();
      try {
        if (s && !(await s.flush())) throw s.lastError ?? new Error('save failed');
        await this.saveWorkspace();
        await backend.call('ConfirmClose');
      } catch (e) {
        s?.unlock();
        this.ui.notify.error(t('messages.saveBeforeCloseFailed', { error: errorText(e) }));
      }
    }).finally(() => {
      this.closing = null;
    });
    return this.closing;
  }

  // ---- settings ---------------------------------------------------------------------

  private async saveSettings(patch: Partial<AppSettings>): Promise<void> {
    const current = this.settings.value;
    if (!current) {
      // Without a vault there are no settings to write to.
      await backend.call('SaveSettings', patch);
      return;
    }
    const next = { ...current, ...patch };
    await backend.call('SaveSettings', next);
    this.settings.value = next;
  }

  async setLanguage(l: Locale): Promise<void> {
    setLocale(l);
    try {
      await this.saveSettings({ locale: l });
      this.ui.notify.success(t('settings.languageUpdated'));
    } catch (e) {
      this.ui.notify.error(t('settings.saveFailed', { error: errorText(e) }));
    }
  }

  async savePanelWidth(width: number): Promise<void> {
    this.panelWidth.value = width;
    try {
      await this.saveSettings({ panelWidth: Math.min(1200, Math.max(240, Math.round(width))) });
    } catch (e) {
      this.ui.notify.error(t('settings.saveFailed', { error: errorText(e) }));
    }
  }

  // ---- what the panels get ------------------------------------------------------------

  api(): ShellApi {
    return {
      capabilities: this.capabilities,
      vaultRoot: this.vaultRoot,
      tree: this.tree as Ref<TreeNode | null>,
      tabs: this.tabs,
      active: this.active,
      transition: (kind, action) => this.transition(kind, action),
      openMap: (path, uid) => this.openMap(path, uid),
      mapRenamed: (from, to) => this.mapRenamed(from, to),
      mapRemoved: (path) => this.mapRemoved(path),
      setTree: (tree, key) => this.setTree(tree, key),
      reloadTree: () => this.reloadTree(),
      vaultOpened: (tree) => this.vaultOpened(tree),
      activeMapReplaced: () => this.activeMapReplaced(),
      mapRestored: (path) => this.mapRestored(path),
      notify: this.ui.notify,
      errorText,
      usage: (name) => this.ui.usage(name),
      language: () => locale.value,
    };
  }
}

export const workspaceKey: InjectionKey<Workspace> = Symbol('workspace');

export function useWorkspace(): Workspace {
  const w = inject(workspaceKey);
  if (!w) throw new Error('useWorkspace() outside the application');
  return w;
}
