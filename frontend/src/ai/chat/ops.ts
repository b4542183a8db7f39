// The changes a chat answer suggests, read from one of two places: the checked proposal the
// backend attaches on the tool route ("structured"), or an operation block the model
// writes into its answer on the selected-node route ("legacy_selected"). Only what passes
// here is ever offered to the user.
import { comparableText, suggestedText } from './text';

export type OpKind = 'add' | 'tree' | 'rename' | 'delete';

export interface TreeItem {
  text: string;
  children: TreeItem[];
}

export interface SuggestedOp {
  op: OpKind;
  parent?: string;
  uid?: string;
  text?: string;
  children?: TreeItem[];
  path: string;
  // The target's plain text as the model saw it; applied only while the node still holds it.
  expectedText: string;
  grantId?: string;
  consumed?: boolean;
  expired?: boolean;
}

export type RejectReason = 'malformed' | 'unsupported' | 'missing-path' | 'out-of-scope' | 'empty' | 'no-op' | 'incomplete' | 'bad-path';

export interface ChatSource {
  ref?: string;
  path: string;
  uid: string;
  text: string;
}

export interface ChatContext {
  sources?: ChatSource[];
  candidates?: ChatSource[];
  mutationMode?: string;
  proposal?: { summary?: unknown; operations?: unknown } | null;
}

export interface ParsedAnswer {
  body: string;
  ops: SuggestedOp[];
  rejected: RejectReason[];
}

export const TREE_MAX_DEPTH = 5;
export const TREE_MAX_NODES = 120;

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => !!v && typeof v === 'object' && !Array.isArray(v);
const str = (v: unknown): string => (typeof v === 'string' ? v : '');

// Nested children kept to 5 levels and 120 nodes in document order; the rest is dropped.
export function limitTree(children: unknown): TreeItem[] {
  let budget = TREE_MAX_NODES;
  const walk = (list: unknown, depth: number): TreeItem[] => {
    const out: TreeItem[] = [];
    if (!Array.isArray(list) || depth > TREE_MAX_DEPTH) return out;
    for (const c of list) {
      if (budget <= 0) break;
      const text = suggestedText(isRec(c) ? c.text : c);
      if (!text) continue;
      budget--;
      out.push({ text, children: walk(isRec(c) ? c.children : undefined, depth + 1) });
    }
    return out;
  };
  return walk(children, 1);
}

export function treeSize(items: TreeItem[]): number {
  return items.reduce((n, c) => n + 1 + treeSize(c.children), 0);
}

export function treeDepth(items: TreeItem[]): number {
  return items.reduce((d, c) => Math.max(d, 1 + treeDepth(c.children)), 0);
}

// ---- structured ----------------------------------------------------------------------

function structuredOp(v: unknown): SuggestedOp | RejectReason {
  if (!isRec(v)) return 'malformed';
  const op = str(v.op);
  const path = str(v.path);
  const expectedText = str(v.expectedText);
  if (op !== 'add' && op !== 'tree' && op !== 'rename') return 'unsupported';
  if (!path) return 'missing-path';
  if (op === 'add') {
    const text = suggestedText(v.text);
    if (!str(v.parent) || !text) return 'incomplete';
    return { op, parent: str(v.parent), text, path, expectedText };
  }
  if (op === 'tree') {
    const children = limitTree(v.children);
    if (!str(v.parent) || !children.length) return 'incomplete';
    return { op, parent: str(v.parent), children, path, expectedText };
  }
  const text = suggestedText(v.text);
  if (!str(v.uid) || !text) return 'incomplete';
  return { op, uid: str(v.uid), text, path, expectedText };
}

// ---- operation block -----------------------------------------------------------------

const OPEN = /<tavik:ops>/i;
const CLOSE = /<\/tavik:[a-z]*>?/i;
const FENCE_LINE = /^\s*(```|~~~)[^\n]*$/;

// The answer split into its prose and the operation block (null when it has none).
export function splitOpsBlock(answer: string): { body: string; block: string | null } {
  const open = OPEN.exec(answer);
  let body = answer;
  let block: string | null = null;
  if (open) {
    const rest = answer.slice(open.index + open[0].length);
    const close = CLOSE.exec(rest);
    block = close ? rest.slice(0, close.index) : rest;
    body = answer.slice(0, open.index) + (close ? rest.slice(close.index + close[0].length) : '');
  }
  const lines = body.split('\n').filter((l) => !FENCE_LINE.test(l));
  return { body: lines.join('\n').trim(), block };
}

// Every balanced {…} of the block (braces inside JSON strings do not count) and whether
// anything else of substance was left between them.
export function blockObjects(block: string): { objects: string[]; stray: number } {
  const objects: string[] = [];
  let stray = 0;
  let gap = '';
  const endGap = () => {
    if (gap.replace(/```|~~~|[\s,[\]]/g, '') !== '') stray++;
    gap = '';
  };
  let i = 0;
  while (i < block.length) {
    if (block[i] !== '{') {
      gap += block[i++];
      continue;
    }
    let depth = 0;
    let inString = false;
    let j = i;
    for (; j < block.length; j++) {
      const ch = block[j];
      if (inString) {
        if (ch === '\\') j++;
        else if (ch === '"') inString = false;
      } else if (ch === '"') inString = true;
      else if (ch === '{') depth++;
      else if (ch === '}' && --depth === 0) break;
    }
    if (j >= block.length) {
      // An object never closed: the rest of the block is one malformed entry.
      gap += block.slice(i);
      break;
    }
    endGap();
    objects.push(block.slice(i, j + 1));
    i = j + 1;
  }
  endGap();
  return { objects, stray };
}

function blockOp(raw: string, candidates: ChatSource[]): SuggestedOp | RejectReason {
  let v: unknown;
  try {
    v = JSON.parse(raw);
  } catch {
    return 'malformed';
  }
  if (!isRec(v)) return 'malformed';
  const op = str(v.op);
  if (op !== 'add' && op !== 'tree' && op !== 'rename' && op !== 'delete') return 'unsupported';
  const path = str(v.path);
  if (!path) return 'missing-path';
  const target = op === 'add' || op === 'tree' ? str(v.parent) : str(v.uid);
  const cand = candidates.find((c) => c.path === path && c.uid === target && target !== '');
  if (!cand) return 'out-of-scope';
  const expectedText = cand.text;
  if (op === 'delete') return { op, uid: target, path, expectedText };
  if (op === 'tree') {
    const children = limitTree(v.children);
    if (!children.length) return 'empty';
    return { op, parent: target, children, path, expectedText };
  }
  const text = suggestedText(v.text);
  if (!text) return 'empty';
  if (op === 'add') return { op, parent: target, text, path, expectedText };
  if (comparableText(text) === comparableText(expectedText)) return 'no-op';
  return { op, uid: target, text, path, expectedText };
}

function parseBlock(answer: string, candidates: ChatSource[]): ParsedAnswer {
  const { body, block } = splitOpsBlock(answer);
  const out: ParsedAnswer = { body, ops: [], rejected: [] };
  if (block === null) return out;
  const { objects, stray } = blockObjects(block);
  for (let k = 0; k < stray; k++) out.rejected.push('malformed');
  for (const raw of objects) {
    const r = blockOp(raw, candidates);
    if (typeof r === 'string') out.rejected.push(r);
    else out.ops.push(r);
  }
  return out;
}

// The suggestions of a finished answer, by the mutation mode of its context.
export function parseSuggestions(answer: string, ctx: ChatContext | null | undefined): ParsedAnswer {
  const mode = ctx?.mutationMode;
  if (mode === 'structured') {
    const ops = ctx?.proposal && Array.isArray(ctx.proposal.operations) ? ctx.proposal.operations : [];
    if (!ops.length) return parseBlock(answer, ctx?.candidates ?? []);
    const out: ParsedAnswer = { body: str(ctx?.proposal?.summary) || answer, ops: [], rejected: [] };
    for (const v of ops) {
      const r = structuredOp(v);
      if (typeof r === 'string') out.rejected.push(r);
      else out.ops.push(r);
    }
    return out;
  }
  if (mode === 'legacy_selected') return parseBlock(answer, ctx?.candidates ?? []);
  return { body: answer, ops: [], rejected: [] };
}

// A map path an operation may name: relative, ending in .tavi, no backslashes and no
// empty, "." or ".." segments.
export function safeMapPath(p: string): boolean {
  if (!p.endsWith('.tavi') || p.includes('\\') || p.startsWith('/')) return false;
  return p.split('/').every((s) => s !== '' && s !== '.' && s !== '..');
}

// The operation as compared against its grant: keys sorted, without the grant or marks.
export function canonicalOp(op: SuggestedOp): string {
  const sort = (v: unknown): unknown => {
    if (Array.isArray(v)) return v.map(sort);
    if (!isRec(v)) return v;
    const out: Rec = {};
    for (const k of Object.keys(v).sort()) {
      if (k === 'grantId' || k === 'consumed' || k === 'expired' || v[k] === undefined) continue;
      out[k] = sort(v[k]);
    }
    return out;
  };
  return JSON.stringify(sort(op));
}
