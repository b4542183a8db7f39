// The chat panel's conversations for the open vault: sending questions as AI tasks,
// folding their streamed text, context views and activities into the answer, turning
// finished answers into suggestions, and keeping the whole document saved. Lives outside
// the panel so an answer keeps streaming while the panel is closed.
import { ref } from 'vue';
import { backend } from '@/backend';
import { t } from '@/i18n';
import { aiErrorView } from '../errors';
import { runTask, type AITask, type Usage } from '../tasks';
import { GrantStore } from './grants';
import { parseSuggestions, treeDepth, treeSize, type ChatContext, type ChatSource, type SuggestedOp } from './ops';
import {
  closeActivities,
  composeQuestion,
  newSessionID,
  readActivities,
  sessionTitle,
  settleLoaded,
  type ChatMessage,
  type ChatSession,
  type ContextItem,
  type Suggestion,
} from './session';

export const SAVE_DELAY_MS = 600;

export interface ChatNotices {
  info(text: string): void;
  warning(text: string): void;
}

function sourcesOf(v: unknown): ChatSource[] | undefined {
  if (!Array.isArray(v)) return undefined;
  return v
    .filter((s) => s && typeof s === 'object' && typeof s.path === 'string' && typeof s.uid === 'string')
    .map((s) => ({ ref: typeof s.ref === 'string' ? s.ref : '', path: s.path, uid: s.uid, text: typeof s.text === 'string' ? s.text : '' }));
}

function label(op: SuggestedOp): string {
  let inner: string;
  if (op.op === 'rename') inner = t('chat.op.rename', { from: op.expectedText, to: op.text });
  else if (op.op === 'add') inner = t('chat.op.add', { text: op.text, parent: op.expectedText });
  else if (op.op === 'delete') inner = t('chat.op.delete', { text: op.expectedText });
  else {
    const kids = op.children ?? [];
    const first = kids.slice(0, 3).map((c) => c.text).join(', ');
    inner = t('chat.op.tree', { count: treeSize(kids), depth: treeDepth(kids), parent: op.expectedText, first });
  }
  return op.path ? t('chat.op.inMap', { path: op.path, label: inner }) : inner;
}

export class ChatStore {
  readonly sessions = ref<ChatSession[]>([]);
  readonly activeID = ref('');
  readonly running = ref<Record<string, AITask>>({});
  readonly grants = new GrantStore();
  private vault: string | null = null;
  private loading: Promise<void> | null = null;
  private saveTimer: ReturnType<typeof setTimeout> | null = null;
  private dirty = false;
  private saveFailedShown = false;

  constructor(private readonly notices: ChatNotices) {
    window.addEventListener('beforeunload', () => this.saveNow());
  }

  active(): ChatSession | null {
    return this.sessions.value.find((s) => s.id === this.activeID.value) ?? null;
  }

  // Loads the vault's document once per vault; another vault starts afresh.
  ensureVault(root: string | null): Promise<void> {
    if (root === this.vault && this.loading) return this.loading;
    this.vault = root;
    this.sessions.value = [];
    this.activeID.value = '';
    if (!root) return (this.loading = Promise.resolve());
    this.loading = backend.call('LoadChatSessions').then(
      (text) => {
        if (this.vault !== root) return;
        this.sessions.value = settleLoaded(typeof text === 'string' ? text : '[]');
        this.activeID.value = this.sessions.value[0]?.id ?? '';
      },
      (e: unknown) => this.notices.warning(aiErrorView(e).text),
    );
    return this.loading;
  }

  newChat(): void {
    this.activeID.value = '';
  }

  select(id: string): void {
    this.activeID.value = id;
  }

  remove(id: string): void {
    const s = this.sessions.value.find((x) => x.id === id);
    for (const m of s?.messages ?? []) if (m.taskID) this.grants.revokeTask(m.taskID);
    this.sessions.value = this.sessions.value.filter((x) => x.id !== id);
    if (this.activeID.value === id) this.activeID.value = '';
    this.changed();
  }

  // ---- saving -----------------------------------------------------------------------------

  changed(): void {
    this.dirty = true;
    if (this.saveTimer !== null) clearTimeout(this.saveTimer);
    this.saveTimer = setTimeout(() => void this.saveNow(), SAVE_DELAY_MS);
  }

  async saveNow(): Promise<void> {
    if (this.saveTimer !== null) clearTimeout(this.saveTimer);
    this.saveTimer = null;
    if (!this.dirty || !this.vault) return;
    this.dirty = false;
    try {
      await backend.call('SaveChatSessions', JSON.stringify(this.sessions.value));
      this.saveFailedShown = false;
    } catch {
      this.dirty = true;
      if (!this.saveFailedShown) this.notices.warning(t('chat.saveFailed'));
      this.saveFailedShown = true;
    }
  }

  // ---- asking -------------------------------------------------------------------------------

  send(text: string, items: ContextItem[], scope: 'current' | 'vault', mapPath: string): void {
    const typed = text.trim();
    if (!typed) return;
    let session = this.active();
    const now = Date.now();
    if (!session) {
      session = { id: newSessionID(now), title: sessionTitle(typed), mapPath, messages: [], tokens: { prompt: 0, completion: 0, total: 0 }, createdAt: now, updatedAt: now };
      this.sessions.value = [session, ...this.sessions.value];
      session = this.sessions.value[0];
      this.activeID.value = session.id;
    }
    const previous = session.messages.slice();
    const composed = composeQuestion(typed, items, previous);
    if (composed.trimmed > 0) this.notices.info(t('chat.trimmed', { count: composed.trimmed }));
    session.messages.push({ role: 'user', text: typed, context: items, scope, mapPath });
    session.messages.push({ role: 'assistant', text: '', pending: true, activities: [{ id: 'thinking', kind: 'thinking', status: 'running' }], activityRevision: 0 });
    // The reactive copy, so that every change below reaches the page.
    const msg = session.messages[session.messages.length - 1];
    this.bumpSession(session);
    this.ask(session, msg, composed, scope, mapPath);
  }

  private ask(session: ChatSession, msg: ChatMessage, c: ReturnType<typeof composeQuestion>, scope: string, mapPath: string): void {
    let backendActivities = false;
    const onContext = (v: unknown) => {
      if (!v || typeof v !== 'object') return;
      const ctx = v as Record<string, unknown>;
      const sources = sourcesOf(ctx.sources);
      if (sources) msg.sources = sources;
      const candidates = sourcesOf(ctx.candidates);
      if (candidates) msg.candidates = candidates;
      if (typeof ctx.mutationMode === 'string') msg.mutationMode = ctx.mutationMode;
      if (ctx.proposal && typeof ctx.proposal === 'object') msg.proposal = ctx.proposal as ChatContext['proposal'];
      const rev = typeof ctx.activityRevision === 'number' ? ctx.activityRevision : -1;
      if (Array.isArray(ctx.activities) && rev > (msg.activityRevision ?? 0)) {
        backendActivities = true;
        msg.activities = readActivities(ctx.activities);
        msg.activityRevision = rev;
      }
      this.changed();
    };
    const task = runTask('AIChat', [session.id, c.question, c.history, scope, mapPath, c.targets], {
      acceptStop: true,
      onStarted: onContext,
      onContext,
      onDelta: (text) => {
        msg.text = text;
        const acts = msg.activities ?? [];
        if (!backendActivities) {
          msg.activities = acts.map((a) => (a.id === 'thinking' && a.status === 'running' ? { ...a, status: 'done' as const } : a));
        }
        if (!(msg.activities ?? []).some((a) => a.kind === 'answering')) msg.activities = [...(msg.activities ?? []), { id: 'answering', kind: 'answering', status: 'running' }];
        this.changed();
      },
    });
    msg.taskID = task.id;
    this.running.value = { ...this.running.value, [task.id]: task };
    task.result.then(
      (r) => {
        msg.pending = false;
        msg.raw = r.text;
        if (r.outcome === 'done') {
          msg.activities = closeActivities(msg.activities ?? [], 'done');
          this.suggest(msg, r.text);
        } else {
          msg.text = r.text;
          msg.cancelled = true;
          msg.activities = closeActivities(msg.activities ?? [], 'cancelled');
          if (!r.text && !backendActivities) session.messages.splice(session.messages.indexOf(msg), 1);
        }
        this.addUsage(session, r.usage);
        this.settled(session, task.id);
      },
      (e: unknown) => {
        msg.pending = false;
        const view = aiErrorView(e);
        msg.error = view.text;
        msg.errorCode = view.code;
        msg.activities = closeActivities(msg.activities ?? [], 'error');
        this.settled(session, task.id);
      },
    );
  }

  private suggest(msg: ChatMessage, answer: string): void {
    const ctx: ChatContext = { candidates: msg.candidates, mutationMode: msg.mutationMode, proposal: msg.proposal };
    const parsed = parseSuggestions(answer, ctx);
    msg.text = parsed.body;
    let rejected = parsed.rejected.length;
    const suggestions: Suggestion[] = [];
    for (const op of parsed.ops) {
      if (msg.taskID && this.grants.issue(msg.taskID, op)) suggestions.push({ label: label(op), op });
      else rejected++;
    }
    if (suggestions.length) msg.suggestions = suggestions;
    if (rejected) msg.rejectedCount = rejected;
  }

  private addUsage(session: ChatSession, u: Usage | null): void {
    if (!u) return;
    session.tokens = { prompt: session.tokens.prompt + u.prompt, completion: session.tokens.completion + u.completion, total: session.tokens.total + u.total };
  }

  private settled(session: ChatSession, taskID: string): void {
    const { [taskID]: _gone, ...rest } = this.running.value;
    this.running.value = rest;
    this.bumpSession(session);
  }

  private bumpSession(session: ChatSession): void {
    session.updatedAt = Date.now();
    this.changed();
  }

  isRunning(msg: ChatMessage): boolean {
    return !!msg.taskID && !!this.running.value[msg.taskID];
  }

  async stop(msg: ChatMessage): Promise<void> {
    const task = msg.taskID ? this.running.value[msg.taskID] : undefined;
    if (task) await task.stop();
  }

  // Asks a user message again: the answers after it are dropped and their grants revoked.
  retry(session: ChatSession, userIndex: number): void {
    const user = session.messages[userIndex];
    if (!user || user.role !== 'user') return;
    for (const m of session.messages.slice(userIndex)) if (m.taskID) this.grants.revokeTask(m.taskID);
    const previous = session.messages.slice(0, userIndex);
    session.messages.splice(userIndex + 1);
    const composed = composeQuestion(user.text, user.context ?? [], previous);
    session.messages.push({ role: 'assistant', text: '', pending: true, activities: [{ id: 'thinking', kind: 'thinking', status: 'running' }], activityRevision: 0 });
    const msg = session.messages[session.messages.length - 1];
    this.bumpSession(session);
    this.ask(session, msg, composed, user.scope ?? 'current', user.mapPath ?? '');
  }
}

let store: ChatStore | null = null;

export function useChatStore(notices: ChatNotices): ChatStore {
  if (!store) store = new ChatStore(notices);
  return store;
}
