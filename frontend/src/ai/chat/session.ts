// The chat document the panel keeps per vault (saved whole through SaveChatSessions):
// sessions newest first, each with its messages oldest first. Plain records and the
// rules that build and settle them; the panel owns the reactive copy.
import type { ChatContext, ChatSource, SuggestedOp } from './ops';

export interface Activity {
  id: string;
  kind: 'thinking' | 'tool' | 'answering';
  status: 'running' | 'done' | 'error' | 'cancelled';
  tool?: string;
  round?: number;
  call?: number;
  query?: string;
  path?: string;
  count?: number;
  error?: string;
}

export interface ContextItem {
  kind: 'node';
  uid: string;
  title: string;
  path: string[];
  count: number;
  uids: string[];
  text: string;
  truncated?: boolean;
}

export interface Suggestion {
  label: string;
  op: SuggestedOp;
}

export interface ChatMessage {
  role: 'user' | 'assistant';
  text: string;
  context?: ContextItem[];
  scope?: 'current' | 'vault';
  mapPath?: string;
  pending?: boolean;
  cancelled?: boolean;
  error?: string;
  errorCode?: string;
  activities?: Activity[];
  activityRevision?: number;
  sources?: ChatSource[];
  candidates?: ChatSource[];
  mutationMode?: string;
  proposal?: ChatContext['proposal'];
  raw?: string;
  suggestions?: Suggestion[];
  rejectedCount?: number;
  taskID?: string;
}

export interface Tokens {
  prompt: number;
  completion: number;
  total: number;
}

export interface ChatSession {
  id: string;
  title: string;
  mapPath: string;
  messages: ChatMessage[];
  tokens: Tokens;
  createdAt: number;
  updatedAt: number;
}

let idCounter = 0;

export function newSessionID(now = Date.now()): string {
  return `c${now.toString(36)}${++idCounter}`;
}

// The first question, white space collapsed, cut to 24 characters plus "…".
export function sessionTitle(text: string): string {
  const chars = Array.from(text.replace(/\s+/g, ' ').trim());
  return chars.length > 24 ? chars.slice(0, 24).join('') + '…' : chars.join('');
}

const KINDS = new Set(['thinking', 'tool', 'answering']);
const STATUSES = new Set(['running', 'done', 'error', 'cancelled']);
const cut = (v: unknown, n: number) => (typeof v === 'string' && v ? Array.from(v).slice(0, n).join('') : undefined);
const positive = (v: unknown) => (Number.isInteger(v) && (v as number) > 0 ? (v as number) : undefined);

// Activities as the backend reports them, bounded; entries of unknown kind or status dropped.
export function readActivities(v: unknown): Activity[] {
  if (!Array.isArray(v)) return [];
  const out: Activity[] = [];
  for (const a of v) {
    if (!a || typeof a !== 'object') continue;
    const r = a as Record<string, unknown>;
    if (!KINDS.has(r.kind as string) || !STATUSES.has(r.status as string)) continue;
    const item: Activity = { id: cut(r.id, 64) ?? '', kind: r.kind as Activity['kind'], status: r.status as Activity['status'] };
    const extra = {
      tool: cut(r.tool, 64),
      round: positive(r.round),
      call: positive(r.call),
      query: cut(r.query, 96),
      path: cut(r.path, 96),
      count: Number.isInteger(r.count) && (r.count as number) >= 0 ? (r.count as number) : undefined,
      error: cut(r.error, 200),
    };
    for (const [k, val] of Object.entries(extra)) if (val !== undefined) (item as unknown as Record<string, unknown>)[k] = val;
    out.push(item);
  }
  return out;
}

// Closes the running activities of an ended answer; when none was running and none has
// the final status yet, a final marker says how it ended.
export function closeActivities(list: Activity[], status: 'done' | 'error' | 'cancelled'): Activity[] {
  let changed = false;
  const out = list.map((a) => {
    if (a.status !== 'running') return a;
    changed = true;
    return { ...a, status };
  });
  if (!changed && status !== 'done' && !out.some((a) => a.status === status)) out.push({ id: 'terminal', kind: 'thinking', status });
  return out;
}

// ---- composing a question -------------------------------------------------------------

export const CONTEXT_BUDGET = 60000;
const MAX_HISTORY = 12;
const MAX_SCOPE_UIDS = 24;

const escape = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

export function renderItem(item: ContextItem, n: number): string {
  const lines = [`[N${n}] uid=${item.uid}`];
  if (item.path.length) lines.push(`Path: ${item.path.join(' / ')}`);
  const shown = item.uids.slice(0, MAX_SCOPE_UIDS).join(', ');
  const more = item.uids.length > MAX_SCOPE_UIDS ? ` (+${item.uids.length - MAX_SCOPE_UIDS} more; use node tools)` : '';
  lines.push(`Scope UIDs: ${shown}${more}`);
  lines.push(item.text);
  if (item.truncated) lines.push('(Content truncated)');
  return lines.join('\n');
}

export interface Composed {
  question: string;
  history: { role: string; content: string }[];
  targets: string[];
  trimmed: number;
}

// What one question sends: the items and previous messages that fit the budget, the
// question with its context envelope, and the UIDs the answer may change.
export function composeQuestion(text: string, items: ContextItem[], previous: ChatMessage[]): Composed {
  let left = CONTEXT_BUDGET;
  let trimmed = 0;
  const rendered: string[] = [];
  const kept: ContextItem[] = [];
  items.forEach((item) => {
    const r = renderItem(item, kept.length + 1);
    if (r.length + 2 <= left) {
      left -= r.length + 2;
      kept.push(item);
      rendered.push(r);
    } else trimmed++;
  });
  const usable = previous.filter((m) => !m.pending && m.text.trim() !== '').slice(-MAX_HISTORY);
  trimmed += previous.filter((m) => !m.pending && m.text.trim() !== '').length - usable.length;
  const history: { role: string; content: string }[] = [];
  for (let i = usable.length - 1; i >= 0; i--) {
    const m = usable[i];
    const content = m.text;
    if (content.length + 2 > left) {
      trimmed += i + 1;
      break;
    }
    left -= content.length + 2;
    history.unshift({ role: m.role, content });
  }
  const question = [
    '<selected-context>',
    escape(rendered.join('\n\n')),
    '</selected-context>',
    '<user-request>',
    escape(text),
    '</user-request>',
  ].join('\n');
  const targets = [...new Set(kept.flatMap((k) => k.uids))];
  return { question, history, targets, trimmed };
}

// ---- loading -----------------------------------------------------------------------------

// A stored document as the panel may show it: answers that were still running when the
// page went away are settled, and every stored suggestion is spent (grants live only in
// memory).
export function settleLoaded(text: string): ChatSession[] {
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(doc)) return [];
  const out: ChatSession[] = [];
  for (const s of doc) {
    if (!s || typeof s !== 'object' || typeof s.id !== 'string' || !Array.isArray(s.messages)) continue;
    const messages: ChatMessage[] = [];
    for (const m of s.messages as ChatMessage[]) {
      if (!m || (m.role !== 'user' && m.role !== 'assistant') || typeof m.text !== 'string') continue;
      let msg = m;
      if (m.pending) {
        if (!m.text && !(m.activities ?? []).length) continue;
        msg = { ...m, pending: false, cancelled: true, activities: closeActivities(readActivities(m.activities), 'cancelled') };
      }
      if (msg.suggestions) msg = { ...msg, suggestions: msg.suggestions.map((g) => ({ ...g, op: { ...g.op, expired: g.op.consumed ? undefined : true } })) };
      messages.push(msg);
    }
    const tokens = s.tokens && typeof s.tokens === 'object' ? s.tokens : {};
    out.push({
      id: s.id,
      title: typeof s.title === 'string' ? s.title : '',
      mapPath: typeof s.mapPath === 'string' ? s.mapPath : '',
      messages,
      tokens: { prompt: Number(tokens.prompt) || 0, completion: Number(tokens.completion) || 0, total: Number(tokens.total) || 0 },
      createdAt: Number(s.createdAt) || 0,
      updatedAt: Number(s.updatedAt) || 0,
    });
  }
  return out;
}
