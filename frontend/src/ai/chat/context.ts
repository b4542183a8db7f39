// Selected nodes as context items of a question: where each sits, its subtree as an
// indented list with UIDs (so the model can name the nodes it wants changed), and every
// UID of that subtree (the nodes the answer may touch).
import { plainText } from '@/panels/outlineModel';
import type { ContextItem } from './session';

export interface CanvasRecord {
  data?: { uid?: unknown; text?: unknown; richText?: unknown };
  children?: CanvasRecord[];
}

const MAX_ITEM_TEXT = 2000;

const textOf = (n: CanvasRecord) => plainText(n.data?.text, n.data?.richText === true);
const uidOf = (n: CanvasRecord) => (typeof n.data?.uid === 'string' ? n.data.uid : '');

export function contextItem(node: CanvasRecord, ancestors: CanvasRecord[]): ContextItem {
  const lines: string[] = [];
  const uids: string[] = [];
  const walk = (n: CanvasRecord, depth: number) => {
    const uid = uidOf(n);
    if (uid) uids.push(uid);
    lines.push(`${'  '.repeat(depth)}-${uid ? ` [uid=${uid}]` : ''} ${textOf(n)}`);
    for (const c of n.children ?? []) walk(c, depth + 1);
  };
  walk(node, 0);
  let text = lines.join('\n');
  const chars = Array.from(text);
  const truncated = chars.length > MAX_ITEM_TEXT;
  if (truncated) text = chars.slice(0, MAX_ITEM_TEXT).join('');
  const item: ContextItem = {
    kind: 'node',
    uid: uidOf(node),
    title: textOf(node) || '(Untitled)',
    path: ancestors.map(textOf),
    count: lines.length,
    uids,
    text,
  };
  if (truncated) item.truncated = true;
  return item;
}
