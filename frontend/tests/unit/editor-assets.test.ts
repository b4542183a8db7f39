import { describe, expect, it } from 'vitest';
import { isAttachmentPath, servedFromStored, storedFromServed, storedImage, servedImage, mediaSource, linkAttachment, isInlineImage } from '@/editor/assets';
import { parseMapDocument, serializeMapDocument, treeForCanvas, treeForFile, type MapNode } from '@/editor/document';

const ORIGIN = 'http://127.0.0.1:5000';

describe('attachment paths', () => {
  it.each([
    ['assets/abc.png', true],
    ['assets/sub/abc.png', true],
    ['assets/', false],
    ['assets', false],
    ['assets//a.png', false],
    ['assets/./a.png', false],
    ['assets/../a.png', false],
    ['assets/a\\b.png', false],
    ['assets/a?.png', false],
    ['assets/a#.png', false],
    ['assets/a\u0007.png', false],
    ['notes/a.png', false],
    ['/assets/a.png', false],
  ])('%j valid: %s', (p, ok) => {
    expect(isAttachmentPath(p)).toBe(ok);
  });

  it('maps stored to served with each segment percent-encoded, and back', () => {
    const stored = 'assets/my dir/ä #1.png'.replace('#', 'n');
    const served = servedFromStored(stored);
    expect(served).toBe('/vault-asset/assets/my%20dir/%C3%A4%20n1.png');
    expect(storedFromServed(served, ORIGIN)).toBe(stored);
    expect(storedFromServed(ORIGIN + served, ORIGIN)).toBe(stored);
  });

  it.each([
    ['/vault-asset/assets/a.png?x=1', null],
    ['/vault-asset/assets/a.png#f', null],
    ['http://other:1/vault-asset/assets/a.png', null],
    ['/vault-asset/notes/a.png', null],
    ['/vault-asset/assets/%2E%2E/x.png', null],
    ['/vault-asset/assets/%E0%A4%A.png', null],
    ['https://example.com/a.png', null],
  ])('%s is not a served attachment', (value, expected) => {
    expect(storedFromServed(value, ORIGIN)).toBe(expected);
  });

  it('image fields on the way to the file', () => {
    const png = 'data:image/png;base64,iVBORw0KGgo=';
    expect(storedImage('/vault-asset/assets/a.png', ORIGIN)).toBe('assets/a.png');
    expect(storedImage(`${ORIGIN}/vault-asset/assets/a.png`, ORIGIN)).toBe('assets/a.png');
    expect(storedImage('https://other.example/vault-asset/assets/a.png', ORIGIN)).toBe('https://other.example/vault-asset/assets/a.png');
    expect(storedImage(png, ORIGIN)).toBe(png);
    expect(storedImage('data:image/svg+xml;base64,PHN2Zz4=', ORIGIN)).toBe('');
    expect(storedImage('data:image/png;base64,not base64!', ORIGIN)).toBe('');
    expect(storedImage('data:image/png;base64,abc', ORIGIN)).toBe('');
    expect(isInlineImage('data:image/JPEG;base64,/9j/')).toBe(true);
    expect(servedImage('assets/a b.png')).toBe('/vault-asset/assets/a%20b.png');
    expect(servedImage('https://x/a.png')).toBe('https://x/a.png');
  });

  it('media plays only from attachments and web addresses', () => {
    expect(mediaSource('assets/a.wav')).toBe('/vault-asset/assets/a.wav');
    expect(mediaSource('https://x/v.mp4')).toBe('https://x/v.mp4');
    expect(mediaSource('javascript:alert(1)')).toBeNull();
    expect(mediaSource('file:///etc/passwd')).toBeNull();
    expect(mediaSource('assets/../x.wav')).toBeNull();
    expect(mediaSource(42)).toBeNull();
  });

  it.each([
    ['https://x.org/a/clip.MP4', { kind: 'video', name: 'clip.MP4' }],
    ['http://x.org/song%20one.mp3?x=1', { kind: 'audio', name: 'song one.mp3' }],
    ['https://x.org/p.svg', { kind: 'image', name: 'p.svg' }],
    ['https://x.org/file.txt', null],
    ['ftp://x.org/a.png', null],
    ['not a url', null],
  ])('link %s', (url, expected) => {
    const got = linkAttachment(url);
    expect(got ? { kind: got.kind, name: got.name } : null).toEqual(expected);
  });
});

describe('map document', () => {
  const file = {
    version: 1,
    root: {
      data: { text: 'Root', image: 'assets/x.png', custom: { keep: true } },
      children: [
        { data: { text: '<p>a<script>x</script></p>', richText: true, generalization: { text: '<b onclick="x">s</b>', richText: true } }, children: [] },
        { data: { text: 'a < b\nc' }, children: [] },
      ],
    },
    layout: 'mindMap',
    theme: { template: 'tavikSlate', config: { lineWidth: 2 }, extraThemeKey: 1 },
    unknownTop: { x: 1 },
  };

  it('loads for the canvas: served images, rich sanitised texts, expand set', () => {
    const doc = parseMapDocument(JSON.stringify(file));
    const tree = treeForCanvas(doc.root);
    expect(tree.data.image).toBe('/vault-asset/assets/x.png');
    expect(tree.data.text).toBe('<p>Root</p>');
    expect(tree.children![0].data.text).toBe('<p>a</p>');
    expect((tree.children![0].data.generalization as { text: string }).text).toBe('<b>s</b>');
    expect(tree.children![1].data.text).toBe('<p>a &lt; b<br>c</p>');
    expect(tree.children!.every((c) => c.data.expand === true && c.data.richText === true)).toBe(true);
    // The document itself is untouched.
    expect(doc.root.data.image).toBe('assets/x.png');
  });

  it('serialises in key order with unknown keys kept and canvas marks dropped', () => {
    const doc = parseMapDocument(JSON.stringify(file));
    const tree = treeForCanvas(doc.root) as MapNode & { smmVersion?: string };
    tree.smmVersion = '0.14.0';
    tree.data.isActive = true;
    tree.children![0].data.text = '<p>new<iframe></iframe></p>';
    const text = serializeMapDocument({ root: treeForFile(tree, ORIGIN), layout: 'mindMap', theme: doc.theme, extra: doc.extra });
    const out = JSON.parse(text);
    expect(Object.keys(out)).toEqual(['version', 'root', 'layout', 'theme', 'unknownTop']);
    expect(Object.keys(out.theme)).toEqual(['template', 'config', 'extraThemeKey']);
    expect(out.root.smmVersion).toBeUndefined();
    expect(out.root.data.isActive).toBeUndefined();
    expect(out.root.data.image).toBe('assets/x.png');
    expect(out.root.data.custom).toEqual({ keep: true });
    expect(out.root.children[0].data.text).toBe('<p>new</p>');
    expect(text.split('\n')[1]).toBe('  "version": 1,');
  });

  it('keeps relationship lines and boundaries through loading and saving', () => {
    const kept = {
      uid: 'a',
      associativeLineTargets: ['c'],
      associativeLinePoint: [{ startPoint: { x: 1, y: 2, dir: 'right', range: 0 }, endPoint: { x: 3, y: 4, dir: 'left', range: 0 } }],
      associativeLineTargetControlOffsets: [[{ x: 5, y: 6 }, { x: 7, y: 8 }]],
      associativeLineText: { c: 'causes <b>' },
      associativeLineStyle: { c: { associativeLineColor: '#f00' } },
      outerFrame: { groupId: 'g', text: 'Group', strokeColor: '#0984e3' },
    };
    const content = JSON.stringify({ version: 1, root: { data: { text: 'R', uid: 'r' }, children: [{ data: { text: 'A', ...kept }, children: [] }, { data: { text: 'C', uid: 'c' }, children: [] }] } });
    const doc = parseMapDocument(content);
    const out = JSON.parse(serializeMapDocument({ root: treeForFile(treeForCanvas(doc.root), ORIGIN), layout: '', theme: doc.theme }));
    expect(out.root.children[0].data).toMatchObject(kept);
    expect(out.root.children[1].data.uid).toBe('c');
  });

  it.each([
    ['{ not json', 'file is not valid JSON and may be corrupted; loading stopped to prevent overwrite'],
    ['[]', 'map content must be a JSON object'],
    ['null', 'map content must be a JSON object'],
    ['{"root":"x"}', 'map is missing object root'],
    ['{"root":{}}', 'map is missing object root.data'],
  ])('%s is refused', (content, message) => {
    expect(() => parseMapDocument(content)).toThrow(message);
    try {
      parseMapDocument(content);
    } catch (e) {
      expect((e as { code?: string }).code).toBe('MAP_INVALID');
    }
  });
});
