// Applies a checked batch to a copy of the canvas data: renames first, then all deletes
// together, then the additions grouped per parent. The caller swaps the result in as one
// undo step, so the map never shows half a batch.
import { escapeText } from '@/editor/sanitize';
import type { SuggestedOp, TreeItem } from './ops';
import { indexTree, targetOf, type MapNode } from './preflight';

function richLine(text: string): string {
  return `<p>${escapeText(text)}</p>`;
}

function newNode(text: string, children: MapNode[] = []): MapNode {
  return { data: { text: richLine(text), richText: true, expand: true, uid: crypto.randomUUID() }, children };
}

function fromTree(items: TreeItem[]): MapNode[] {
  return items.map((c) => newNode(c.text, fromTree(c.children)));
}

function countOf(nodes: MapNode[]): number {
  return nodes.reduce((n, c) => n + 1 + countOf(c.children ?? []), 0);
}

// Changes `root` in place; returns the number of changes (every inserted node counts).
// Throws when a target is missing, leaving the caller to restore its copy.
export function applyBatch(root: MapNode, batch: SuggestedOp[]): number {
  const index = indexTree(root);
  if (!index) throw new Error('duplicate node uid');
  const find = (op: SuggestedOp) => {
    const e = index.get(targetOf(op));
    if (!e) throw new Error(`node ${targetOf(op)} not found`);
    return e;
  };
  let changes = 0;
  for (const op of batch.filter((o) => o.op === 'rename')) {
    const n = find(op).node;
    n.data = { ...n.data, text: richLine(op.text ?? ''), richText: true };
    changes++;
  }
  const doomed = new Set(batch.filter((o) => o.op === 'delete').map((o) => (find(o), targetOf(o))));
  if (doomed.size) {
    const prune = (n: MapNode) => {
      if (!Array.isArray(n.children)) return;
      n.children = n.children.filter((c) => !doomed.has(typeof c.data?.uid === 'string' ? c.data.uid : ''));
      n.children.forEach(prune);
    };
    prune(root);
    changes += doomed.size;
  }
  const perParent = new Map<string, MapNode[]>();
  for (const op of batch) {
    if (op.op !== 'add' && op.op !== 'tree') continue;
    find(op);
    const list = perParent.get(targetOf(op)) ?? [];
    if (op.op === 'add') list.push(newNode(op.text ?? ''));
    else list.push(...fromTree(op.children ?? []));
    perParent.set(targetOf(op), list);
  }
  for (const [uid, nodes] of perParent) {
    const parent = index.get(uid)!.node;
    parent.children = [...(Array.isArray(parent.children) ? parent.children : []), ...nodes];
    if (parent.data) parent.data.expand = true;
    changes += countOf(nodes);
  }
  return changes;
}
