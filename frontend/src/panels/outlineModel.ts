// The outline panel's view of the open map: the node tree as indented rows, with
// branches folded in the panel only (the canvas keeps its own expand state).
import { escapeText } from '@/editor/sanitize';
import { formulasAsSource } from '@/editor/formula';

export interface OutlineNode {
  data?: { text?: unknown; uid?: unknown; richText?: unknown };
  children?: OutlineNode[];
}

export interface OutlineRow {
  uid: string;
  text: string;
  depth: number;
  isRoot: boolean;
  richText: boolean;
  hasChildren: boolean;
  collapsed: boolean;
}

// A node text as plain words: rich text has its markup removed (parsed inertly).
export function plainText(text: unknown, richText: boolean): string {
  if (typeof text !== 'string') return '';
  if (!richText) return text;
  const tpl = document.createElement('template');
  tpl.innerHTML = text.replace(/<br\s*\/?>/gi, ' ').replace(/<\/p>\s*<p/gi, '</p> <p');
  formulasAsSource(tpl.content);
  return (tpl.content.textContent ?? '').replace(/\s+/g, ' ').trim();
}

// The text a rename stores: rich-text nodes get the typed words escaped inside a
// paragraph, plain nodes keep them as typed.
export function renamedText(typed: string, richText: boolean): string {
  return richText ? `<p>${escapeText(typed)}</p>` : typed;
}

function uidOf(n: OutlineNode): string {
  return typeof n.data?.uid === 'string' ? n.data.uid : '';
}

// The visible rows: children of a collapsed row are left out.
export function outlineRows(root: OutlineNode | null | undefined, collapsed: ReadonlySet<string>): OutlineRow[] {
  const rows: OutlineRow[] = [];
  if (!root) return rows;
  const visit = (n: OutlineNode, depth: number) => {
    const uid = uidOf(n);
    const kids = Array.isArray(n.children) ? n.children : [];
    const richText = n.data?.richText === true;
    const folded = kids.length > 0 && collapsed.has(uid);
    rows.push({
      uid,
      text: plainText(n.data?.text, richText),
      depth,
      isRoot: depth === 0,
      richText,
      hasChildren: kids.length > 0,
      collapsed: folded,
    });
    if (!folded) for (const c of kids) visit(c, depth + 1);
  };
  visit(root, 0);
  return rows;
}

// The UIDs of the nodes above `uid`, root first; empty when it is the root or absent.
export function ancestorsOf(root: OutlineNode | null | undefined, uid: string): string[] {
  if (!root || !uid) return [];
  const path: string[] = [];
  const find = (n: OutlineNode): boolean => {
    if (uidOf(n) === uid) return true;
    path.push(uidOf(n));
    for (const c of n.children ?? []) if (find(c)) return true;
    path.pop();
    return false;
  };
  return find(root) ? path : [];
}

// The folded set after selecting `uid`: the branches leading to it open up.
export function revealed(collapsed: ReadonlySet<string>, root: OutlineNode | null | undefined, uid: string): Set<string> {
  const next = new Set(collapsed);
  for (const a of ancestorsOf(root, uid)) next.delete(a);
  return next;
}
