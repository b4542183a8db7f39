// The outline and style panels and the import/export actions, mounted against a canvas
// stand-in that records the commands it receives.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createApp, defineComponent, h, nextTick, ref, type App, type Component } from 'vue';
import { useBackend } from '@/backend';
import { FakeBackend } from '@/backend/fake';
import type { Capabilities, TreeNode } from '@/backend/records';
import type { EditorSurface } from '@/editor/types';
import { setLocale } from '@/i18n';
import OutlinePanel from '@/panels/OutlinePanel.vue';
import StylePanel from '@/panels/StylePanel.vue';
import { editorRegistry, type SkinRegistry } from '@/panels/skins';
import { useImportExport } from '@/io/useImportExport';
import { shellKey, type ShellApi } from '@/shell/api';

// The editor's registry fetches skin packages; here it lists two themes and one package.
vi.mock('@/editor/skins/registry', () => ({
  BUILTIN_SKINS: ['flat-minimal', 'textbook-vintage', 'sticky-paper', 'marker-cartoon'],
  listSkins: async () => [
    { id: 'default', name: 'Default green', base: '', builtin: true, pkg: null },
    { id: 'tavikSlate', name: 'Mist blue-gray', base: '', builtin: true, pkg: null },
    { id: 'sticky-paper', name: 'Sticky Paper', base: '/skins/sticky-paper/', builtin: true, pkg: { manifest: { id: 'sticky-paper' } } },
    { id: 'night-owl', name: 'Night owl', base: '/skins/night-owl/', builtin: false, pkg: { manifest: { id: 'night-owl', dark: true } } },
  ],
}));

interface DataNode {
  data: Record<string, unknown>;
  children: DataNode[];
}

const node = (uid: string, text: string, children: DataNode[] = [], extra: Record<string, unknown> = {}): DataNode => ({
  data: { uid, text, ...extra },
  children,
});

// Just enough of simple-mind-map for the panels: data, node lookup, selection, events.
class FakeCanvas {
  commands: unknown[][] = [];
  opt = { readonly: false };
  theme = 'default';
  private handlers = new Map<string, Set<(...a: unknown[]) => void>>();
  hidden = new Set<string>();
  expandedTo: string[] = [];
  active: ReturnType<FakeCanvas['nodeFor']>[] = [];

  constructor(public root: DataNode) {}

  private find(uid: string, n: DataNode = this.root): DataNode | null {
    if (n.data.uid === uid) return n;
    for (const c of n.children) {
      const hit = this.find(uid, c);
      if (hit) return hit;
    }
    return null;
  }

  nodeFor(uid: string) {
    const d = this.find(uid)!;
    return { uid, isRoot: d === this.root, getData: (k: string) => d.data[k] };
  }

  renderer = {
    findNodeByUid: (uid: string) => (this.hidden.has(uid) || !this.find(uid) ? null : this.nodeFor(uid)),
    expandToNodeUid: (uid: string, done: () => void) => {
      this.expandedTo.push(uid);
      this.hidden.delete(uid);
      done();
    },
    get activeNodeList() {
      return canvasOf(this).active;
    },
  };

  execCommand(...args: unknown[]) {
    this.commands.push(args.map((a) => (a && typeof a === 'object' && 'uid' in a && 'getData' in a ? `node:${(a as { uid: string }).uid}` : Array.isArray(a) ? a.map((x) => (x && typeof x === 'object' && 'uid' in x ? `node:${(x as { uid: string }).uid}` : x)) : a)));
  }
  getData() {
    return JSON.parse(JSON.stringify(this.root));
  }
  getTheme() {
    return this.theme;
  }
  setTheme(id: string) {
    this.theme = id;
    this.emit('view_theme_change');
  }
  on(ev: string, fn: (...a: unknown[]) => void) {
    if (!this.handlers.has(ev)) this.handlers.set(ev, new Set());
    this.handlers.get(ev)!.add(fn);
  }
  off(ev: string, fn: (...a: unknown[]) => void) {
    this.handlers.get(ev)?.delete(fn);
  }
  emit(ev: string, ...args: unknown[]) {
    for (const fn of this.handlers.get(ev) ?? []) fn(...args);
  }
  select(uid: string | null) {
    this.active = uid ? [this.nodeFor(uid)] : [];
    this.emit('node_active', this.active[0] ?? null, this.active);
  }
}
const owners = new WeakMap<object, FakeCanvas>();
function canvasOf(renderer: object): FakeCanvas {
  return owners.get(renderer)!;
}
function makeCanvas(root: DataNode): FakeCanvas {
  const c = new FakeCanvas(root);
  owners.set(c.renderer, c);
  return c;
}

function surfaceOf(inst: unknown, serialized = '{}'): EditorSurface {
  return {
    load: async () => {},
    serialize: () => serialized,
    getView: () => null,
    setLocked: () => {},
    exec: () => {},
    goToNode: () => {},
    onChange: () => () => {},
    instance: () => inst,
  };
}

interface TestShell extends ShellApi {
  notes: string[];
  events: string[];
}

function testShell(init: { root?: string; active?: string; tree?: TreeNode | null; caps?: Partial<Capabilities> } = {}): TestShell {
  const notes: string[] = [];
  const events: string[] = [];
  const caps = {
    localFileDialogs: false, vaultSwitching: false, sharePackages: true, skinInstall: false, webSearch: false,
    customAIEndpoint: false, desktopWindow: false, serverBacked: true, meeting: false, guest: false, ...init.caps,
  };
  const shell: TestShell = {
    notes,
    events,
    capabilities: ref(caps),
    vaultRoot: ref(init.root ?? '/vault'),
    tree: ref(init.tree ?? null),
    tabs: ref([]),
    active: ref(init.active ?? ''),
    async transition(kind, action) {
      events.push(`transition:${kind}`);
      try {
        await action();
        return true;
      } catch (e) {
        notes.push(`error:Import failed: ${shell.errorText(e)}`);
        return false;
      }
    },
    async openMap(path) {
      events.push(`open:${path}`);
    },
    mapRenamed() {},
    mapRemoved() {},
    setTree(tree, key) {
      events.push(tree ? 'setTree' : `setTree:null:${key}`);
      if (tree) shell.tree.value = tree;
    },
    async reloadTree() {
      events.push('reloadTree');
    },
    async vaultOpened() {},
    async activeMapReplaced() {},
    mapRestored() {},
    notify: {
      success: (t) => notes.push(`success:${t}`),
      info: (t) => notes.push(`info:${t}`),
      warning: (t) => notes.push(`warning:${t}`),
      error: (t) => notes.push(`error:${t}`),
    },
    errorText: (e) => (e instanceof Error ? e.message : String(e)),
    usage() {},
    language: () => 'en-US',
  };
  return shell;
}

let fake: FakeBackend;
let app: App | null = null;

function mount(component: Component, props: Record<string, unknown>, shell: ShellApi) {
  const host = document.createElement('div');
  document.body.appendChild(host);
  app = createApp(defineComponent({ render: () => h(component, props) }));
  app.provide(shellKey, shell);
  app.mount(host);
}

async function settle() {
  for (let i = 0; i < 5; i++) {
    await nextTick();
    await new Promise((r) => setTimeout(r, 0));
  }
}

const $ = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel);
const $$ = <T extends Element = HTMLElement>(sel: string) => [...document.querySelectorAll<T>(sel)];
const row = (uid: string) => $(`[data-testid="outline-row"][data-uid="${uid}"]`)!;
const click = (el: Element | null) => (el as HTMLElement).click();

beforeEach(() => {
  setLocale('en-US');
  fake = new FakeBackend();
  useBackend(fake);
});
afterEach(() => {
  app?.unmount();
  app = null;
  document.body.innerHTML = '';
  setLocale('en-US');
});

describe('outline panel', () => {
  const map = () =>
    node('r', '<p>Trip &amp; plans</p>', [
      node('a', 'Packing', [node('a1', '<p>Boots<br>and socks</p>', [], { richText: true })]),
      node('b', 'Route'),
    ], { richText: true });

  it('lists the nodes as plain text, folds branches and unfolds the way to the selected node', async () => {
    const c = makeCanvas(map());
    mount(OutlinePanel, { surface: surfaceOf(c) }, testShell());
    await settle();
    expect($$('[data-testid="outline-row"]').map((r) => [r.dataset.uid, r.dataset.depth, r.querySelector('[data-testid="outline-text"]')!.textContent!.trim()])).toEqual([
      ['r', '0', 'Trip & plans'],
      ['a', '1', 'Packing'],
      ['a1', '2', 'Boots and socks'],
      ['b', '1', 'Route'],
    ]);
    click(row('a').querySelector('[data-testid="outline-toggle"]'));
    await settle();
    expect(row('a').getAttribute('aria-expanded')).toBe('false');
    expect(row('a').querySelector('[data-testid="outline-toggle"]')!.getAttribute('aria-label')).toBe('Expand node');
    expect($$('[data-testid="outline-row"]').map((r) => r.dataset.uid)).toEqual(['r', 'a', 'b']);
    c.select('a1');
    await settle();
    expect($$('[data-testid="outline-row"]').map((r) => r.dataset.uid)).toEqual(['r', 'a', 'a1', 'b']);
    expect(row('a1').getAttribute('aria-selected')).toBe('true');
  });

  it('rebuilds on every data change', async () => {
    const c = makeCanvas(map());
    mount(OutlinePanel, { surface: surfaceOf(c) }, testShell());
    await settle();
    c.root.children[1].data.text = 'Route home';
    c.root.children.push(node('z', 'Budget'));
    c.emit('data_change');
    await settle();
    expect($$('[data-testid="outline-text"]').map((e) => e.textContent!.trim())).toEqual(['Trip & plans', 'Packing', 'Boots and socks', 'Route home', 'Budget']);
  });

  it.each([
    ['a rich-text node: escaped inside a paragraph', 'a1', 'a<b & c', ['SET_NODE_TEXT', 'node:a1', '<p>a&lt;b &amp; c</p>', true]],
    ['a plain node: as typed', 'b', 'a<b & c', ['SET_NODE_TEXT', 'node:b', 'a<b & c', false]],
  ])('renames %s', async (_, uid, typed, command) => {
    const c = makeCanvas(map());
    mount(OutlinePanel, { surface: surfaceOf(c) }, testShell());
    await settle();
    click(row(uid).querySelector('[data-testid="outline-rename"]'));
    await settle();
    const input = row(uid).querySelector<HTMLInputElement>('input')!;
    input.value = typed;
    input.dispatchEvent(new Event('input'));
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await settle();
    expect(c.commands).toEqual([command]);
  });

  it('adds children and siblings named in the interface language, and deletes through the canvas', async () => {
    const c = makeCanvas(map());
    setLocale('zh-CN');
    mount(OutlinePanel, { surface: surfaceOf(c) }, testShell());
    await settle();
    click(row('a').querySelector('[data-testid="outline-add-child"]'));
    click(row('b').querySelector('[data-testid="outline-add-sibling"]'));
    click(row('a1').querySelector('[data-testid="outline-delete"]'));
    await settle();
    expect(c.commands).toEqual([
      ['INSERT_CHILD_NODE', false, ['node:a'], { text: '新节点' }],
      ['INSERT_NODE', false, ['node:b'], { text: '新节点' }],
      ['REMOVE_NODE', ['node:a1']],
    ]);
  });

  it('offers no sibling or delete on the root, and locates nodes on the canvas', async () => {
    const c = makeCanvas(map());
    mount(OutlinePanel, { surface: surfaceOf(c) }, testShell());
    await settle();
    expect(row('r').querySelector('[data-testid="outline-add-sibling"]')).toBeNull();
    expect(row('r').querySelector('[data-testid="outline-delete"]')).toBeNull();
    click(row('b').querySelector('[data-testid="outline-text"]'));
    expect(c.commands).toEqual([['GO_TARGET_NODE', 'b']]);
  });

  it('unfolds a branch folded on the canvas before editing inside it, and edits nothing while locked', async () => {
    const c = makeCanvas(map());
    c.hidden.add('a1');
    mount(OutlinePanel, { surface: surfaceOf(c) }, testShell());
    await settle();
    click(row('a1').querySelector('[data-testid="outline-add-child"]'));
    await settle();
    expect(c.expandedTo).toEqual(['a1']);
    expect(c.commands).toEqual([['INSERT_CHILD_NODE', false, ['node:a1'], { text: 'New node' }]]);
    c.opt.readonly = true;
    click(row('a').querySelector('[data-testid="outline-delete"]'));
    await settle();
    expect(c.commands).toHaveLength(1);
  });
});

describe('style panel', () => {
  const settings = { version: 1, theme: { template: 'default', config: { x: 1 } }, layout: 'mindMap', locale: '', panelWidth: 380, shortcuts: {}, maxNodeCacheCount: 1000 };

  function registry(overrides: Partial<SkinRegistry> = {}) {
    const applied: string[] = [];
    const r: SkinRegistry = {
      list: async () => ({ skins: [{ id: 'default', name: 'Default green', dark: false }, { id: 'night', name: 'Night', dark: true }], error: null }),
      apply: async (s, id) => {
        applied.push(id);
        (s.instance!() as FakeCanvas).setTheme(id);
      },
      ...overrides,
    };
    return { r, applied };
  }

  function mountStyle(props: Record<string, unknown>, shell = testShell()) {
    const updates: unknown[] = [];
    mount(StylePanel, { ...props, 'onUpdate:settings': (s: unknown) => updates.push(s) }, shell);
    return { shell, updates };
  }

  it('marks dark skins and stores the chosen one as the default after applying it', async () => {
    const c = makeCanvas(node('r', 'Root'));
    const { r, applied } = registry();
    const saved: unknown[] = [];
    fake.bindings.set('SaveSettings', (s: unknown) => void saved.push(s));
    const { updates } = mountStyle({ surface: surfaceOf(c), settings, registry: r });
    await settle();
    const night = $('[data-skin="night"]')!;
    expect(night.textContent).toContain('Dark');
    click(night);
    await settle();
    expect(applied).toEqual(['night']);
    const want = { ...settings, theme: { template: 'night', config: {} } };
    expect(saved).toEqual([want]);
    expect(updates).toEqual([want]);
    expect(night.getAttribute('aria-pressed')).toBe('true');
  });

  it('applies the skin without storing a default when no settings are loaded', async () => {
    const c = makeCanvas(node('r', 'Root'));
    const { r, applied } = registry();
    mountStyle({ surface: surfaceOf(c), settings: null, registry: r });
    await settle();
    click($('[data-skin="night"]'));
    await settle();
    expect(applied).toEqual(['night']);
    expect(fake.callsOf('SaveSettings')).toEqual([]);
  });

  it.each([
    ['applying fails', { apply: async () => Promise.reject(new Error('skin night is broken')) }, false, 'error:Failed to apply the skin: skin night is broken'],
    ['storing the default fails', {}, true, 'error:Failed to save the default theme: disk full'],
    ['the installed skins cannot be listed', { list: async () => ({ skins: [{ id: 'default', name: 'Default green', dark: false }], error: new Error('no folder') }) }, false, 'warning:Failed to list skins; only built-in skins are shown: no folder'],
  ])('reports when %s', async (_, overrides, saveFails, note) => {
    const c = makeCanvas(node('r', 'Root'));
    const { r } = registry(overrides);
    fake.bindings.set('SaveSettings', () => {
      if (saveFails) throw new Error('disk full');
    });
    const { shell } = mountStyle({ surface: surfaceOf(c), settings, registry: r });
    await settle();
    click($('[data-skin="night"]') ?? $('[data-skin="default"]'));
    await settle();
    expect(shell.notes).toContain(note);
    if (note.includes('apply')) expect(fake.callsOf('SaveSettings')).toEqual([]);
  });

  it('asks for a node first, then shows the defaults for a node without styles and sets the line dash pattern', async () => {
    const c = makeCanvas(node('r', 'Root', [node('a', 'A'), node('b', 'B', [], { shape: 'diamond', lineDasharray: '6,4' })]));
    mountStyle({ surface: surfaceOf(c), settings, registry: registry().r });
    await settle();
    expect($('[data-testid="style-select-node"]')!.textContent).toBe('Select a node to adjust its style');
    c.select('a');
    await settle();
    expect($('[data-testid="style-shape"]')!.textContent).toContain('Rounded rectangle');
    expect($<HTMLInputElement>('[data-testid="style-line-solid"] input')!.checked).toBe(true);
    $<HTMLInputElement>('[data-testid="style-line-dashed"] input')!.click();
    await settle();
    expect(c.commands).toEqual([['SET_NODE_STYLE', 'node:a', 'lineDasharray', '6,4']]);
    c.select('b');
    await settle();
    expect($('[data-testid="style-shape"]')!.textContent).toContain('Diamond');
    expect($<HTMLInputElement>('[data-testid="style-line-dashed"] input')!.checked).toBe(true);
    $<HTMLInputElement>('[data-testid="style-line-solid"] input')!.click();
    await settle();
    expect(c.commands[1]).toEqual(['SET_NODE_STYLE', 'node:b', 'lineDasharray', 'none']);
  });
});

describe('import and export actions', () => {
  let io: ReturnType<typeof useImportExport>;
  function mountActions(shell: ShellApi, surface: EditorSurface | null = null) {
    mount(
      defineComponent({
        setup() {
          io = useImportExport(() => surface);
          return () => h('div');
        },
      }),
      {},
      shell,
    );
  }

  it('asks for a space first when none is open', async () => {
    const shell = testShell({ root: '' });
    mountActions(shell);
    expect(await io.importNewMap(new File(['# x'], 'x.md'))).toBeNull();
    expect(await io.openSharePackage(new File(['x'], 'x.tavipack'))).toBeNull();
    expect(shell.notes).toEqual(['warning:Open a space first', 'warning:Open a space first']);
    expect(shell.events).toEqual([]);
  });

  it('imports through the gate, shows the new tree, then opens the map', async () => {
    const shell = testShell({ tree: { name: 'v', path: '', isDir: true, children: [{ name: 'notes.tavi', path: 'notes.tavi', isDir: false }] } });
    const newTree: TreeNode = { name: 'v', path: '', isDir: true, children: [] };
    fake.bindings.set('ImportMap', (path: string) => ({ tree: newTree, path }));
    mountActions(shell);
    expect(await io.importNewMap(new File(['# Notes\n\n- a\n'], 'notes.md'))).toBe('notes-1.tavi');
    expect(fake.callsOf('ImportMap')[0][0]).toBe('notes-1.tavi');
    expect(shell.events).toEqual(['transition:import', 'setTree', 'open:notes-1.tavi']);
    expect(shell.notes).toEqual(['success:Imported as notes-1.tavi']);
  });

  it('reports a failed import in the interface language and opens nothing', async () => {
    setLocale('zh-CN');
    const shell = testShell();
    mountActions(shell);
    expect(await io.importNewMap(new File(['{"x":1}'], 'x.json'))).toBeNull();
    expect(shell.notes).toEqual(['error:Import failed: 文件中没有可识别的节点数据']);
    expect(shell.events).toEqual(['transition:import']);
    expect(fake.callsOf('ImportMap')).toEqual([]);
  });

  it('imports a share package from bytes, reloads the tree and opens the map', async () => {
    const shell = testShell();
    fake.bindings.set('ImportPackBytes', () => 'Plan-1.tavi');
    mountActions(shell);
    const file = new File(['PK'], 'Plan.tavipack');
    Object.defineProperty(file, 'arrayBuffer', { value: async () => new TextEncoder().encode('PK').buffer });
    expect(await io.openSharePackage(file)).toBe('Plan-1.tavi');
    expect(fake.callsOf('ImportPackBytes')).toEqual([['UEs=']]);
    expect(shell.notes).toEqual(['success:Imported Plan-1.tavi']);
    expect(shell.events).toEqual(['reloadTree', 'open:Plan-1.tavi']);
  });

  it('ends silently when the native dialog is cancelled', async () => {
    const shell = testShell({ active: 'Plan.tavi', caps: { localFileDialogs: true } });
    fake.bindings.set('ExportPack', () => '');
    fake.bindings.set('ImportPack', () => '');
    mountActions(shell, surfaceOf(null));
    await io.exportSharePackage();
    expect(await io.openSharePackage()).toBeNull();
    expect(shell.notes).toEqual([]);
    fake.bindings.set('ExportPack', () => '/home/me/Plan.tavipack');
    await io.exportSharePackage();
    expect(shell.notes).toEqual(['success:Share package exported']);
  });

  it('needs an open map to export', async () => {
    const shell = testShell();
    mountActions(shell);
    await io.exportCurrent('json');
    await io.exportSharePackage();
    expect(shell.notes).toEqual(['warning:Open a map first', 'warning:Open a map first']);
    expect(fake.calls).toEqual([]);
  });

  it('shows the reason of a failed export', async () => {
    const shell = testShell({ active: 'Plan.tavi' });
    const inst = { getData: () => ({ data: { text: 'r', image: 'file:///x.png' }, children: [] }), doExport: { png: async () => '', svg: async () => '' } };
    mountActions(shell, surfaceOf(inst));
    await io.exportCurrent('png');
    expect(shell.notes).toEqual(['error:Export failed: An image address in this map is not valid']);
  });
});

describe('the editor skin registry as the style panel sees it', () => {
  it('names the two themes in the interface language, marks dark packages and reports a failed listing', async () => {
    setLocale('zh-CN');
    fake.bindings.set('ListUserSkins', () => {
      throw new Error('cannot read the skins folder');
    });
    const { skins, error } = await editorRegistry.list();
    expect(skins).toEqual([
      { id: 'default', name: '默认绿', dark: false },
      { id: 'tavikSlate', name: '雾霾蓝灰', dark: false },
      // the page's own skins in the interface language, installed ones by their package
      { id: 'sticky-paper', name: '便利贴', dark: false },
      { id: 'night-owl', name: 'Night owl', dark: true },
    ]);
    expect((error as Error).message).toBe('cannot read the skins folder');
    fake.bindings.set('ListUserSkins', () => []);
    expect((await editorRegistry.list()).error).toBeNull();
  });

  it('applies through the editor surface', async () => {
    const applied: string[] = [];
    const s = { ...surfaceOf(null), setSkin: async (id: string) => void applied.push(id) };
    await editorRegistry.apply(s, 'night-owl');
    expect(applied).toEqual(['night-owl']);
    await expect(editorRegistry.apply(surfaceOf(null), 'x')).rejects.toThrow();
  });
});
