import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useBackend } from '@/backend';
import { FakeBackend } from '@/backend/fake';
import { setLocale } from '@/i18n';
import { aiErrorView } from '@/ai/errors';
import { newTaskID, readUsage, runTask } from '@/ai/tasks';

let fake: FakeBackend;
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  setLocale('en-US');
  fake = new FakeBackend({ AIStop: () => null });
  useBackend(fake);
});
afterEach(() => useBackend(new FakeBackend()));

describe('task runner events', () => {
  it('hears events sent while the binding is still being called, and only its own', async () => {
    fake.bindings.set('AISummarize', (id: string) => {
      fake.emit('ai:delta', id, 0, 'Hel');
      fake.emit('ai:delta', 'task-other-1', 0, 'XX');
      fake.emit('ai:done', 'task-other-1', 'XX', null);
      fake.emit('ai:delta', id, 1, 'lo');
      fake.emit('ai:done', id, 'Hello', { prompt_tokens: 3, completion_tokens: 2, total_tokens: 5 });
    });
    const seen: string[] = [];
    const task = runTask('AISummarize', ['outline'], { onDelta: (text) => seen.push(text) });
    await expect(task.result).resolves.toEqual({ outcome: 'done', text: 'Hello', usage: { prompt: 3, completion: 2, total: 5 } });
    expect(seen).toEqual(['Hel', 'Hello']);
    expect(fake.callsOf('AISummarize')).toEqual([[task.id, 'outline']]);
  });

  it('puts pieces together by sequence number, whatever order they come in', async () => {
    let id = '';
    fake.bindings.set('AIPolish', (tid: string) => void (id = tid));
    const seen: string[] = [];
    const task = runTask('AIPolish', ['x'], { onDelta: (text) => seen.push(text) });
    await flush();
    fake.emit('ai:delta', id, 1, 'b');
    fake.emit('ai:delta', id, 0, 'a');
    fake.emit('ai:delta', id, 0, 'a'); // a repeat changes nothing
    fake.emit('ai:delta', id, 3, 'd');
    fake.emit('ai:delta', id, 2, 'c');
    expect(seen).toEqual(['ab', 'abcd']);
    // The done event's text is the whole answer; without one the pieces are used.
    fake.emit('ai:done', id, null, null);
    await expect(task.result).resolves.toEqual({ outcome: 'done', text: 'abcd', usage: null });
  });

  it('makes distinct task ids of the documented form', () => {
    const a = newTaskID();
    const b = newTaskID();
    expect(a).toMatch(/^task-[0-9a-z]{6}-\d+$/);
    expect(a).not.toBe(b);
  });

  it.each([
    [{ prompt_tokens: 1, completion_tokens: 2, total_tokens: 3 }, { prompt: 1, completion: 2, total: 3 }],
    [{ promptTokens: 4, completionTokens: 5, totalTokens: 9 }, { prompt: 4, completion: 5, total: 9 }],
    [{ prompt_tokens: 1 }, { prompt: 1, completion: 0, total: 0 }],
    [null, null],
  ])('reads usage %j', (raw, want) => {
    expect(readUsage(raw)).toEqual(want);
  });
});

describe('stopping and failures', () => {
  let id: string;
  beforeEach(() => {
    fake.bindings.set('AIGenerateMap', (tid: string) => void (id = tid));
  });

  it('a stop without a closing event ends as stopped with the text so far and no usage', async () => {
    const task = runTask('AIGenerateMap', ['t'], { acceptStop: true });
    await flush();
    fake.emit('ai:delta', id, 0, '# T');
    expect(await task.stop()).toBe(true);
    await expect(task.result).resolves.toEqual({ outcome: 'stopped', text: '# T', usage: null });
    expect(fake.callsOf('AIStop')).toEqual([[id]]);
    // Refused once ended.
    expect(await task.stop()).toBe(false);
  });

  it('a cancellation arriving during the stop call is the stop; a second stop meanwhile is refused', async () => {
    let release!: () => void;
    fake.bindings.set('AIStop', (tid: string) => {
      fake.emit('ai:cancelled', tid, 'so far', { total_tokens: 7 });
      return new Promise<void>((r) => (release = r));
    });
    const task = runTask('AIGenerateMap', ['t'], { acceptStop: true });
    await flush();
    const first = task.stop();
    expect(await task.stop()).toBe(false);
    release();
    expect(await first).toBe(true);
    await expect(task.result).resolves.toEqual({ outcome: 'stopped', text: 'so far', usage: { prompt: 0, completion: 0, total: 7 } });
    expect(fake.callsOf('AIStop').length).toBe(1);
  });

  it('a cancellation nobody asked for ends as cancelled, and callers without stop handling get CANCELLED', async () => {
    const accepting = runTask('AIGenerateMap', ['t'], { acceptStop: true });
    await flush();
    fake.emit('ai:cancelled', id, 'part', null);
    await expect(accepting.result).resolves.toMatchObject({ outcome: 'cancelled', text: 'part' });

    const plain = runTask('AIGenerateMap', ['t']);
    await flush();
    fake.emit('ai:cancelled', id, '', null);
    await expect(plain.result).rejects.toMatchObject({ code: 'CANCELLED', message: 'generation was cancelled' });
  });

  it.each([
    [{ code: 'UPSTREAM', message: 'bad gateway' }, 'UPSTREAM', 'bad gateway'],
    [{ message: 'only a message' }, '', 'only a message'],
    [{ code: 'TIMEOUT' }, 'TIMEOUT', 'TIMEOUT'],
    [null, '', 'AI request failed'],
  ])('an error event %j rejects with code %j and message %j', async (payload, code, message) => {
    const task = runTask('AIGenerateMap', ['t']);
    await flush();
    fake.emit('ai:error', id, payload);
    await expect(task.result).rejects.toMatchObject({ code, message });
  });

  it('a failing binding call rejects and leaves no listener behind', async () => {
    fake.bindings.delete('AIGenerateMap');
    const task = runTask('AIGenerateMap', ['t']);
    await expect(task.result).rejects.toThrow(/AIGenerateMap is unavailable/);
    expect(await task.stop()).toBe(false);
  });
});

describe('AI error texts and actions', () => {
  const err = (code: string, message = '') => Object.assign(new Error(message), { code });
  it.each([
    [err('AUTH_EXPIRED'), 'AUTH_EXPIRED', 'Your sign-in has expired. Sign in again and retry.', 'signIn'],
    [err('CONFIG', 'API key is not configured'), 'CONFIG', 'AI is not fully configured. Finish the setup in AI settings first.', 'settings'],
    [err('CANCELLED'), 'CANCELLED', 'Generation stopped', null],
    [err('UPSTREAM'), 'UPSTREAM', expect.any(String), 'retry'],
    [err('NETWORK'), 'NETWORK', expect.any(String), 'retry'],
    [err('TIMEOUT'), 'TIMEOUT', expect.any(String), 'retry'],
    [err('TRUNCATED'), 'TRUNCATED', expect.any(String), 'retry'],
    [err('QUOTA_EXCEEDED'), 'QUOTA_EXCEEDED', expect.any(String), null],
    [err('INTERNAL', 'unknown error'), 'INTERNAL', 'The request failed: unknown error', null],
    [err('SOMETHING_ELSE', 'odd'), 'INTERNAL', 'The request failed: odd', null],
    [err('', ''), 'INTERNAL', 'The request failed. Try again later.', null],
  ])('%s', (e, code, text, action) => {
    expect(aiErrorView(e)).toEqual({ code, text, action });
  });
});
