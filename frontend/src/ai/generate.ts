// Whole-map generation: the streamed Markdown answer as a node tree for the canvas, and
// the pace at which its nodes are revealed.
import { escapeText, sanitizeRichText } from '@/editor/sanitize';
import { markdownToForest, type TreeNode } from '@/io/markdown';
import { nodeText, stripFences, type NodeRecord } from './answers';

export interface GenNode {
  data: { text: string; richText: true; uid: string; expand: true };
  children: GenNode[];
}

const DEFAULT_ROOT_TEXTS = ['中心主题', 'Central topic'];
const CONTENT_KEYS = ['image', 'hyperlink', 'note', 'tag', 'media', 'generalization'];

function hasContent(v: unknown): boolean {
  if (v === undefined || v === null || v === '' || v === false) return false;
  if (Array.isArray(v)) return v.length > 0;
  if (typeof v === 'object') return Object.keys(v).length > 0;
  return true;
}

// A map nobody has worked on yet: only the root, with its default text and nothing else.
export function isEmptyMap(root: NodeRecord): boolean {
  if ((root.children ?? []).length > 0) return false;
  if (!DEFAULT_ROOT_TEXTS.includes(nodeText(root))) return false;
  return !CONTENT_KEYS.some((k) => hasContent(root.data?.[k]));
}

// 53-bit string hash (two independent 32-bit lanes), enough to spread keys evenly.
function hash53(s: string, seed: number): number {
  let h1 = 0xdeadbeef ^ seed;
  let h2 = 0x41c6ce57 ^ seed;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 2654435761);
    h2 = Math.imul(h2 ^ c, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return 4294967296 * (2097151 & h2) + (h1 >>> 0);
}

function hex(n: number, width: number): string {
  return n.toString(16).padStart(width, '0').slice(-width);
}

export type UIDKey = (salt: string, parentUID: string, position: number) => string;

// A node's UID follows from its parent's UID and its place among its siblings, never its
// text: the text grows while it streams in, and siblings may share a text.
export const positionUID: UIDKey = (salt, parentUID, position) => {
  const key = `${salt}\u0000${parentUID}\u0000${position}`;
  const a = hex(hash53(key, 1), 13);
  const b = hex(hash53(key, 2), 13);
  const c = hex(hash53(key, 3), 13);
  const h = a + b + c;
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-4${h.slice(13, 16)}-${'89ab'[parseInt(h[16], 16) & 3]}${h.slice(17, 20)}-${h.slice(20, 32)}`;
};

function richOf(n: TreeNode): string {
  return n.data.richText ? sanitizeRichText(n.data.text) : `<p>${escapeText(n.data.text.trim())}</p>`;
}

function convert(n: TreeNode, uid: string, salt: string, key: UIDKey): GenNode {
  return {
    data: { text: richOf(n), richText: true, uid, expand: true },
    children: n.children.map((c, i) => convert(c, key(salt, uid, i), salt, key)),
  };
}

// Gives every node whose UID was already taken a fresh one, so the result never holds a
// UID twice (links and outlines address nodes by it).
export function ensureUniqueUIDs(root: GenNode, fresh: () => string = () => crypto.randomUUID()): number {
  const seen = new Set<string>();
  let replaced = 0;
  const walk = (n: GenNode) => {
    while (seen.has(n.data.uid)) {
      n.data.uid = fresh();
      replaced++;
    }
    seen.add(n.data.uid);
    n.children.forEach(walk);
  };
  walk(root);
  return replaced;
}

// The answer so far as the map's new tree, or null while it holds no node yet. The root
// keeps the map's root UID. An answer without a single top heading is put under the topic.
export function generatedTree(answer: string, topic: string, rootUID: string, salt: string, key: UIDKey = positionUID): GenNode | null {
  const forest = markdownToForest(stripFences(answer));
  if (forest.length === 0) return null;
  const top: TreeNode = forest.length === 1 ? forest[0] : { data: { text: topic }, children: forest };
  const root = convert(top, rootUID, salt, key);
  ensureUniqueUIDs(root);
  return root;
}

export function countNodes(root: GenNode): number {
  let n = 0;
  const walk = (g: GenNode) => {
    n++;
    g.children.forEach(walk);
  };
  walk(root);
  return n;
}

// The tree cut to its first `count` nodes in document order (parents come before their
// children, so every prefix is a tree), and the UID of the last node kept.
export function revealPrefix(root: GenNode, count: number): { tree: GenNode; last: string } {
  let left = Math.max(1, count);
  let last = root.data.uid;
  const copy = (n: GenNode): GenNode => {
    left--;
    last = n.data.uid;
    const children: GenNode[] = [];
    for (const c of n.children) {
      if (left <= 0) break;
      children.push(copy(c));
    }
    return { data: { ...n.data }, children };
  };
  return { tree: copy(root), last };
}

// Milliseconds until the next node is revealed: faster as the backlog grows, fastest once
// the answer is complete.
export function revealDelay(waiting: number, ended: boolean): number {
  if (ended || waiting > 18) return 18;
  if (waiting > 6) return 55;
  return 110;
}

// Whether a node's box comes within `margin` pixels of the canvas's edge.
export function nearEdge(node: DOMRect, canvas: DOMRect, margin = 90): boolean {
  return (
    node.left - canvas.left < margin ||
    node.top - canvas.top < margin ||
    canvas.right - node.right < margin ||
    canvas.bottom - node.bottom < margin
  );
}
