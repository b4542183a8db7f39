import { PDFDocument } from 'pdf-lib';
import { describe, expect, it } from 'vitest';
import { pngToPDF } from '@/io/exportMap';
import { MARGIN, PAPER, paperFor, pdfPages } from '@/io/pdfPages';

// A 1×1 PNG.
const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

describe('paper for the locale', () => {
  it.each([
    ['en-US', 'letter'],
    ['en', 'letter'],
    ['es-MX', 'letter'],
    ['fr-CA', 'letter'],
    ['en-GB', 'a4'],
    ['de-DE', 'a4'],
    ['zh-CN', 'a4'],
    ['zh', 'a4'],
    ['not a locale!', 'a4'],
  ])('%s → %s', (locale, paper) => {
    expect(paperFor(locale)).toBe(paper);
  });
});

describe('map pictures on pages', () => {
  const inside = (p: ReturnType<typeof pdfPages>[number]) =>
    p.clip.x >= MARGIN - 1e-6 &&
    p.clip.y >= MARGIN - 1e-6 &&
    p.clip.x + p.clip.width <= p.width - MARGIN + 1e-6 &&
    p.clip.y + p.clip.height <= p.height - MARGIN + 1e-6;

  it.each([
    // name, picture (points at natural size), paper, pages, page size, drawn scale
    ['a small map at its own size, centred', { width: 200, height: 100 }, 'a4', 1, [841.89, 595.28], 1],
    ['a wide map turns the page and shrinks to fit', { width: 1200, height: 400 }, 'a4', 1, [841.89, 595.28], (841.89 - 72) / 1200],
    ['a tall map stays upright on Letter', { width: 300, height: 1000 }, 'letter', 1, [612, 792], (792 - 72) / 1000],
    ['a huge map is split at half size', { width: 4000, height: 2000 }, 'a4', 6, [841.89, 595.28], 0.5],
  ] as const)('%s', (_, size, paper, count, [w, h], scale) => {
    const pages = pdfPages(size, paper, 1);
    expect(pages).toHaveLength(count);
    for (const p of pages) {
      expect([p.width, p.height]).toEqual([w, h]);
      expect(p.image.width).toBeCloseTo(size.width * scale, 6);
      expect(p.image.height).toBeCloseTo(size.height * scale, 6);
      expect(inside(p)).toBe(true);
    }
    // Together the pages show the whole picture, each part once.
    const shown = pages.reduce((sum, p) => sum + p.clip.width * p.clip.height, 0);
    expect(shown).toBeCloseTo(size.width * scale * size.height * scale, 3);
  });

  it('shows each part of a split map on its own page, left to right then down', () => {
    const pages = pdfPages({ width: 4000, height: 2000 }, 'a4', 1);
    const area = { width: PAPER.a4.height - 2 * MARGIN, height: PAPER.a4.width - 2 * MARGIN };
    // Where the picture's top left corner lies relative to each page's printable top left.
    const offsets = pages.map((p) => [
      Math.round(p.clip.x - p.image.x),
      Math.round(p.image.y + p.image.height - (p.clip.y + p.clip.height)),
    ]);
    const cols = Math.ceil(2000 / area.width);
    expect(offsets).toEqual(
      Array.from({ length: pages.length }, (_, i) => [Math.round((i % cols) * area.width), Math.round(Math.floor(i / cols) * area.height)]),
    );
  });

  it('writes a PDF of standard pages', async () => {
    const read = (b: Blob) =>
      new Promise<ArrayBuffer>((resolve, reject) => {
        const r = new FileReader();
        r.onload = () => resolve(r.result as ArrayBuffer);
        r.onerror = () => reject(r.error);
        r.readAsArrayBuffer(b);
      }).then((bytes) => PDFDocument.load(bytes));
    const one = await read(await pngToPDF(PNG, 'a4', 1));
    expect(one.getPages().map((p) => [p.getWidth(), p.getHeight()])).toEqual([[595.28, 841.89]]);
    // 1 pixel standing for 3000 points: too large to fit, so split over Letter pages.
    const split = await read(await pngToPDF(PNG, 'letter', 1 / 3000));
    expect(split.getPageCount()).toBeGreaterThan(1);
    for (const p of split.getPages()) expect([p.getWidth(), p.getHeight()]).toEqual([612, 792]);
  });
});
