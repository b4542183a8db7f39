import { afterEach, describe, expect, it, vi } from 'vitest';
import { useBackend } from '@/backend';
import { FakeBackend } from '@/backend/fake';
import { ChatStore, SAVE_DELAY_MS } from '@/ai/chat/store';
import type { ContextItem } from '@/ai/chat/session';

afterEach(() => {
  vi.useRealTimers();
  useBackend(new FakeBackend());
});

function setup(bindings: Record<string, (...a: any[]) => unknown> = {}) {
  const started: string[] = [];
  const fake = new FakeBackend({
    LoadChatSessions: () => '[]',
    SaveChatSessions: () => undefined,
    AIStop: () => undefined,
    AIChat: (taskID: string) => {
      started.push(taskID);
      return { sources: [], candidates: [{ ref: 'S1', path: 'm.tavi', uid: 'l1', text: 'Leaf' }], scope: 'current', mutationMode: 'legacy_selected' };
    },
    ...bindings,
  });
  useBackend(fake);
  const notices = { info: vi.fn(), warning: vi.fn() };
  const store = new ChatStore(notices);
  return { fake, store, notices, started };
}

const item: ContextItem = { kind: 'node', uid: 'l1', title: 'Leaf', path: ['Root'], count: 1, uids: ['l1'], text: '- [uid=l1] Leaf' };
const flush = () => new Promise((r) => setTimeout(r, 0));

describe('the chat store', () => {
  it('streams an answer, keeps the newest activities, and offers the suggestions of its block', async () => {
    const { fake, store, started } = setup();
    await store.ensureVault('/v');
    store.send('Rename the leaf', [item], 'current', 'm.tavi');
    await flush();
    const [id] = started;
    expect(fake.calls.find((c) => c.name === 'AIChat')!.args.slice(1, 2)).toEqual([store.activeID.value]);
    expect(fake.calls.find((c) => c.name === 'AIChat')!.args[6]).toEqual(['l1']);
    const msg = () => store.active()!.messages[1];
    fake.emit('ai:context', id, { activityRevision: 2, activities: [{ id: 'tool-1', kind: 'tool', status: 'done', tool: 'read_map' }] });
    fake.emit('ai:context', id, { activityRevision: 1, activities: [{ id: 'old', kind: 'tool', status: 'running' }] });
    expect(msg().activities!.map((a) => a.id)).toEqual(['tool-1']);
    fake.emit('ai:delta', id, 0, 'Better: <tavik:ops>{"op":"rename","path":"m.tavi","uid":"l1","text":"Leaves"}');
    expect(msg().activities!.map((a) => `${a.id}:${a.status}`)).toEqual(['tool-1:done', 'answering:running']);
    fake.emit('ai:done', id, 'Better: <tavik:ops>{"op":"rename","path":"m.tavi","uid":"l1","text":"Leaves"}</tavik:ops>', { prompt_tokens: 4, completion_tokens: 2, total_tokens: 6 });
    await flush();
    expect(msg().pending).toBe(false);
    expect(msg().text).toBe('Better:');
    expect(msg().activities!.every((a) => a.status === 'done')).toBe(true);
    expect(msg().suggestions!.map((s) => s.label)).toEqual(['m.tavi: Rename “Leaf” to “Leaves”']);
    expect(store.grants.has(msg().suggestions![0].op.grantId)).toBe(true);
    expect(store.active()!.tokens).toEqual({ prompt: 4, completion: 2, total: 6 });
    expect(store.active()!.title).toBe('Rename the leaf');
  });

  it('drops a stopped answer that has nothing to show', async () => {
    const { store, started } = setup();
    await store.ensureVault('/v');
    store.send('Hi', [], 'vault', '');
    await flush();
    const msg = store.active()!.messages[1];
    expect(store.isRunning(msg)).toBe(true);
    await store.stop(msg);
    await flush();
    expect(started).toHaveLength(1);
    expect(store.active()!.messages.map((m) => m.role)).toEqual(['user']);
  });

  it('keeps an error as text with its code, and retrying revokes the earlier grants', async () => {
    const { fake, store, started } = setup();
    await store.ensureVault('/v');
    store.send('Hi', [item], 'current', 'm.tavi');
    await flush();
    fake.emit('ai:done', started[0], '<tavik:ops>{"op":"delete","path":"m.tavi","uid":"l1"}</tavik:ops>', null);
    await flush();
    const grant = store.active()!.messages[1].suggestions![0].op.grantId;
    store.retry(store.active()!, 0);
    await flush();
    expect(store.grants.has(grant)).toBe(false);
    fake.emit('ai:error', started[1], { code: 'TIMEOUT', message: 'slow' });
    await flush();
    const msg = store.active()!.messages[1];
    expect(msg).toMatchObject({ error: 'The AI service did not answer in time. Try again.', errorCode: 'TIMEOUT', pending: false });
    expect(msg.activities!.at(-1)!.status).toBe('error');
  });

  it('saves 600 ms after the last change and reports a failing save once until one succeeds', async () => {
    vi.useFakeTimers();
    let fail = true;
    const saves: string[] = [];
    const { store, notices } = setup({
      SaveChatSessions: (text: string) => {
        saves.push(text);
        if (fail) throw new Error('disk full');
      },
    });
    await store.ensureVault('/v');
    store.changed();
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS - 100);
    store.changed();
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS - 100);
    expect(saves).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(100);
    expect(saves).toHaveLength(1);
    store.changed();
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(saves).toHaveLength(2);
    expect(notices.warning).toHaveBeenCalledTimes(1);
    expect(notices.warning).toHaveBeenCalledWith('Failed to save the chat log; this conversation may not be kept in history');
    fail = false;
    store.changed();
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    fail = true;
    store.changed();
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(notices.warning).toHaveBeenCalledTimes(2);
  });

  it('loads each vault once and starts afresh in another', async () => {
    const docs: Record<string, string> = { a: JSON.stringify([{ id: 's1', title: 'A', mapPath: '', messages: [], tokens: {}, createdAt: 1, updatedAt: 1 }]), b: '[]' };
    let vault = 'a';
    const { store, fake } = setup({ LoadChatSessions: () => docs[vault] });
    await store.ensureVault('a');
    await store.ensureVault('a');
    expect(store.sessions.value.map((s) => s.id)).toEqual(['s1']);
    expect(store.activeID.value).toBe('s1');
    vault = 'b';
    await store.ensureVault('b');
    expect(store.sessions.value).toEqual([]);
    expect(fake.calls.filter((c) => c.name === 'LoadChatSessions')).toHaveLength(2);
  });
});
