// The system clipboard as text, and the canvas's clipboard format: the text of
// {"simpleMindMap": true, "data": [nodes]}. Whatever is pasted is checked before it
// reaches the map: bounded in size, count and depth, every text rich and sanitised,
// identifiers and selection marks removed.
import { backend, isUnavailable } from '@/backend';
import { codedError } from '@/backend/errors';
import { generalizationsOf, type MapNode } from './document';
import { plainToRich, sanitizeRichText } from './sanitize';

export const MAX_CLIPBOARD_CHARS = 2_000_000;
export const MAX_PASTE_NODES = 10_000;
export const MAX_PASTE_DEPTH = 100;

export interface TextClipboard {
  read(): Promise<string>;
  write(text: string): Promise<void>;
}

// The system clipboard: through the desktop host when the page runs in its window (the
// web view's own clipboard access needs a gesture), else the browser's. Without word on
// the host the host service is tried first; a host without it falls back to the browser.
export function systemClipboard(desktopWindow?: () => boolean): TextClipboard {
  const viaHost = async <T>(host: () => Promise<T>, browser: () => Promise<T>): Promise<T> => {
    if (desktopWindow && !desktopWindow()) return browser();
    try {
      return await host();
    } catch (e) {
      if (desktopWindow || !isUnavailable(e)) throw e;
      return browser();
    }
  };
  return {
    read: () =>
      viaHost(
        async () => String((await backend.hostCall<string>('ClipboardGetText')) ?? ''),
        () => navigator.clipboard.readText(),
      ),
    write: (text) =>
      viaHost(
        async () => void (await backend.hostCall('ClipboardSetText', text)),
        () => navigator.clipboard.writeText(text),
      ),
  };
}

export function encodeClipboard(nodes: MapNode[]): string {
  return JSON.stringify({ simpleMindMap: true, data: nodes });
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

const invalid = () => codedError('CLIPBOARD_INVALID', 'The clipboard does not contain node data');

function cleanText(holder: Record<string, unknown>): void {
  const text = typeof holder.text === 'string' ? holder.text : '';
  holder.text = holder.richText === true ? sanitizeRichText(text) : plainToRich(text);
  holder.richText = true;
  delete holder.uid;
  delete holder.isActive;
}

// The nodes a clipboard text stands for, ready to insert.
export function parseClipboard(text: string): MapNode[] {
  if (typeof text !== 'string' || text === '' || text.length > MAX_CLIPBOARD_CHARS) {
    throw codedError('CLIPBOARD_EMPTY', 'The clipboard is empty or too large');
  }
  let parsed: unknown = undefined;
  try {
    parsed = JSON.parse(text);
  } catch {
    /* plain text */
  }
  let nodes: unknown[];
  if (isObject(parsed) && parsed.simpleMindMap === true) {
    nodes = Array.isArray(parsed.data) ? parsed.data : [parsed.data];
  } else {
    return [{ data: { text: plainToRich(text), richText: true }, children: [] }];
  }
  let count = 0;
  const check = (node: unknown, depth: number): MapNode => {
    if (depth > MAX_PASTE_DEPTH || ++count > MAX_PASTE_NODES) throw invalid();
    if (!isObject(node) || !isObject(node.data) || typeof node.data.text !== 'string') throw invalid();
    if (node.children !== undefined && !Array.isArray(node.children)) throw invalid();
    const data = { ...node.data };
    cleanText(data);
    const gens = generalizationsOf(data).map((g) => {
      const copy = { ...g };
      cleanText(copy);
      return copy;
    });
    if (Array.isArray(data.generalization)) data.generalization = gens;
    else if (gens.length) data.generalization = gens[0];
    const children = ((node.children as unknown[] | undefined) ?? []).map((c) => check(c, depth + 1));
    return { ...node, data, children } as MapNode;
  };
  if (nodes.length === 0) throw invalid();
  return nodes.map((n) => check(n, 1));
}
