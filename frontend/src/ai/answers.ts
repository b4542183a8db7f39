// What the quick actions send about a node and how they read the model's answers. Node
// data here is the canvas's plain record ({data, children}); texts are reduced to their
// words before they go to the model.
import { plainText } from '@/panels/outlineModel';

export interface NodeRecord {
  data?: { text?: unknown; richText?: unknown; [k: string]: unknown };
  children?: NodeRecord[];
}

export function nodeText(n: NodeRecord): string {
  return plainText(n.data?.text, n.data?.richText === true);
}

// The expansion's context: where the node sits and which branches it already has, so
// the model neither repeats them nor strays from the topic.
export function expandContext(ancestors: NodeRecord[], node: NodeRecord): string {
  const parts: string[] = [];
  const path = ancestors.map(nodeText).filter((s) => s !== '');
  if (path.length) parts.push(`所属路径：${path.join(' / ')}`);
  const kids = (node.children ?? []).map(nodeText).filter((s) => s !== '');
  if (kids.length) parts.push(`已有分支：${kids.join('、')}`);
  return parts.join('；');
}

// The subtree as an outline: one line per node, two spaces per level.
export function outlineOf(node: NodeRecord): string {
  const lines: string[] = [];
  const walk = (n: NodeRecord, depth: number) => {
    lines.push(`${'  '.repeat(depth)}${nodeText(n)}`);
    for (const c of n.children ?? []) walk(c, depth + 1);
  };
  walk(node, 0);
  return lines.join('\n');
}

// The list items of an expansion answer, one branch each.
export function parseBranches(answer: string): string[] {
  const out: string[] = [];
  for (const line of answer.split(/\r\n|\r|\n/)) {
    const m = /^[-*+]\s+(.*)$/.exec(line.trim());
    if (!m) continue;
    const text = m[1].trim();
    if (text) out.push(text);
  }
  return out;
}

const FENCE = /^\s*(```|~~~)/;
const OPENING = ['"', "'", '「', '『'];
const CLOSING = ['"', "'", '」', '』'];

// The first line of a one-line answer (summary, polish): code fences dropped, then one
// leading and one trailing quotation mark.
export function firstLine(answer: string): string {
  const line = answer
    .split(/\r\n|\r|\n/)
    .filter((l) => !FENCE.test(l))
    .map((l) => l.trim())
    .find((l) => l !== '');
  if (!line) return '';
  let s = line;
  if (OPENING.includes(s[0])) s = s.slice(1);
  if (s && CLOSING.includes(s[s.length - 1])) s = s.slice(0, -1);
  return s.trim();
}

// A generated Markdown answer without the code fence a model may wrap it in: one opening
// fence line at the start and one closing fence at the end.
export function stripFences(md: string): string {
  let s = md.replace(/^\s*(```|~~~)[^\n]*(\n|$)/, '');
  s = s.replace(/\n?[ \t]*(```|~~~)[ \t]*\s*$/, '');
  return s;
}
