// The canvas's clipboard format: the text of {"simpleMindMap": true, "data": [nodes]}.
// Whatever is pasted is checked before it reaches the map: bounded in size, count and
// depth, every text rich and sanitised, identifiers and selection marks removed.
import { generalizationsOf, MapError, type MapNode } from './document';
import { plainToRich, sanitizeRichText } from './sanitize';

export const MAX_CLIPBOARD_CHARS = 2_000_000;
export const MAX_PASTE_NODES = 10_000;
export const MAX_PASTE_DEPTH = 100;

export function encodeClipboard(nodes: MapNode[]): string {
  return JSON.stringify({ simpleMindMap: true, data: nodes });
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

const invalid = () => new MapError('CLIPBOARD_INVALID', 'The clipboard does not contain node data');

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
    throw new MapError('CLIPBOARD_EMPTY', 'The clipboard is empty or too large');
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
