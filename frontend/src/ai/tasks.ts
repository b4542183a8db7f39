// The AI task runner: every AI binding runs as a task named by an id the page makes up;
// its output arrives as events carrying that id. The runner subscribes before it calls
// (a fast model could otherwise answer before anyone listens), keeps only its own task's
// events, and puts the streamed pieces back together by their sequence numbers.
import { backend, codedError } from '@/backend';

export interface Usage {
  prompt: number;
  completion: number;
  total: number;
}

export type TaskOutcome = 'done' | 'stopped' | 'cancelled';

export interface TaskResult {
  outcome: TaskOutcome;
  text: string;
  usage: Usage | null;
}

export interface TaskOptions {
  // Every new piece, with the text reassembled so far.
  onDelta?: (text: string, piece: string) => void;
  // Without it a stop or cancellation rejects with CANCELLED (the caller only wants an answer).
  acceptStop?: boolean;
  // Chat tasks: every context view ("ai:context" and the last value of the closing event).
  onContext?: (ctx: unknown) => void;
  // The binding's own return value, when it answered.
  onStarted?: (value: unknown) => void;
}

export interface AITask {
  readonly id: string;
  readonly result: Promise<TaskResult>;
  // False when the task has ended or a stop is already under way.
  stop(): Promise<boolean>;
}

const ALPHABET = '0123456789abcdefghijklmnopqrstuvwxyz';
let counter = 0;

export function newTaskID(): string {
  const bytes = new Uint8Array(6);
  crypto.getRandomValues(bytes);
  let s = '';
  for (const b of bytes) s += ALPHABET[b % 36];
  return `task-${s}-${++counter}`;
}

function count(rec: Record<string, unknown>, snake: string, camel: string): number {
  const v = rec[snake] ?? rec[camel];
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

// Usage as the backend sends it (snake case) or as other hosts may (camel case).
export function readUsage(v: unknown): Usage | null {
  if (!v || typeof v !== 'object') return null;
  const rec = v as Record<string, unknown>;
  return {
    prompt: count(rec, 'prompt_tokens', 'promptTokens'),
    completion: count(rec, 'completion_tokens', 'completionTokens'),
    total: count(rec, 'total_tokens', 'totalTokens'),
  };
}

// The error of an "ai:error" payload; a payload without a code keeps its message, else its
// code, else a generic text.
export function taskError(payload: unknown): Error {
  const rec = payload && typeof payload === 'object' ? (payload as Record<string, unknown>) : {};
  const code = typeof rec.code === 'string' ? rec.code : '';
  const message = typeof rec.message === 'string' ? rec.message : '';
  return codedError(code, message || code || 'AI request failed');
}

export function cancelledError(): Error {
  return codedError('CANCELLED', 'generation was cancelled');
}

// Starts `binding(taskID, ...args)` as a task.
export function runTask(binding: string, args: unknown[], opts: TaskOptions = {}): AITask {
  const id = newTaskID();
  const pieces = new Map<number, string>();
  let assembled = '';
  let next = 0; // the first sequence number not yet joined into `assembled`
  let ended = false;
  let stopping = false;
  let offs: (() => void)[] = [];
  let settle!: (r: TaskResult) => void;
  let fail!: (e: unknown) => void;
  const result = new Promise<TaskResult>((resolve, reject) => {
    settle = resolve;
    fail = reject;
  });

  const end = (r: TaskResult | Error) => {
    if (ended) return;
    ended = true;
    for (const off of offs) off();
    offs = [];
    if (r instanceof Error) fail(r);
    else if (r.outcome !== 'done' && !opts.acceptStop) fail(cancelledError());
    else settle(r);
  };

  const mine = (v: unknown) => v === id && !ended;

  const onDelta = (tid: unknown, seq: unknown, piece: unknown) => {
    if (!mine(tid) || typeof seq !== 'number' || typeof piece !== 'string') return;
    if (seq < next || pieces.has(seq)) return;
    pieces.set(seq, piece);
    let added = '';
    while (pieces.has(next)) {
      added += pieces.get(next)!;
      pieces.delete(next);
      next++;
    }
    if (!added) return;
    assembled += added;
    opts.onDelta?.(assembled, added);
  };
  const closing = (outcome: TaskOutcome) => (tid: unknown, text: unknown, usage: unknown, ctx?: unknown) => {
    if (!mine(tid)) return;
    if (ctx !== undefined && ctx !== null) opts.onContext?.(ctx);
    const full = typeof text === 'string' ? text : assembled;
    // A cancellation that answers our own stop is a stop.
    end({ outcome: outcome === 'cancelled' && stopping ? 'stopped' : outcome, text: full, usage: readUsage(usage) });
  };
  const onError = (tid: unknown, payload: unknown, ctx?: unknown) => {
    if (!mine(tid)) return;
    if (ctx !== undefined && ctx !== null) opts.onContext?.(ctx);
    end(taskError(payload));
  };
  const onContext = (tid: unknown, ctx: unknown) => {
    if (mine(tid)) opts.onContext?.(ctx);
  };

  const start = async () => {
    await backend.eventsReady();
    offs = [
      backend.on('ai:delta', onDelta),
      backend.on('ai:done', closing('done')),
      backend.on('ai:cancelled', closing('cancelled')),
      backend.on('ai:error', onError),
      backend.on('ai:context', onContext),
    ];
    const value = await backend.call(binding, id, ...args);
    if (!ended) opts.onStarted?.(value);
  };
  start().catch((e: unknown) => end(e instanceof Error ? e : new Error(String(e))));

  return {
    id,
    result,
    async stop() {
      if (ended || stopping) return false;
      stopping = true;
      try {
        await backend.call('AIStop', id);
      } catch {
        // The task is dropped on our side either way; a late event finds nobody listening.
      }
      end({ outcome: 'stopped', text: assembled, usage: null });
      return true;
    },
  };
}
