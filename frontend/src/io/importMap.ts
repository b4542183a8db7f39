// Importing an outside file as a new map: read and parse it by its extension, build the
// map text, store its inline pictures as attachments and choose a free name at the top of
// the vault. The caller runs `importFile` inside the transition gate.
import type { TreeNode } from '@/backend/records';
import { errors } from './errors';
import { inlineImageSubtype, isAttachmentPath, isDataAddress } from './images';

export type ImportKind = 'xmind' | 'md' | 'json';

// A node as the canvas library stores it; other keys pass through untouched.
export interface MapNode {
  data: Record<string, unknown>;
  children?: MapNode[];
  [key: string]: unknown;
}

export interface ParsedImport {
  root: MapNode;
  layout?: unknown;
  theme?: unknown;
}

export interface ImportDeps {
  // SaveAsset(name, dataURL) → { path, kind, name }.
  saveAsset(name: string, dataURL: string): Promise<{ path?: unknown }>;
  // ImportMap(path, content) → { tree, path }.
  importMap(path: string, content: string): Promise<{ tree?: TreeNode | null; path?: string }>;
  // Rich text of imported nodes goes through the editor's sanitiser.
  sanitize(html: string): string;
  // The XMind reader of the canvas library (loaded on demand: it pulls in JSZip).
  parseXMind(file: Blob): Promise<unknown>;
  // The Markdown converter of the canvas library.
  parseMarkdown(text: string): Promise<unknown>;
  // Identifier for nodes that come without one.
  newUID(): string;
}

export function importKind(fileName: string): ImportKind | null {
  const dot = fileName.lastIndexOf('.');
  if (dot < 0) return null;
  switch (fileName.slice(dot + 1).toLowerCase()) {
    case 'xmind':
      return 'xmind';
    case 'md':
      return 'md';
    case 'json':
    case 'tavi':
      return 'json';
    default:
      return null;
  }
}

// The file's name without folders and without its last extension.
export function wantedName(fileName: string): string {
  const base = fileName.split(/[\\/]/).pop() ?? '';
  const dot = base.lastIndexOf('.');
  return dot < 0 ? base : base.slice(0, dot);
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function hasData(v: unknown): v is MapNode {
  return isObject(v) && isObject(v.data);
}

// `.json` and `.tavi`: the tree is the object's `root`, or else the object itself; its
// `layout` and `theme` are kept when present.
export function parseJSONImport(text: string): ParsedImport {
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    throw errors.noData();
  }
  if (!isObject(doc)) throw errors.noData();
  const tree = doc.root !== undefined && doc.root !== null ? doc.root : doc;
  if (!hasData(tree)) throw errors.noData();
  const out: ParsedImport = { root: tree };
  if (doc.layout !== undefined && doc.layout !== null) out.layout = doc.layout;
  if (doc.theme !== undefined && doc.theme !== null) out.theme = doc.theme;
  return out;
}

function readWithFileReader(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsText(file);
  });
}

async function readText(file: Blob): Promise<string> {
  try {
    return typeof file.text === 'function' ? await file.text() : await readWithFileReader(file);
  } catch {
    throw errors.read();
  }
}

export async function parseImport(kind: ImportKind, file: Blob, deps: Pick<ImportDeps, 'parseXMind' | 'parseMarkdown'>): Promise<ParsedImport> {
  switch (kind) {
    case 'xmind': {
      let root: unknown;
      try {
        root = await deps.parseXMind(file);
      } catch {
        throw errors.xmind();
      }
      if (!hasData(root)) throw errors.xmind();
      return { root };
    }
    case 'md': {
      const text = await readText(file);
      let root: unknown;
      try {
        root = await deps.parseMarkdown(text);
      } catch {
        throw errors.markdown();
      }
      if (!hasData(root)) throw errors.markdown();
      return { root };
    }
    case 'json':
      return parseJSONImport(await readText(file));
  }
}

function walk(node: MapNode, visit: (n: MapNode) => void): void {
  const stack: MapNode[] = [node];
  while (stack.length) {
    const n = stack.pop()!;
    visit(n);
    if (Array.isArray(n.children)) for (const c of n.children) if (hasData(c)) stack.push(c);
  }
}

// Rich text (and the rich text of summaries) sanitised, and a UID for every node that
// has none, so that search hits and links can point at it.
export function prepareTree(root: MapNode, sanitize: (html: string) => string, newUID: () => string): void {
  const clean = (d: Record<string, unknown>) => {
    if (d.richText === true && typeof d.text === 'string') d.text = sanitize(d.text);
  };
  walk(root, (n) => {
    clean(n.data);
    const g = n.data.generalization;
    for (const item of Array.isArray(g) ? g : isObject(g) ? [g] : []) if (isObject(item)) clean(item);
    if (typeof n.data.uid !== 'string' || n.data.uid === '') n.data.uid = newUID();
  });
}

// The imported map's text: version 1, the tree, the layout and the theme, with defaults.
export function mapText(p: ParsedImport): string {
  const doc = {
    version: 1,
    root: p.root,
    layout: p.layout ?? 'logicalStructure',
    theme: p.theme ?? { template: 'default', config: {} },
  };
  return JSON.stringify(doc, null, 2);
}

// Every inline picture must be one of the accepted formats; each is stored as an
// attachment and the node then refers to it by path. All are checked before the first is
// stored, and one picture used by several nodes is stored once.
export async function storeInlineImages(root: MapNode, saveAsset: ImportDeps['saveAsset']): Promise<number> {
  const nodes: MapNode[] = [];
  walk(root, (n) => {
    const img = n.data.image;
    if (typeof img === 'string' && isDataAddress(img)) {
      if (!inlineImageSubtype(img)) throw errors.image();
      nodes.push(n);
    }
  });
  const saved = new Map<string, string>();
  for (const n of nodes) {
    const url = n.data.image as string;
    let path = saved.get(url);
    if (path === undefined) {
      const res = await saveAsset(`imported.${inlineImageSubtype(url)}`, url);
      const p = isObject(res) ? res.path : undefined;
      if (typeof p !== 'string' || !isAttachmentPath(p)) throw errors.imageSave();
      path = p;
      saved.set(url, path);
    }
    n.data.image = path;
  }
  return saved.size;
}

// Every map path in the tree.
export function mapPaths(tree: TreeNode | null | undefined): string[] {
  const out: string[] = [];
  const visit = (n: TreeNode) => {
    if (!n.isDir && /\.tavi$/i.test(n.path)) out.push(n.path);
    for (const c of n.children ?? []) visit(c);
  };
  if (tree) visit(tree);
  return out;
}

// `<name>.tavi`, or `<name>-1.tavi`, `<name>-2.tavi`, … when that path is taken.
export function freeMapPath(name: string, taken: Iterable<string>): string {
  const set = new Set(taken);
  let candidate = `${name}.tavi`;
  for (let i = 1; set.has(candidate); i++) candidate = `${name}-${i}.tavi`;
  return candidate;
}

export interface ImportResult {
  path: string;
  tree: TreeNode | null | undefined;
}

// The whole import of one picked file. Nothing is created unless every step before
// ImportMap succeeded; pictures stored before a failure stay in assets/.
export async function importFile(file: File, tree: TreeNode | null | undefined, deps: ImportDeps): Promise<ImportResult> {
  const kind = importKind(file.name);
  if (!kind) throw errors.format();
  const parsed = await parseImport(kind, file, deps);
  prepareTree(parsed.root, deps.sanitize, deps.newUID);
  await storeInlineImages(parsed.root, deps.saveAsset);
  const content = mapText(parsed);
  const target = freeMapPath(wantedName(file.name), mapPaths(tree));
  const res = await deps.importMap(target, content);
  return { path: typeof res?.path === 'string' && res.path ? res.path : target, tree: res?.tree };
}
