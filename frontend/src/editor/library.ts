// The canvas library with the plug-ins the editor uses, and the themes the page adds.
import MindMap from 'simple-mind-map/index.js';
import Drag from 'simple-mind-map/src/plugins/Drag.js';
import Select from 'simple-mind-map/src/plugins/Select.js';
import RichText from 'simple-mind-map/src/plugins/RichText.js';
import Formula from 'simple-mind-map/src/plugins/Formula.js';
import KeyboardNavigation from 'simple-mind-map/src/plugins/KeyboardNavigation.js';
import NodeImgAdjust from 'simple-mind-map/src/plugins/NodeImgAdjust.js';
import Export from 'simple-mind-map/src/plugins/Export.js';
import ExportXMind from 'simple-mind-map/src/plugins/ExportXMind.js';
import AssociativeLine from 'simple-mind-map/src/plugins/AssociativeLine.js';
import OuterFrame from 'simple-mind-map/src/plugins/OuterFrame.js';
import nodeContents from 'simple-mind-map/src/core/render/node/nodeCreateContents.js';
import libraryDefaultTheme from 'simple-mind-map/src/theme/default.js';
import { UI_FONT } from '@/shell/theme';
export { copyNodeTree } from 'simple-mind-map/src/utils/index.js';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type Canvas = any;
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type CanvasNode = any;

export const TAVIK_SLATE = 'tavikSlate';

export const tavikSlateTheme = {
  backgroundColor: '#f6f8fb',
  lineColor: '#64748b',
  generalizationLineColor: '#64748b',
  root: {
    shape: 'roundedRectangle',
    fillColor: '#334155',
    color: '#f8fafc',
    borderColor: '#334155',
    borderRadius: 8,
  },
  second: {
    shape: 'roundedRectangle',
    fillColor: '#ffffff',
    color: '#334155',
    borderColor: '#94a3b8',
    borderRadius: 7,
  },
  node: {
    shape: 'roundedRectangle',
    fillColor: '#f8fafc',
    color: '#475569',
    borderColor: '#cbd5e1',
    borderWidth: 1,
    borderRadius: 6,
  },
};

let prepared = false;

export function prepareLibrary(): typeof MindMap {
  if (prepared) return MindMap;
  prepared = true;
  MindMap.usePlugin(Drag)
    .usePlugin(Select)
    .usePlugin(RichText)
    .usePlugin(Formula)
    .usePlugin(KeyboardNavigation)
    .usePlugin(NodeImgAdjust)
    .usePlugin(Export)
    .usePlugin(ExportXMind)
    .usePlugin(AssociativeLine)
    .usePlugin(OuterFrame);
  // `media` is content, not a style: keep it out of style copying and clearing.
  MindMap.extendNodeDataNoStylePropList(['media']);
  MindMap.defineTheme(TAVIK_SLATE, tavikSlateTheme);
  linuxFonts(libraryDefaultTheme as Record<string, unknown>);
  // Boundary captions otherwise ask for a Windows face only.
  OuterFrame.defaultStyle.fontFamily = UI_FONT;
  textOnlyTitles();
  return MindMap;
}

// The library's base theme names Windows faces only; every theme is merged over it, so
// giving it the page's font stack (faces present on Linux first) reaches every skin
// that names no face of its own.
export function linuxFonts(base: Record<string, unknown>): void {
  if (typeof base.associativeLineTextFontFamily === 'string') base.associativeLineTextFontFamily = UI_FONT;
  for (const part of Object.values(base)) {
    if (part && typeof part === 'object' && typeof (part as { fontFamily?: unknown }).fontFamily === 'string') {
      (part as { fontFamily: string }).fontFamily = UI_FONT;
    }
  }
}

// PDF export pulls in pdf-lib; it is registered on first use only.
export async function enablePdfExport(canvas: Canvas): Promise<void> {
  const { default: ExportPDF } = await import('simple-mind-map/src/plugins/ExportPDF.js');
  canvas.addPlugin(ExportPDF);
}

export function defineTheme(id: string, config: Record<string, unknown>): void {
  prepareLibrary();
  MindMap.removeTheme(id);
  MindMap.defineTheme(id, config);
}

export function removeTheme(id: string): void {
  MindMap.removeTheme(id);
}

function escapeMarkup(s: string): string {
  return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

// The library builds the tooltips of link and attachment icons as SVG markup from the
// node's title; a title is text, so it is escaped for the duration of that call.
function textOnlyTitles(): void {
  for (const [method, key] of [
    ['createHyperlinkNode', 'hyperlinkTitle'],
    ['createAttachmentNode', 'attachmentName'],
  ] as const) {
    const original = nodeContents[method];
    nodeContents[method] = function (this: CanvasNode, ...args: unknown[]) {
      const data = this.nodeData?.data as Record<string, unknown> | undefined;
      const raw = data?.[key];
      if (!data || typeof raw !== 'string' || raw === '') return original.apply(this, args);
      data[key] = escapeMarkup(raw);
      try {
        return original.apply(this, args);
      } finally {
        data[key] = raw;
      }
    };
  }
}
