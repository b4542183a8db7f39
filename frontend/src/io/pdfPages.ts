// A map picture printed on standard paper: the page turned to the map's shape, the map
// scaled down to fit inside the margins, and split over several pages when fitting would
// shrink its text below what can be read on paper.
export type PaperSize = 'a4' | 'letter';

// Sizes in PDF points (1/72 inch), portrait.
export const PAPER: Record<PaperSize, { width: number; height: number }> = {
  a4: { width: 595.28, height: 841.89 },
  letter: { width: 612, height: 792 },
};

export const MARGIN = 36;
// Below this share of its natural print size a map is split rather than shrunk further.
export const MIN_SCALE = 0.5;

// Regions whose paper is Letter; everywhere else prints on A4.
const LETTER_REGIONS = new Set(['US', 'CA', 'MX', 'PH', 'PR', 'CL', 'CO', 'VE', 'GT', 'CR', 'PA', 'DO', 'SV', 'NI', 'BZ']);

export function paperFor(locale: string): PaperSize {
  let region: string | undefined;
  try {
    region = new Intl.Locale(locale).maximize().region;
  } catch {
    region = undefined;
  }
  return region && LETTER_REGIONS.has(region) ? 'letter' : 'a4';
}

export interface PdfPage {
  // The page's size in points.
  width: number;
  height: number;
  // Where the whole picture is drawn (points, origin at the page's lower left) and the
  // area of the page it shows through (the printable area, or the part of it the map fills).
  image: { x: number; y: number; width: number; height: number };
  clip: { x: number; y: number; width: number; height: number };
}

// `pixels` is the picture's size; `pixelsPerPoint` how many of its pixels make one point at
// natural size.
export function pdfPages(pixels: { width: number; height: number }, paper: PaperSize, pixelsPerPoint: number): PdfPage[] {
  const natural = { width: pixels.width / pixelsPerPoint, height: pixels.height / pixelsPerPoint };
  const sheet = PAPER[paper];
  const landscape = natural.width > natural.height;
  const page = landscape ? { width: sheet.height, height: sheet.width } : { ...sheet };
  const area = { width: page.width - 2 * MARGIN, height: page.height - 2 * MARGIN };
  const fit = Math.min(1, area.width / natural.width, area.height / natural.height);
  const scale = Math.max(fit, MIN_SCALE);
  const drawn = { width: natural.width * scale, height: natural.height * scale };
  const cols = Math.max(1, Math.ceil(drawn.width / area.width - 1e-9));
  const rows = Math.max(1, Math.ceil(drawn.height / area.height - 1e-9));
  const pages: PdfPage[] = [];
  // Reading order: left to right, then top to bottom.
  for (let r = 0; r < rows; r++) {
    for (let c = 0; c < cols; c++) {
      const partW = Math.min(area.width, drawn.width - c * area.width);
      const partH = Math.min(area.height, drawn.height - r * area.height);
      // A map on one page is centred; the parts of a split map start at the top left.
      const left = cols === 1 ? (page.width - partW) / 2 : MARGIN;
      const top = rows === 1 ? (page.height - partH) / 2 : MARGIN;
      const clip = { x: left, y: page.height - top - partH, width: partW, height: partH };
      const image = {
        x: left - c * area.width,
        y: page.height - top + r * area.height - drawn.height,
        width: drawn.width,
        height: drawn.height,
      };
      pages.push({ width: page.width, height: page.height, image, clip });
    }
  }
  return pages;
}
