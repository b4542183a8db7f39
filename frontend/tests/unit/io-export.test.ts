import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { EditorSurface } from '@/editor/types';
import { dataURLToBlob, exportBaseName, exportFileName, exportMap, imageSources, produceExport } from '@/io/exportMap';
import { base64ToBytes, bytesToBase64, exportPack, importPack, packFileName } from '@/io/sharePack';

const ORIGIN = 'http://127.0.0.1:4000';
const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

type Download = { name: string; blob: Blob };

// Browser downloads go through an anchor's click on an object address: record them.
function captureDownloads(): Download[] {
  const downloads: Download[] = [];
  const urls = new Map<string, Blob>();
  vi.stubGlobal('URL', Object.assign(URL, {
    createObjectURL: (b: Blob) => {
      const u = `blob:test/${urls.size}`;
      urls.set(u, b);
      return u;
    },
    revokeObjectURL: () => {},
  }));
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
    downloads.push({ name: this.download, blob: urls.get(this.href)! });
  });
  return downloads;
}

describe('export file names', () => {
  it.each([
    ['Plan.tavi', 'json', 'Plan.json'],
    ['sub/dir/Plan.tavi', 'png', 'Plan.png'],
    ['Notes.TAVI', 'pdf', 'Notes.pdf'],
    ['a.b.tavi', 'md', 'a.b.md'],
    ['.tavi', 'svg', 'Mind map.svg'],
    ['', 'xmind', 'Mind map.xmind'],
    ['folder/ .tavi', 'png', 'Mind map.png'],
  ] as const)('%s as %s → %s', (path, format, want) => {
    expect(exportFileName(path, format, 'Mind map')).toBe(want);
  });

  it('keeps inner .tavi', () => {
    expect(exportBaseName('x.tavi.tavi', 'Mind map')).toBe('x.tavi');
  });
});

describe('pictures of an exported map', () => {
  const map = (...images: string[]) => ({ data: { text: 'r' }, children: images.map((image) => ({ data: { text: 'c', image }, children: [] })) });

  it('loads stored and served attachments from the page, web and inline pictures as they are', () => {
    const sources = imageSources(
      map('assets/a b.png', '/vault-asset/assets/c.png', `${ORIGIN}/vault-asset/assets/d.png`, 'https://example.com/e.png', PNG, ''),
      ORIGIN,
    );
    expect(sources.sort()).toEqual(
      ['/vault-asset/assets/a%20b.png', '/vault-asset/assets/c.png', `${ORIGIN}/vault-asset/assets/d.png`, 'https://example.com/e.png', PNG].sort(),
    );
  });

  it.each([
    ['a file address', 'file:///etc/passwd'],
    ['a script address', 'javascript:alert(1)'],
    ['a broken inline picture', 'data:image/png;base64,%%%'],
    ['an inline SVG', 'data:image/svg+xml;base64,PHN2Zz48L3N2Zz4='],
    ['a path outside assets', 'pictures/x.png'],
    ['a served address with a query', '/vault-asset/assets/x.png?x=1'],
    ['a blob address', 'blob:http://127.0.0.1:4000/0b6a'],
    ['a path-only address outside the served route', '/etc/x.png'],
    ['an escaping attachment path', 'assets/../secret.png'],
  ])('refuses %s with IMAGE_URL_INVALID', (_, image) => {
    let code: string | undefined;
    try {
      imageSources(map(image), ORIGIN);
    } catch (e) {
      code = (e as { code?: string }).code;
    }
    expect(code).toBe('IMAGE_URL_INVALID');
  });
});

describe('producing and downloading files', () => {
  let downloads: Download[];
  beforeEach(() => {
    downloads = captureDownloads();
  });
  afterEach(() => vi.restoreAllMocks());

  const saved = '{\n  "version": 1,\n  "root": {\n    "data": {\n      "text": "<p>x</p>"\n    }\n  }\n}';
  const surface = (inst?: unknown): EditorSurface => ({
    load: async () => {},
    serialize: () => saved,
    getView: () => null,
    setLocked: () => {},
    exec: () => {},
    goToNode: () => {},
    onChange: () => () => {},
    instance: inst === undefined ? undefined : () => inst,
  });

  it('downloads exactly the saved text as <name>.json', async () => {
    await exportMap(surface(), 'sub/Plan.tavi', 'json', 'Mind map');
    expect(downloads).toHaveLength(1);
    expect(downloads[0].name).toBe('Plan.json');
    expect(await readBlob(downloads[0].blob)).toBe(saved);
  });

  it('writes Markdown headings from the canvas data', async () => {
    const inst = { getData: () => ({ data: { text: 'Root' }, children: [{ data: { text: '<p>Kid</p>', richText: true }, children: [] }] }) };
    const blob = await produceExport(surface(inst), 'md', 'x');
    expect(await readBlob(blob)).toBe('# Root\n\n## Kid\n\n');
  });

  it('turns the picture the canvas draws into the file, without fetching its data address', async () => {
    const fetchSpy = vi.fn(() => Promise.reject(new Error('blocked by the content policy')));
    vi.stubGlobal('fetch', fetchSpy);
    const inst = { getData: () => ({ data: { text: 'r' }, children: [] }), doExport: { png: async () => PNG, svg: async () => 'data:image/svg+xml;charset=utf-8,%3Csvg%2F%3E' } };
    const png = await produceExport(surface(inst), 'png', 'x');
    expect(png.type).toBe('image/png');
    expect([...new Uint8Array(await readBytes(png)).subarray(0, 4)]).toEqual([0x89, 0x50, 0x4e, 0x47]);
    expect(await readBlob(await produceExport(surface(inst), 'svg', 'x'))).toBe('<svg/>');
    expect(fetchSpy).not.toHaveBeenCalled();
    vi.unstubAllGlobals();
    expect(() => dataURLToBlob('')).toThrow();
  });

  it('fails the picture formats without a canvas instance, and on an invalid picture address before drawing', async () => {
    await expect(produceExport(surface(), 'png', 'x')).rejects.toThrow();
    const png = vi.fn(async () => PNG);
    const inst = { getData: () => ({ data: { text: 'r', image: 'ftp://x/y.png' }, children: [] }), doExport: { png, svg: png } };
    await expect(produceExport(surface(inst), 'png', 'x')).rejects.toMatchObject({ code: 'IMAGE_URL_INVALID' });
    expect(png).not.toHaveBeenCalled();
  });
});

describe('share packages', () => {
  it('round-trips bytes through Base64', () => {
    const bytes = new Uint8Array(70000).map((_, i) => (i * 7919) & 0xff);
    expect(base64ToBytes(bytesToBase64(bytes))).toEqual(bytes);
    expect(bytesToBase64(new Uint8Array([0xff, 0, 1]))).toBe('/wAB');
  });

  it.each([
    ['Plan.tavi', 'Plan.tavipack'],
    ['a/b/Plan.tavi', 'Plan.tavipack'],
    ['x.TAVI', 'x.TAVI.tavipack'],
  ])('names the downloaded package of %s %s', (path, want) => {
    expect(packFileName(path)).toBe(want);
  });

  it('uses the native dialogs when the host has them; an empty answer is a cancel', async () => {
    const calls: unknown[][] = [];
    const answers: Record<string, unknown> = { ExportPack: '', ImportPack: '' };
    const call = async <T,>(name: string, ...args: unknown[]) => {
      calls.push([name, ...args]);
      return answers[name] as T;
    };
    expect(await exportPack(call, 'Plan.tavi', true)).toBe(false);
    expect(await importPack(call, true)).toBe('');
    answers.ExportPack = '/home/u/Plan.tavipack';
    answers.ImportPack = 'Plan-1.tavi';
    expect(await exportPack(call, 'Plan.tavi', true)).toBe(true);
    expect(await importPack(call, true)).toBe('Plan-1.tavi');
    expect(calls).toEqual([['ExportPack', 'Plan.tavi'], ['ImportPack'], ['ExportPack', 'Plan.tavi'], ['ImportPack']]);
  });

  it('moves the package as Base64 bytes without native dialogs', async () => {
    const calls: unknown[][] = [];
    const call = async <T,>(name: string, ...args: unknown[]) => {
      calls.push([name, ...args]);
      return (name === 'ImportPackBytes' ? 'Plan.tavi' : '') as T;
    };
    const file = new File([new Uint8Array([0x50, 0x4b, 3, 4, 0xff])], 'Plan.tavipack');
    Object.defineProperty(file, 'arrayBuffer', { value: () => Promise.resolve(new Uint8Array([0x50, 0x4b, 3, 4, 0xff]).buffer) });
    expect(await importPack(call, false, file)).toBe('Plan.tavi');
    expect(calls).toEqual([['ImportPackBytes', 'UEsDBP8=']]);
    expect(await importPack(call, false)).toBe('');
    await expect(exportPack(call, 'Plan.tavi', false)).rejects.toThrow('share package is empty');
  });

  it('downloads the exported bytes as <name>.tavipack', async () => {
    const downloads = captureDownloads();
    try {
      const call = async <T,>(name: string) => (name === 'ExportPackBytes' ? 'UEsDBP8=' : null) as T;
      expect(await exportPack(call, 'sub/Plan.tavi', false)).toBe(true);
      expect(downloads.map((d) => d.name)).toEqual(['Plan.tavipack']);
      expect(new Uint8Array(await readBytes(downloads[0].blob))).toEqual(new Uint8Array([0x50, 0x4b, 3, 4, 0xff]));
    } finally {
      vi.restoreAllMocks();
    }
  });
});

function readBlob(b: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result));
    r.onerror = () => reject(r.error);
    r.readAsText(b);
  });
}

function readBytes(b: Blob): Promise<ArrayBuffer> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(r.result as ArrayBuffer);
    r.onerror = () => reject(r.error);
    r.readAsArrayBuffer(b);
  });
}
