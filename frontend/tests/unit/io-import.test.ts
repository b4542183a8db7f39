import JSZip from 'jszip';
import { describe, expect, it, vi } from 'vitest';
import type { TreeNode } from '@/backend/records';
import { sanitizeRichText } from '@/editor/sanitize';
import {
  freeMapPath,
  importFile,
  importKind,
  mapPaths,
  mapText,
  parseJSONImport,
  prepareTree,
  storeInlineImages,
  wantedName,
  type ImportDeps,
  type MapNode,
} from '@/io/importMap';
import { parseMarkdown, parseXMind, toXMind } from '@/io/library';

// A 1×1 PNG.
const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

function codeOf(p: Promise<unknown>): Promise<string | undefined> {
  return p.then(
    () => undefined,
    (e: { code?: string }) => e.code ?? 'no code',
  );
}

function tree(...paths: string[]): TreeNode {
  const root: TreeNode = { name: 'vault', path: '', isDir: true, children: [] };
  for (const p of paths) {
    let dir = root;
    const parts = p.split('/');
    parts.forEach((part, i) => {
      const path = parts.slice(0, i + 1).join('/');
      if (i === parts.length - 1) {
        dir.children!.push({ name: part, path, isDir: false });
        return;
      }
      let next = dir.children!.find((c) => c.path === path);
      if (!next) {
        next = { name: part, path, isDir: true, children: [] };
        dir.children!.push(next);
      }
      dir = next;
    });
  }
  return root;
}

describe('file kind and wanted name', () => {
  it.each([
    ['notes.md', 'md', 'notes'],
    ['Plan.XMIND', 'xmind', 'Plan'],
    ['data.Json', 'json', 'data'],
    ['map.TAVI', 'json', 'map'],
    ['archive.tar.json', 'json', 'archive.tar'],
    ['notes.txt', null, 'notes'],
    ['README', null, 'README'],
    ['notes.md.zip', null, 'notes.md'],
  ])('%s → %s, %s', (file, kind, name) => {
    expect(importKind(file)).toBe(kind);
    expect(wantedName(file)).toBe(name);
  });
});

describe('JSON and .tavi files', () => {
  it('takes the root of a map document and keeps its layout and theme', () => {
    const p = parseJSONImport(
      JSON.stringify({ version: 1, root: { data: { text: 'A' }, children: [] }, layout: 'mindMap', theme: { template: 'tavikSlate', config: { x: 1 } } }),
    );
    expect(p.root.data.text).toBe('A');
    expect(p.layout).toBe('mindMap');
    expect(p.theme).toEqual({ template: 'tavikSlate', config: { x: 1 } });
  });

  it('uses the whole object as the tree when it has no root', () => {
    const p = parseJSONImport(JSON.stringify({ data: { text: 'top' }, children: [{ data: { text: 'kid' } }] }));
    expect(p.root.data.text).toBe('top');
    expect(p.root.children).toHaveLength(1);
    expect(p.layout).toBeUndefined();
    expect(p.theme).toBeUndefined();
  });

  it.each([
    ['not JSON', '{nope'],
    ['an array', '[{"data":{}}]'],
    ['a root without data', '{"root":{"children":[]},"data":{"text":"ignored"}}'],
    ['data that is not an object', '{"root":{"data":"x"}}'],
    ['an object without data', '{"text":"x"}'],
    ['a string', '"x"'],
  ])('refuses %s with IMPORT_NO_DATA', async (_, text) => {
    expect(() => parseJSONImport(text)).toThrow('File contains no recognizable node data');
    await expect(codeOf(Promise.resolve().then(() => parseJSONImport(text)))).resolves.toBe('IMPORT_NO_DATA');
  });

  it('writes the map text with two-space indentation and the defaults', () => {
    const text = mapText({ root: { data: { text: 'A' }, children: [] } });
    expect(text).toBe(
      [
        '{',
        '  "version": 1,',
        '  "root": {',
        '    "data": {',
        '      "text": "A"',
        '    },',
        '    "children": []',
        '  },',
        '  "layout": "logicalStructure",',
        '  "theme": {',
        '    "template": "default",',
        '    "config": {}',
        '  }',
        '}',
      ].join('\n'),
    );
    const kept = JSON.parse(mapText({ root: { data: {} }, layout: 'mindMap', theme: { template: 'x', config: {} } }));
    expect(Object.keys(kept)).toEqual(['version', 'root', 'layout', 'theme']);
    expect(kept.layout).toBe('mindMap');
    expect(kept.theme.template).toBe('x');
  });
});

describe('preparing the tree', () => {
  it('sanitises rich text, also of summaries, leaves plain text alone and fills missing UIDs', () => {
    const root: MapNode = {
      data: { text: '<p>ok<script>alert(1)</script></p>', richText: true, uid: 'keep-me', generalization: [{ text: '<img src=x onerror=alert(1)>sum', richText: true }] },
      children: [{ data: { text: '<b>plain, not rich</b>' }, children: [] }],
    };
    let n = 0;
    prepareTree(root, sanitizeRichText, () => `uid-${++n}`);
    expect(root.data.text).toBe('<p>ok</p>');
    expect((root.data.generalization as { text: string }[])[0].text).toBe('sum');
    expect(root.data.uid).toBe('keep-me');
    expect(root.children![0].data.text).toBe('<b>plain, not rich</b>');
    expect(root.children![0].data.uid).toBe('uid-1');
  });
});

describe('inline pictures', () => {
  const saved = (path: unknown = 'assets/0123456789abcdef.png') => vi.fn(async () => ({ path, kind: 'image', name: 'imported.png' }));

  it.each([
    ['a good PNG', PNG, 'imported.png'],
    ['an upper-case JPEG type', 'data:image/JPEG;base64,/9j/4AAQ', 'imported.jpeg'],
    ['a WEBP', 'data:image/webp;base64,UklGRg==', 'imported.webp'],
  ])('stores %s and refers to it by path', async (_, url, name) => {
    const save = saved();
    const root: MapNode = { data: { text: 'r' }, children: [{ data: { text: 'c', image: url } }] };
    await storeInlineImages(root, save);
    expect(save).toHaveBeenCalledWith(name, url);
    expect(root.children![0].data.image).toBe('assets/0123456789abcdef.png');
  });

  it.each([
    ['bad base64', 'data:image/png;base64,iVBOR*w0K'],
    ['base64 of the wrong length', 'data:image/png;base64,iVBORw0'],
    ['an empty payload', 'data:image/png;base64,'],
    ['an SVG picture', 'data:image/svg+xml;base64,PHN2Zz48L3N2Zz4='],
    ['a picture that is not base64', 'data:image/png,rawbytes'],
    ['a data address of another type', 'data:text/html;base64,PGI+eDwvYj4='],
  ])('refuses %s before storing anything', async (_, url) => {
    const save = saved();
    const root: MapNode = { data: { text: 'r', image: PNG }, children: [{ data: { text: 'c', image: url } }] };
    await expect(codeOf(storeInlineImages(root, save))).resolves.toBe('IMPORT_IMAGE');
    expect(save).not.toHaveBeenCalled();
  });

  it('stores one picture used by several nodes once, and leaves other addresses alone', async () => {
    const save = saved();
    const root: MapNode = {
      data: { text: 'r', image: PNG },
      children: [
        { data: { text: 'a', image: PNG } },
        { data: { text: 'b', image: 'https://example.com/x.png' } },
        { data: { text: 'c', image: 'assets/aaaa.png' } },
      ],
    };
    expect(await storeInlineImages(root, save)).toBe(1);
    expect(save).toHaveBeenCalledTimes(1);
    expect(root.data.image).toBe('assets/0123456789abcdef.png');
    expect(root.children!.map((c) => c.data.image)).toEqual(['assets/0123456789abcdef.png', 'https://example.com/x.png', 'assets/aaaa.png']);
  });

  it.each([
    ['an empty path', ''],
    ['a path outside assets', 'pictures/x.png'],
    ['a path escaping assets', 'assets/../x.png'],
    ['no path at all', null],
  ])('fails with IMAGE_SAVE_FAILED when SaveAsset answers %s', async (_, path) => {
    const root: MapNode = { data: { text: 'r', image: PNG } };
    await expect(codeOf(storeInlineImages(root, saved(path)))).resolves.toBe('IMAGE_SAVE_FAILED');
  });
});

describe('free map names', () => {
  it.each([
    [[], 'notes.tavi'],
    [['notes.tavi'], 'notes-1.tavi'],
    [['notes.tavi', 'notes-1.tavi', 'notes-3.tavi'], 'notes-2.tavi'],
    [['sub/notes.tavi'], 'notes.tavi'],
    [['Notes.tavi'], 'notes.tavi'],
  ])('taken %j → %s', (taken, want) => {
    expect(freeMapPath('notes', taken)).toBe(want);
  });

  it('lists every map path of the tree, folders included', () => {
    expect(mapPaths(tree('a.tavi', 'sub/b.tavi', 'sub/deeper/c.tavi')).sort()).toEqual(['a.tavi', 'sub/b.tavi', 'sub/deeper/c.tavi']);
    expect(mapPaths(null)).toEqual([]);
  });
});

describe('importing a file', () => {
  function deps(overrides: Partial<ImportDeps> = {}) {
    const imported: { path: string; content: string }[] = [];
    const d: ImportDeps = {
      saveAsset: async () => ({ path: 'assets/feedfacefeedface.png' }),
      importMap: async (path, content) => {
        imported.push({ path, content });
        return { tree: tree(...imported.map((i) => i.path)), path };
      },
      sanitize: sanitizeRichText,
      parseXMind,
      parseMarkdown,
      newUID: () => 'u',
      ...overrides,
    };
    return { d, imported };
  }

  it('imports the same Markdown file twice as notes.tavi and notes-1.tavi', async () => {
    const { d, imported } = deps();
    const file = new File(['# Topic\n\n## First\n\n- one\n- two\n\n## Second\n'], 'notes.md');
    const first = await importFile(file, tree('other.tavi'), d);
    expect(first.path).toBe('notes.tavi');
    const second = await importFile(file, first.tree, d);
    expect(second.path).toBe('notes-1.tavi');
    const doc = JSON.parse(imported[0].content);
    expect(doc.root.data.text).toBe('Topic');
    expect(doc.root.children.map((c: MapNode) => c.data.text)).toEqual(['First', 'Second']);
    expect(doc.root.children[0].children.map((c: MapNode) => c.data.text)).toEqual(['one', 'two']);
    expect(doc.layout).toBe('logicalStructure');
  });

  it('refuses Markdown without headings or lists', async () => {
    const { d, imported } = deps();
    await expect(codeOf(importFile(new File(['just a paragraph'], 'x.md'), null, d))).resolves.toBe('IMPORT_MD');
    expect(imported).toHaveLength(0);
  });

  it('reads back an XMind file written by the library', async () => {
    const { d, imported } = deps();
    const root = { data: { text: 'Центр 中心', uid: 'r' }, children: [{ data: { text: 'A', uid: 'a' }, children: [{ data: { text: 'A1', uid: 'a1' }, children: [] }] }, { data: { text: 'B', uid: 'b' }, children: [] }] };
    const blob = await toXMind(root, 'Plan');
    const file = new File([blob], 'Plan.xmind');
    const res = await importFile(file, null, d);
    expect(res.path).toBe('Plan.tavi');
    const doc = JSON.parse(imported[0].content);
    const texts = (n: MapNode): unknown[] => [n.data.text, ...(n.children ?? []).map(texts)];
    expect(texts(doc.root)).toEqual(['Центр 中心', ['A', ['A1']], ['B']]);
  });

  it('writes XMind files whose manifest lists only files in the archive', async () => {
    const blob = await toXMind({ data: { text: 'R', uid: 'r' }, children: [] }, 'Plan');
    const zip = await JSZip.loadAsync(blob);
    const manifest = JSON.parse(await zip.file('manifest.json')!.async('string'));
    const listed = Object.keys(manifest['file-entries']);
    expect(listed).toEqual(expect.arrayContaining(['content.json', 'metadata.json']));
    expect(listed.filter((p) => !zip.file(p))).toEqual([]);
  });

  it.each([
    ['a zip that is no XMind', 'x.xmind', 'PK\u0003\u0004garbage', 'IMPORT_XMIND'],
    ['an unknown extension', 'x.docx', 'whatever', 'IMPORT_FORMAT'],
  ])('refuses %s', async (_, name, body, code) => {
    const { d, imported } = deps();
    await expect(codeOf(importFile(new File([body], name), null, d))).resolves.toBe(code);
    expect(imported).toHaveLength(0);
  });

  it('fails with READ_FAILED when the file cannot be read', async () => {
    const { d } = deps();
    const file = new File(['x'], 'a.json');
    Object.defineProperty(file, 'text', { value: () => Promise.reject(new Error('gone')) });
    await expect(codeOf(importFile(file, null, d))).resolves.toBe('READ_FAILED');
  });

  it('stores an inline picture of a .tavi file before creating the map that refers to it', async () => {
    const order: string[] = [];
    const { d, imported } = deps({
      saveAsset: async (name) => {
        order.push(`save ${name}`);
        return { path: 'assets/feedfacefeedface.png' };
      },
    });
    const base = d.importMap;
    d.importMap = async (p, c) => {
      order.push(`import ${p}`);
      return base(p, c);
    };
    const file = new File([JSON.stringify({ root: { data: { text: 'pic', image: PNG } } })], 'pic.tavi');
    await importFile(file, null, d);
    expect(order).toEqual(['save imported.png', 'import pic.tavi']);
    expect(JSON.parse(imported[0].content).root.data.image).toBe('assets/feedfacefeedface.png');
  });

  it('creates no map when a picture cannot be stored', async () => {
    const { d, imported } = deps({ saveAsset: async () => Promise.reject(new Error('attachment is 120 MB, over the 100 MB limit')) });
    const file = new File([JSON.stringify({ data: { text: 'pic', image: PNG } })], 'pic.json');
    await expect(importFile(file, null, d)).rejects.toThrow('over the 100 MB limit');
    expect(imported).toHaveLength(0);
  });
});

describe('XMind pictures, notes, labels and links', () => {
  const PNG_BASE64 = PNG.slice(PNG.indexOf(',') + 1);

  // A current XMind file: one sheet in content.json, pictures under resources/.
  async function currentXMind(): Promise<File> {
    const zip = new JSZip();
    const sheet = {
      id: 's1',
      class: 'sheet',
      rootTopic: {
        id: 'root',
        title: 'Cell',
        notes: { plain: { content: 'Smallest unit of life' }, realHTML: { content: '<div>Smallest unit of <b>life</b></div>' } },
        labels: ['biology', 'week 1'],
        href: 'https://example.org/cell',
        children: {
          attached: [
            { id: 'a', title: 'Nucleus', image: { src: 'xap:resources/nucleus.PNG', width: 40, height: 30 } },
            { id: 'b', title: 'See nucleus', href: 'xmind:#a', notes: { realHTML: { content: '<p>Only <i>rich</i> note</p>' } } },
            { id: 'c', title: 'Local file', href: 'file:///C:/notes.txt' },
          ],
        },
      },
    };
    zip.file('content.json', JSON.stringify([sheet]));
    zip.file('metadata.json', '{}');
    zip.file('resources/nucleus.PNG', PNG_BASE64, { base64: true });
    return new File([await zip.generateAsync({ type: 'blob' })], 'Cell.xmind');
  }

  // An XMind 8 file: content.xml, pictures under attachments/ in an xhtml:img.
  async function legacyXMind(): Promise<File> {
    const zip = new JSZip();
    const xml = `<?xml version="1.0" encoding="UTF-8" standalone="no"?>
<xmap-content xmlns="urn:xmind:xmap:xmlns:content:2.0" xmlns:xhtml="http://www.w3.org/1999/xhtml" xmlns:xlink="http://www.w3.org/1999/xlink" xmlns:svg="http://www.w3.org/2000/svg" version="2.0">
  <sheet id="s1"><topic id="root" xlink:href="mailto:teacher@example.org"><title>细胞</title>
    <notes><plain>生命的基本单位</plain><html><xhtml:p>生命的基本单位</xhtml:p></html></notes>
    <labels><label>生物</label><label>第一周</label></labels>
    <children><topics type="attached">
      <topic id="a"><title>细胞核</title><xhtml:img svg:width="400" svg:height="100" xhtml:src="xap:attachments/nucleus.png"/></topic>
      <topic id="b" xlink:href="xmind:#a"><title>见细胞核</title></topic>
    </topics></children>
  </topic><title>Sheet 1</title></sheet>
</xmap-content>`;
    zip.file('content.xml', xml);
    zip.file('attachments/nucleus.png', PNG_BASE64, { base64: true });
    return new File([await zip.generateAsync({ type: 'blob' })], '细胞.xmind');
  }

  async function importOf(file: File) {
    const saved: { name: string; url: string }[] = [];
    const imported: string[] = [];
    await importFile(file, null, {
      saveAsset: async (name, url) => {
        saved.push({ name, url });
        return { path: 'assets/0123456789abcdef.png' };
      },
      importMap: async (path, content) => {
        imported.push(content);
        return { tree: null, path };
      },
      sanitize: sanitizeRichText,
      parseXMind,
      parseMarkdown,
      newUID: () => 'u',
    });
    return { saved, root: JSON.parse(imported[0]).root as MapNode };
  }

  it('keeps them from a current XMind file', async () => {
    const { saved, root } = await importOf(await currentXMind());
    expect(root.data).toMatchObject({ text: 'Cell', note: 'Smallest unit of life', tag: ['biology', 'week 1'], hyperlink: 'https://example.org/cell' });
    const [nucleus, seeAlso, local] = root.children!;
    expect(saved).toEqual([{ name: 'imported.png', url: PNG }]);
    expect(nucleus.data).toMatchObject({ text: 'Nucleus', image: 'assets/0123456789abcdef.png', imageSize: { width: 40, height: 30 } });
    // A rich-only note keeps its words; links to topics and local files are dropped.
    expect(seeAlso.data.note).toBe('Only rich note');
    expect(seeAlso.data.hyperlink).toBeUndefined();
    expect(local.data.hyperlink).toBeUndefined();
  });

  it('keeps them from an XMind 8 file', async () => {
    const { saved, root } = await importOf(await legacyXMind());
    expect(root.data).toMatchObject({ text: '细胞', note: '生命的基本单位', tag: ['生物', '第一周'], hyperlink: 'mailto:teacher@example.org' });
    const [nucleus, seeAlso] = root.children!;
    expect(saved.map((s) => s.url)).toEqual([PNG]);
    // Wide pictures are shown at the editor's width, proportions kept.
    expect(nucleus.data).toMatchObject({ text: '细胞核', image: 'assets/0123456789abcdef.png', imageSize: { width: 320, height: 80 } });
    expect(seeAlso.data.hyperlink).toBeUndefined();
  });

  it('measures a picture whose size the file leaves out', async () => {
    const { keepXMindExtras } = await import('@/io/xmindExtras');
    const zip = new JSZip();
    zip.file('content.json', JSON.stringify([{ rootTopic: { title: 'R', image: { src: 'xap:resources/p.png' } } }]));
    zip.file('resources/p.png', PNG_BASE64, { base64: true });
    const root: MapNode = { data: { text: 'R' }, children: [] };
    const measure = vi.fn(async () => ({ width: 12, height: 7 }));
    await keepXMindExtras(await zip.generateAsync({ type: 'blob' }), root, measure);
    expect(measure).toHaveBeenCalledWith(PNG);
    expect(root.data).toMatchObject({ image: PNG, imageSize: { width: 12, height: 7 } });
  });
});

describe('Markdown as a tree', () => {
  type N = { data: { text: string; richText?: boolean }; children: N[] };
  const texts = (n: N): unknown => (n.children.length ? { [n.data.text]: n.children.map(texts) } : n.data.text);

  it('gives each list item its own text and one child per nested item', async () => {
    const md = [
      '# Photosynthesis',
      '## Light reactions',
      '- Produce ATP and NADPH',
      '  - Water is split',
      '  - Oxygen is released',
      '- Happen in the thylakoids',
      '## Calvin cycle',
      '1. Fixes carbon',
      '',
    ].join('\n');
    const root = (await parseMarkdown(md)) as N;
    expect(texts(root)).toEqual({
      Photosynthesis: [
        { 'Light reactions': [{ 'Produce ATP and NADPH': ['Water is split', 'Oxygen is released'] }, 'Happen in the thylakoids'] },
        { 'Calvin cycle': ['Fixes carbon'] },
      ],
    });
  });

  it('keeps links and emphasis as rich text, and drops unsafe links', async () => {
    const root = (await parseMarkdown('# T\n- see [the *map*](https://example.com/a?b=1&c=2) and **this**\n- [x](javascript:alert(1))\n')) as N;
    expect(root.children[0].data).toEqual({
      text: '<p>see <a href="https://example.com/a?b=1&amp;c=2">the <em>map</em></a> and <strong>this</strong></p>',
      richText: true,
    });
    expect(root.children[1].data).toEqual({ text: 'x' });
  });
});

