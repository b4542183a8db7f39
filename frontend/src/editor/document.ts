// The map file as the editor reads and writes it: `version`, `root`, `layout`, `theme`,
// then any other keys the file had, indented by two spaces. Node data keeps every key
// the editor does not know; only the canvas's transient render marks are dropped.
import { codedError } from '@/backend/errors';
import { servedImage, storedImage } from './assets';
import { drawFormulas } from './formula';
import { escapeText, sanitizeRichText } from './sanitize';

export interface MapNode {
  data: Record<string, unknown>;
  children?: MapNode[];
  [key: string]: unknown;
}

export interface MapDocument {
  root: MapNode;
  layout: string;
  theme: { template: string; config: Record<string, unknown>; [key: string]: unknown };
  extra: Record<string, unknown>;
}

export const NOT_JSON = 'file is not valid JSON and may be corrupted; loading stopped to prevent overwrite';

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

// Keys the canvas adds while it renders; they mean nothing in a file.
const TRANSIENT = ['isActive', 'resetRichText', 'needUpdate'];

export function parseMapDocument(content: string): MapDocument {
  let doc: unknown;
  try {
    doc = JSON.parse(content);
  } catch {
    throw codedError('MAP_INVALID', NOT_JSON);
  }
  if (!isObject(doc)) throw codedError('MAP_INVALID', 'map content must be a JSON object');
  const root = doc.root;
  if (!isObject(root)) throw codedError('MAP_INVALID', 'map is missing object root');
  if (!isObject(root.data)) throw codedError('MAP_INVALID', 'map is missing object root.data');
  const theme = isObject(doc.theme) ? doc.theme : {};
  const extra: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(doc)) {
    if (k !== 'version' && k !== 'root' && k !== 'layout' && k !== 'theme') extra[k] = v;
  }
  return {
    root: root as MapNode,
    layout: typeof doc.layout === 'string' ? doc.layout : '',
    theme: {
      ...theme,
      template: typeof theme.template === 'string' ? theme.template : '',
      config: isObject(theme.config) ? theme.config : {},
    },
    extra,
  };
}

export function generalizationsOf(data: Record<string, unknown>): Record<string, unknown>[] {
  const g = data.generalization;
  if (Array.isArray(g)) return g.filter(isObject);
  if (isObject(g)) return [g];
  return [];
}

export function walkNodes(root: MapNode, fn: (node: MapNode, depth: number, parent: MapNode | null) => void): void {
  const stack: [MapNode, number, MapNode | null][] = [[root, 0, null]];
  while (stack.length) {
    const [node, depth, parent] = stack.pop()!;
    fn(node, depth, parent);
    const kids = Array.isArray(node.children) ? node.children : [];
    for (let i = kids.length - 1; i >= 0; i--) if (isObject(kids[i])) stack.push([kids[i], depth + 1, node]);
  }
}

// A text as the rich-text canvas holds it.
function richText(holder: Record<string, unknown>): void {
  const text = typeof holder.text === 'string' ? holder.text : holder.text == null ? '' : String(holder.text);
  if (holder.richText === true) {
    holder.text = drawFormulas(sanitizeRichText(text));
  } else {
    holder.text = `<p>${escapeText(text).replace(/\r\n|\r|\n/g, '<br>')}</p>`;
    holder.richText = true;
  }
}

// The tree as handed to the canvas (a deep copy): served image addresses, every text
// rich and sanitised.
export function treeForCanvas(root: MapNode): MapNode {
  const copy = structuredClone(root) as MapNode;
  walkNodes(copy, (node) => {
    if (!isObject(node.data)) node.data = { text: '' };
    const data = node.data;
    if (!Array.isArray(node.children)) node.children = [];
    if (typeof data.image === 'string') data.image = servedImage(data.image);
    // The canvas fills this in while rendering; filling it in first keeps a freshly loaded
    // map from looking changed.
    if (typeof data.expand !== 'boolean') data.expand = true;
    richText(data);
    for (const g of generalizationsOf(data)) richText(g);
  });
  return copy;
}

// The tree as written to the file (transforms `root` in place).
export function treeForFile(root: MapNode, origin: string): MapNode {
  // The canvas stamps its own version on the root of its copies.
  delete root.smmVersion;
  walkNodes(root, (node) => {
    const data = node.data;
    if (!isObject(data)) return;
    for (const k of TRANSIENT) delete data[k];
    if (typeof data.image === 'string') data.image = storedImage(data.image, origin);
    if (data.richText === true && typeof data.text === 'string') data.text = sanitizeRichText(data.text);
    for (const g of generalizationsOf(data)) {
      for (const k of TRANSIENT) delete g[k];
      if (g.richText === true && typeof g.text === 'string') g.text = sanitizeRichText(g.text);
    }
  });
  return root;
}

export function serializeMapDocument(doc: {
  root: MapNode;
  layout: string;
  theme: MapDocument['theme'];
  extra?: Record<string, unknown>;
}): string {
  const { template, config, ...themeRest } = doc.theme;
  const out: Record<string, unknown> = {
    version: 1,
    root: doc.root,
    layout: doc.layout,
    theme: { template, config, ...themeRest },
  };
  for (const [k, v] of Object.entries(doc.extra ?? {})) if (!(k in out)) out[k] = v;
  return JSON.stringify(out, null, 2);
}
