// Checks a batch of suggested changes against a map before anything is changed: every
// target must still exist and still hold the text the model read, and the operations
// must not contradict each other. Any conflict refuses the whole batch.
import type { SuggestedOp } from './ops';
import { comparableText, storedPlainText } from './text';

export type ConflictKind = 'invalid-map' | 'duplicate-uid' | 'missing-node' | 'root-node' | 'changed-node' | 'duplicate-target' | 'deleted-ancestor' | 'no-op';

export interface Conflict {
  kind: ConflictKind;
  index: number; // the operation's position in the batch; -1 for the map itself
}

export interface MapNode {
  data?: { uid?: unknown; text?: unknown; [k: string]: unknown };
  children?: MapNode[];
}

interface Entry {
  node: MapNode;
  ancestors: string[];
  root: boolean;
}

export function targetOf(op: SuggestedOp): string {
  return (op.op === 'add' || op.op === 'tree' ? op.parent : op.uid) ?? '';
}

// Every node by UID with the UIDs above it; null when a UID occurs twice.
export function indexTree(root: MapNode): Map<string, Entry> | null {
  const out = new Map<string, Entry>();
  let dup = false;
  const walk = (n: MapNode, ancestors: string[], isRoot: boolean) => {
    const uid = typeof n.data?.uid === 'string' ? n.data.uid : '';
    if (uid) {
      if (out.has(uid)) dup = true;
      out.set(uid, { node: n, ancestors, root: isRoot });
    }
    const below = uid ? [...ancestors, uid] : ancestors;
    for (const c of Array.isArray(n.children) ? n.children : []) walk(c, below, false);
  };
  walk(root, [], true);
  return dup ? null : out;
}

export function nodeComparable(n: MapNode): string {
  return comparableText(storedPlainText(n.data?.text));
}

// The batch against a map's root node.
export function preflightTree(root: MapNode, batch: SuggestedOp[]): Conflict[] {
  const index = indexTree(root);
  if (!index) return [{ kind: 'duplicate-uid', index: -1 }];
  const out: Conflict[] = [];
  const renamed = new Set<string>();
  const deleted = new Set<string>();
  const touched = new Map<string, number>();
  batch.forEach((op, i) => {
    const uid = targetOf(op);
    touched.set(uid, (touched.get(uid) ?? 0) + 1);
    if (op.op === 'delete') deleted.add(uid);
  });
  batch.forEach((op, i) => {
    const uid = targetOf(op);
    const e = index.get(uid);
    if (!e) return out.push({ kind: 'missing-node', index: i });
    if ((op.op === 'rename' || op.op === 'delete') && e.root) return out.push({ kind: 'root-node', index: i });
    if (nodeComparable(e.node) !== comparableText(op.expectedText)) return out.push({ kind: 'changed-node', index: i });
    if (op.op === 'rename') {
      if (renamed.has(uid)) return out.push({ kind: 'duplicate-target', index: i });
      renamed.add(uid);
    }
    if (deleted.has(uid) && (touched.get(uid) ?? 0) > 1) return out.push({ kind: 'duplicate-target', index: i });
    if (e.ancestors.some((a) => deleted.has(a))) return out.push({ kind: 'deleted-ancestor', index: i });
  });
  return out;
}

// The batch against a map file's text.
export function preflightMap(text: string, batch: SuggestedOp[]): Conflict[] {
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    return [{ kind: 'invalid-map', index: -1 }];
  }
  const root = doc && typeof doc === 'object' ? (doc as { root?: unknown }).root : undefined;
  if (!root || typeof root !== 'object' || Array.isArray(root)) return [{ kind: 'invalid-map', index: -1 }];
  return preflightTree(root as MapNode, batch);
}

// The last check on the canvas's own data: targets present, renames still change something.
export function canvasCheck(root: MapNode, batch: SuggestedOp[]): Conflict[] {
  const index = indexTree(root);
  if (!index) return [{ kind: 'duplicate-uid', index: -1 }];
  const out: Conflict[] = [];
  batch.forEach((op, i) => {
    const e = index.get(targetOf(op));
    if (!e) out.push({ kind: 'missing-node', index: i });
    else if (op.op === 'rename' && nodeComparable(e.node) === comparableText(op.text ?? '')) out.push({ kind: 'no-op', index: i });
  });
  return out;
}
