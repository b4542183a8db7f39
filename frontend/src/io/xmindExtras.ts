// What the canvas library's XMind reader leaves behind: pictures (current files name them
// `xap:resources/…` in content.json, XMind 8 `xap:attachments/…` in an `xhtml:img` of
// content.xml), plain-text notes, labels and web links. The reader's tree is walked in
// step with the file's own topics and these are filled in; the pictures become inline
// images, which the import then stores as attachments like any other.
import type JSZip from 'jszip';
import type { MapNode } from './importMap';

export type MeasureImage = (dataURL: string) => Promise<{ width: number; height: number }>;

// The topic fields kept, read from either format.
interface TopicExtras {
  picture?: { path: string; width?: number; height?: number };
  note?: string;
  labels?: string[];
  href?: string;
  children: TopicExtras[];
}

const MIME: Record<string, string> = { png: 'png', jpg: 'jpeg', jpeg: 'jpeg', gif: 'gif', webp: 'webp', bmp: 'bmp' };
// Pictures wider than this are shown scaled down, as pictures inserted in the editor are.
const MAX_WIDTH = 320;

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function positive(v: unknown): number | undefined {
  const n = typeof v === 'string' ? Number(v) : v;
  return typeof n === 'number' && Number.isFinite(n) && n > 0 ? n : undefined;
}

// `xap:resources/a.png` → `resources/a.png`; anything pointing outside the archive is none.
function archivePath(src: unknown): string | undefined {
  if (typeof src !== 'string') return undefined;
  const m = /^xap:(.+)$/i.exec(src.trim());
  if (!m) return undefined;
  const path = m[1].replace(/^\/+/, '');
  return path.split('/').some((s) => s === '..') ? undefined : path;
}

function fromJSONTopic(t: unknown): TopicExtras {
  const out: TopicExtras = { children: [] };
  if (!isObject(t)) return out;
  const img = t.image;
  if (isObject(img)) {
    const path = archivePath(img.src);
    if (path) out.picture = { path, width: positive(img.width), height: positive(img.height) };
  }
  const notes = t.notes;
  if (isObject(notes) && isObject(notes.plain) && typeof notes.plain.content === 'string') out.note = notes.plain.content;
  else if (isObject(notes) && isObject(notes.realHTML) && typeof notes.realHTML.content === 'string')
    out.note = new DOMParser().parseFromString(notes.realHTML.content, 'text/html').body.textContent ?? '';
  if (Array.isArray(t.labels)) out.labels = t.labels.filter((l): l is string => typeof l === 'string');
  if (typeof t.href === 'string') out.href = t.href;
  const children = isObject(t.children) ? t.children.attached : undefined;
  if (Array.isArray(children)) out.children = children.map(fromJSONTopic);
  return out;
}

function childElements(el: Element, localName: string): Element[] {
  return Array.from(el.children).filter((c) => c.localName === localName);
}

function attr(el: Element, localName: string): string | undefined {
  for (const a of Array.from(el.attributes)) if (a.localName === localName) return a.value;
  return undefined;
}

function fromXMLTopic(t: Element): TopicExtras {
  const out: TopicExtras = { children: [] };
  const img = childElements(t, 'img')[0];
  if (img) {
    const path = archivePath(attr(img, 'src'));
    if (path) out.picture = { path, width: positive(attr(img, 'width')), height: positive(attr(img, 'height')) };
  }
  const plain = childElements(t, 'notes').flatMap((n) => childElements(n, 'plain'))[0];
  if (plain) out.note = plain.textContent ?? '';
  const labels = childElements(t, 'labels').flatMap((l) => childElements(l, 'label'));
  if (labels.length) out.labels = labels.map((l) => l.textContent ?? '');
  const href = attr(t, 'href');
  if (href !== undefined) out.href = href;
  const attached = childElements(t, 'children')
    .flatMap((c) => childElements(c, 'topics'))
    .find((ts) => ts.getAttribute('type') === 'attached');
  if (attached) out.children = childElements(attached, 'topic').map(fromXMLTopic);
  return out;
}

async function readTopics(zip: JSZip): Promise<TopicExtras | null> {
  const json = zip.file('content.json');
  if (json) {
    const sheets: unknown = JSON.parse(await json.async('string'));
    return Array.isArray(sheets) && isObject(sheets[0]) ? fromJSONTopic(sheets[0].rootTopic) : null;
  }
  const xml = zip.file('content.xml') ?? zip.file('/content.xml');
  if (!xml) return null;
  const doc = new DOMParser().parseFromString(await xml.async('string'), 'application/xml');
  const sheet = Array.from(doc.getElementsByTagNameNS('*', 'sheet'))[0];
  const root = sheet ? childElements(sheet, 'topic')[0] : undefined;
  return root ? fromXMLTopic(root) : null;
}

// Web and mail addresses stay; links to other topics of the file have no counterpart in a
// map (its links point at whole maps) and are dropped, as are links to outside files.
function webLink(href: string): string | undefined {
  const h = href.trim();
  return /^(https?:\/\/|mailto:)/i.test(h) ? h : undefined;
}

async function inlinePicture(zip: JSZip, p: NonNullable<TopicExtras['picture']>, measure: MeasureImage) {
  const file = zip.file(p.path);
  const ext = /\.([a-z0-9]+)$/i.exec(p.path)?.[1].toLowerCase() ?? '';
  const subtype = MIME[ext];
  if (!file || !subtype) return null;
  const url = `data:image/${subtype};base64,${await file.async('base64')}`;
  let { width, height } = p;
  if (width === undefined || height === undefined) {
    const size = await measure(url);
    width = positive(size.width) ?? 1;
    height = positive(size.height) ?? 1;
  }
  if (width > MAX_WIDTH) {
    height = Math.max(1, Math.round((height * MAX_WIDTH) / width));
    width = MAX_WIDTH;
  }
  return { url, width, height };
}

async function apply(zip: JSZip, node: MapNode, t: TopicExtras, measure: MeasureImage): Promise<void> {
  const d = node.data;
  if (t.note !== undefined && t.note.trim() !== '') d.note = t.note;
  else if (t.note !== undefined) delete d.note;
  if (t.labels?.length) d.tag = t.labels;
  const link = t.href === undefined ? undefined : webLink(t.href);
  if (link) d.hyperlink = link;
  else delete d.hyperlink;
  if (t.picture) {
    const pic = await inlinePicture(zip, t.picture, measure);
    if (pic) {
      d.image = pic.url;
      d.imageSize = { width: pic.width, height: pic.height, custom: false };
    }
  }
  const kids = Array.isArray(node.children) ? node.children : [];
  // The reader keeps the file's order; a tree that does not line up is left as read.
  if (kids.length !== t.children.length) return;
  for (let i = 0; i < kids.length; i++) await apply(zip, kids[i], t.children[i], measure);
}

export async function keepXMindExtras(file: Blob, root: MapNode, measure: MeasureImage): Promise<void> {
  const { default: JSZipCtor } = await import('jszip');
  const zip = await JSZipCtor.loadAsync(file);
  const topics = await readTopics(zip);
  if (topics) await apply(zip, root, topics, measure);
}

// The picture's own size, read by the browser.
export function measureImage(url: string): Promise<{ width: number; height: number }> {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve({ width: img.naturalWidth, height: img.naturalHeight });
    img.onerror = () => resolve({ width: 0, height: 0 });
    img.src = url;
  });
}
