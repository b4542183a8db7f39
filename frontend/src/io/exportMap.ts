// Exporting the open map to a file the browser downloads: the saved JSON text, or the
// picture, PDF, XMind and Markdown files the canvas library produces. Nothing here
// touches the vault.
import type { EditorSurface } from '@/editor/types';
import { errors } from './errors';
import { exportImageSource } from './images';
import { toMarkdown, toXMind } from './library';
import { paperFor, pdfPages, type PaperSize } from './pdfPages';

export type ExportFormat = 'png' | 'svg' | 'pdf' | 'xmind' | 'md' | 'json';

export const EXPORT_FORMATS: readonly ExportFormat[] = ['png', 'svg', 'pdf', 'xmind', 'md', 'json'];

// The downloaded file's name without extension: the map's file name without `.tavi`,
// or the fallback ("Mind map") when that leaves nothing.
export function exportBaseName(mapPath: string, fallback: string): string {
  const file = mapPath.split(/[\\/]/).pop() ?? '';
  const name = file.replace(/\.tavi$/i, '');
  return name.trim() === '' ? fallback : name;
}

export function exportFileName(mapPath: string, format: ExportFormat, fallback: string): string {
  return `${exportBaseName(mapPath, fallback)}.${format}`;
}

// What the export needs of the canvas library's instance (simple-mind-map).
export interface CanvasInstance {
  getData(withConfig?: boolean): unknown;
  doExport?: {
    png(name: string, transparent?: boolean): Promise<string>;
    svg(name: string): Promise<string>;
  };
}

interface DataNode {
  data?: { image?: unknown };
  children?: DataNode[];
}

// The addresses every exported picture must load, checked: each must be an attachment, a
// well-formed inline picture or a web address.
export function imageSources(root: unknown, origin: string): string[] {
  const out = new Set<string>();
  const stack: DataNode[] = root && typeof root === 'object' ? [root as DataNode] : [];
  while (stack.length) {
    const n = stack.pop()!;
    const img = n.data?.image;
    if (typeof img === 'string' && img !== '') {
      const src = exportImageSource(img, origin);
      if (src === null) throw errors.imageURL();
      out.add(src);
    }
    if (Array.isArray(n.children)) stack.push(...n.children);
  }
  return [...out];
}

// Loads each picture once so the library's export finds it ready. A picture that fails to
// load does not stop the export: the library leaves it out of the file.
export async function preloadImages(sources: string[]): Promise<void> {
  await Promise.all(
    sources.map(
      (src) =>
        new Promise<void>((resolve) => {
          const img = new Image();
          img.crossOrigin = 'anonymous';
          img.onload = () => resolve();
          img.onerror = () => resolve();
          img.src = src;
        }),
    ),
  );
}

export function downloadBlob(blob: Blob, fileName: string): void {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = fileName;
  a.rel = 'noopener';
  document.body.appendChild(a);
  a.click();
  a.remove();
  // The download has taken its copy once the click returned; the address is released
  // after the current task so slow browsers still see it.
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

// The page's content policy keeps fetch() away from data: addresses, so the library's
// data URLs are decoded here.
export function dataURLToBlob(dataURL: string): Blob {
  const m = /^data:([^,]*?)(;base64)?,(.*)$/s.exec(dataURL);
  if (!m) throw new Error('the canvas produced no file');
  const type = m[1] || 'application/octet-stream';
  if (!m[2]) return new Blob([decodeURIComponent(m[3])], { type });
  const binary = atob(m[3]);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return new Blob([bytes], { type });
}

// The picture on pages of standard paper; one embedded copy serves every page, each page
// showing its part through a clip.
export async function pngToPDF(pngDataURL: string, paper: PaperSize, pixelsPerPoint: number): Promise<Blob> {
  // pdf-lib and its fonts live in a chunk of their own, fetched only for this.
  const { PDFDocument, clip, endPath, popGraphicsState, pushGraphicsState, rectangle } = await import('pdf-lib');
  const doc = await PDFDocument.create();
  const png = await doc.embedPng(pngDataURL);
  for (const p of pdfPages({ width: png.width, height: png.height }, paper, pixelsPerPoint)) {
    const page = doc.addPage([p.width, p.height]);
    page.pushOperators(pushGraphicsState(), rectangle(p.clip.x, p.clip.y, p.clip.width, p.clip.height), clip(), endPath());
    page.drawImage(png, p.image);
    page.pushOperators(popGraphicsState());
  }
  const bytes = await doc.save();
  return new Blob([bytes as Uint8Array<ArrayBuffer>], { type: 'application/pdf' });
}

// The canvas library draws exported pictures at the screen's pixel ratio, at least 2, and
// a CSS pixel prints as 3/4 of a point.
function exportPixelsPerPoint(): number {
  return Math.max(window.devicePixelRatio || 1, 2) * (96 / 72);
}

function exporter(inst: CanvasInstance): NonNullable<CanvasInstance['doExport']> {
  if (!inst.doExport) throw new Error('the canvas cannot export pictures');
  return inst.doExport;
}

const MIME: Record<ExportFormat, string> = {
  png: 'image/png',
  svg: 'image/svg+xml',
  pdf: 'application/pdf',
  xmind: 'application/vnd.xmind.workbook',
  md: 'text/markdown;charset=utf-8',
  json: 'application/json;charset=utf-8',
};

export interface ExportOptions {
  // The paper of a PDF; by default the one usual in the browser's region.
  paper?: PaperSize;
}

// Produces the file for `format`; rejects with the reason when it cannot.
export async function produceExport(
  surface: EditorSurface,
  format: ExportFormat,
  name: string,
  options: ExportOptions = {},
): Promise<Blob> {
  if (format === 'json') return new Blob([surface.serialize()], { type: MIME.json });
  const inst = surface.instance?.() as CanvasInstance | undefined;
  if (!inst) throw new Error('the canvas cannot export this map');
  const root = inst.getData(false);
  if (format === 'md') return new Blob([await toMarkdown(root)], { type: MIME.md });
  await preloadImages(imageSources(root, location.origin));
  switch (format) {
    case 'png':
      return new Blob([dataURLToBlob(await exporter(inst).png(name))], { type: MIME.png });
    case 'svg':
      return new Blob([dataURLToBlob(await exporter(inst).svg(name))], { type: MIME.svg });
    case 'pdf':
      return pngToPDF(await exporter(inst).png(name), options.paper ?? paperFor(navigator.language), exportPixelsPerPoint());
    case 'xmind':
      return new Blob([await toXMind(root, name)], { type: MIME.xmind });
  }
}

export async function exportMap(
  surface: EditorSurface,
  mapPath: string,
  format: ExportFormat,
  fallbackName: string,
  options: ExportOptions = {},
): Promise<void> {
  const name = exportBaseName(mapPath, fallbackName);
  const blob = await produceExport(surface, format, name, options);
  downloadBlob(blob, `${name}.${format}`);
}
