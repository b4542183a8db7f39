import { describe, expect, it, vi } from 'vitest';
import { loadSkinPackage, safePath, validateCSS, type SkinFiles } from '@/editor/skins/validate';
import { rewriteCSS } from '@/editor/skins/registry';

function files(map: Record<string, string>): SkinFiles {
  return {
    text: async (p) => (p in map ? map[p] : null),
    exists: async (p) => p in map,
  };
}

const good = {
  'skin.json': JSON.stringify({ id: 'paper', name: 'Paper', version: '1.2.3-beta.1+build.5' }),
  'theme.json': '{}',
  'preview.png': 'x',
};

describe('skin packages checked by the page', () => {
  it('accepts the smallest package and a null render.json', async () => {
    expect((await loadSkinPackage(files(good), 'paper')).problems).toEqual([]);
    expect((await loadSkinPackage(files({ ...good, 'render.json': 'null' }), 'paper')).problems).toEqual([]);
  });

  it('collects every problem, not only the first', async () => {
    const { pkg, problems } = await loadSkinPackage(
      files({
        'skin.json': JSON.stringify({ id: 'Bad', name: '', version: '1.2', tags: { border: '#fff', color: 'red' } }),
        'theme.json': JSON.stringify({ lineStyle: 'wavy', root: { shape: 'star' } }),
        'render.json': JSON.stringify({ engine: 'rough', rough: { roughness: '1' }, filters: { blur: {} } }),
        'style.css': 'body{}',
      }),
      'bad',
    );
    expect(pkg).toBeNull();
    expect(problems).toEqual(
      expect.arrayContaining([
        'skin.json: id must match ^[a-z0-9-]{3,40}$',
        'skin.json: version must be semver-shaped',
        'skin.json: name is required',
        'skin.json: tags.border is not a known field',
        'skin.json: tags.color must be a hex or rgb/hsl color',
        'theme.json: lineStyle must be one of curve, straight, direct',
        'theme.json: root.shape is not a supported shape',
        'preview.png: required file is missing or unreadable',
        'style.css: selector "body" must start with .smm- or be @font-face',
        'render.json: rough.roughness must be a number',
        'render.json: filters.blur is not a known filter',
      ]),
    );
  });

  it('a built-in package must carry its folder name as id', async () => {
    expect((await loadSkinPackage(files(good), 'other')).problems).toEqual(['skin.json: id "paper" does not match its folder "other"']);
  });

  it.each([
    ['{}', ['render.json: engine must be one of rough, filter, none']],
    ['[]', ['render.json: content must be a JSON object']],
  ])('render.json %s', async (render, expected) => {
    expect((await loadSkinPackage(files({ ...good, 'render.json': render }), 'paper')).problems).toEqual(expected);
  });

  it('a listed font file must exist', async () => {
    const manifest = JSON.stringify({ id: 'paper', name: 'P', version: '1.0.0', fonts: [{ family: 'F', file: 'fonts/F.WOFF2', license: 'OFL' }] });
    expect((await loadSkinPackage(files({ ...good, 'skin.json': manifest }), 'paper')).problems).toEqual([
      'skin.json: fonts[0].file "fonts/F.WOFF2" is missing',
    ]);
    expect((await loadSkinPackage(files({ ...good, 'skin.json': manifest, 'fonts/F.WOFF2': 'x' }), 'paper')).problems).toEqual([]);
  });

  it.each([
    ['fonts/a.woff2', true],
    ['../x.woff2', false],
    ['fonts//x.woff2', false],
    ['.fonts/x.woff2', false],
    ['a\\b', false],
    ['/a', false],
    ['a/./b', false],
    ['a/', false],
  ])('safe path %s: %s', (p, ok) => {
    expect(safePath(p)).toBe(ok);
  });

  it.each([
    ['.smm-node{color:red}', []],
    ['.smm-node{color:red}}', ['style.css: rules must contain one non-nested block']],
    ['@media print { .smm-node { color: red } }', ['style.css: rules must contain one non-nested block']],
    ['/* https://x */ .smm-node{}', ['style.css: forbidden token "https://"']],
    [".smm-a{background:url( 'img/a.png' )}", []],
    ['.smm-a{background:url(data:image/png;base64,AA==)}', []],
    ['.smm-a{background:url(/a.png)}', ['style.css: url() path "/a.png" must be package-relative or data URI']],
    ['@font-face{font-family:x}', []],
  ])('css %s', (css, expected) => {
    expect(validateCSS(css)).toEqual(expected);
  });

  it('points relative url() into the package', () => {
    expect(rewriteCSS(".smm-a{background:url( 'img/a.png' )} .smm-b{background:url(data:x)}", '/skins/paper/')).toBe(
      '.smm-a{background:url("/skins/paper/img/a.png")} .smm-b{background:url(data:x)}',
    );
  });
});

describe('fonts of the library base theme', () => {
  it('replaces every named face with the page stack, leaving other values alone', async () => {
    const { linuxFonts } = await import('@/editor/library');
    const { UI_FONT } = await import('@/shell/theme');
    const base: Record<string, unknown> = {
      associativeLineTextFontFamily: 'Windows Face',
      lineColor: '#549688',
      root: { fontFamily: 'Windows Face', fontSize: 16 },
      node: { fontFamily: 'Windows Face', color: '#222' },
      generalization: { color: '#565656' },
    };
    linuxFonts(base);
    expect(base).toEqual({
      associativeLineTextFontFamily: UI_FONT,
      lineColor: '#549688',
      root: { fontFamily: UI_FONT, fontSize: 16 },
      node: { fontFamily: UI_FONT, color: '#222' },
      generalization: { color: '#565656' },
    });
    expect(UI_FONT.startsWith('"Noto Sans"')).toBe(true);
    // Loading the canvas library in the DOM emulation takes a while on a busy machine.
  }, 30000);
});

describe('the canvas names its skin once it is drawn in it', () => {
  // A canvas whose redraws end only when the test says so, as the library's do (a timer
  // after the previous frame). Like the library, a theme change and a full redraw drop the
  // selection.
  function fakeCanvas() {
    const handlers = new Set<() => void>();
    type Node = { uid: string; getData(k: string): unknown };
    const nodes: Node[] = ['root', 'a', 'b'].map((uid) => ({ uid, getData: (k: string) => (k === 'uid' ? uid : undefined) }));
    const c = {
      el: document.createElement('div'),
      renderer: {
        reRender: false,
        activeNodeList: [] as Node[],
        findNodeByUid: (uid: string) => nodes.find((n) => n.uid === uid),
        addNodeToActiveList: (n: Node) => {
          if (!c.renderer.activeNodeList.includes(n)) c.renderer.activeNodeList.push(n);
        },
        emitNodeActiveEvent: () => {},
      },
      theme: 'default',
      themeSets: 0,
      getTheme: () => c.theme,
      setTheme: (t: string) => {
        c.themeSets++;
        c.renderer.activeNodeList = [];
        c.theme = t;
      },
      reRender: () => (c.renderer.reRender = true),
      on: (_: string, fn: () => void) => handlers.add(fn),
      off: (_: string, fn: () => void) => handlers.delete(fn),
      removeAppendCss: () => {},
      select: (uid: string) => (c.renderer.activeNodeList = [nodes.find((n) => n.uid === uid)!]),
      selected: () => c.renderer.activeNodeList.map((n) => n.uid),
      endRender: () => {
        if (c.renderer.reRender) c.renderer.activeNodeList = [];
        c.renderer.reRender = false;
        for (const fn of [...handlers]) fn();
      },
    };
    return c;
  }

  it('marks the skin after the redraw it asked for, and only the latest one', async () => {
    vi.resetModules();
    vi.doMock('@/editor/skins/registry', () => ({
      listSkins: async () => [
        { id: 'default', name: 'Default', base: '', builtin: true, pkg: null },
        { id: 'tavikSlate', name: 'Slate', base: '', builtin: true, pkg: null },
      ],
      rewriteCSS: (css: string) => css,
      skinURL: (base: string, p: string) => base + p,
    }));
    vi.doMock('@/editor/render/engine', () => ({
      applyEngine: (canvas: { reRender(): void }, _r: unknown, _h: unknown, relayout: boolean) => {
        if (relayout) canvas.reRender();
        return () => {};
      },
    }));
    const { SkinSession } = await import('@/editor/skins/apply');
    const c = fakeCanvas();
    const session = new SkinSession(c, { notify: () => {} });

    await session.apply('tavikSlate');
    // The theme changed, so every node is drawn again: not applied until that ends.
    expect(c.el.dataset.skinApplied).toBeUndefined();
    c.endRender();
    expect(c.el.dataset.skinApplied).toBe('tavikSlate');

    // A second skin while the first one's redraw is pending: only the second is named.
    await session.apply('default');
    expect(c.el.dataset.skinApplied).toBeUndefined();
    await session.apply('tavikSlate');
    c.endRender();
    expect(c.el.dataset.skinApplied).toBe('tavikSlate');

    // Nothing to redraw (the theme stays): named at once, and the theme is not set again,
    // which would drop the selection.
    c.select('a');
    const sets = c.themeSets;
    await session.apply('tavikSlate');
    expect(c.el.dataset.skinApplied).toBe('tavikSlate');
    expect(c.themeSets).toBe(sets);
    expect(c.selected()).toEqual(['a']);

    // A node selected while the skin loads is selected again after the full redraw.
    c.select('b');
    await session.apply('default');
    c.endRender();
    expect(c.el.dataset.skinApplied).toBe('default');
    expect(c.selected()).toEqual(['b']);
    vi.doUnmock('@/editor/skins/registry');
    vi.doUnmock('@/editor/render/engine');
    // Importing the canvas library takes seconds on a loaded machine.
  }, 60000);
});
