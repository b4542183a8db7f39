import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { highlightSegments, SearchRunner } from '@/panels/searchQuery';
import type { Hit } from '@/panels/types';
import { deferred } from './panels-shell';

// Pieces written compactly: [marked] for a highlighted piece.
function show(text: string, query: string): string {
  return highlightSegments(text, query)
    .map((s) => (s.hit ? `[${s.text}]` : s.text))
    .join('');
}

describe('highlighting', () => {
  it.each([
    ['Hello Plan', 'plan', 'Hello [Plan]'],
    ['plan B and PLAN c', 'Plan', '[plan] B and [PLAN] c'],
    ['no match here', 'xyz', 'no match here'],
    ['aaa', 'aa', '[aa]a'],
    ['aaaa', 'aa', '[aa][aa]'],
    ['a.b axb', 'a.b', '[a.b] axb'],
    ['(x) x', '(x)', '[(x)] x'],
    ['1+1=2 11=2', '1+1', '[1+1]=2 11=2'],
    ['$^[]\\*?', '[]\\*', '$^[[]\\*]?'],
    ['<b>bold</b>', '<b>', '[<b>]bold</b>'],
    ['中文搜索测试', '搜索', '中文[搜索]测试'],
    ['ÄRGER ärger', 'ärger', '[ÄRGER] [ärger]'],
    ['İstanbul', 'i̇stanbul', '[İstanbul]'],
    ['x İstanbul İst', 'İst', 'x [İst]anbul [İst]'],
    ['', 'x', ''],
    ['abc', '', 'abc'],
  ])('%j with %j → %j', (text, query, want) => {
    expect(show(text, query)).toBe(want);
  });

  it('never loses or reorders text', () => {
    const text = 'The Plan: plan, PLAN; planning.';
    expect(highlightSegments(text, 'plan').map((s) => s.text).join('')).toBe(text);
  });
});

describe('the search runner', () => {
  let answers: Map<string, ReturnType<typeof deferred<Hit[]>>>;
  let asked: string[];
  let runner: SearchRunner;

  const hit = (text: string): Hit => ({ path: 'a.tavi', uid: 'u', text, match: 'keyword' });

  beforeEach(() => {
    vi.useFakeTimers();
    answers = new Map();
    asked = [];
    runner = new SearchRunner((q) => {
      asked.push(q);
      const d = deferred<Hit[]>();
      answers.set(q, d);
      return d.promise;
    });
  });
  afterEach(() => {
    runner.dispose();
    vi.useRealTimers();
  });

  it('waits 200 ms after the last keystroke and sends the trimmed query once', async () => {
    runner.input('p');
    vi.advanceTimersByTime(150);
    runner.input('pl');
    vi.advanceTimersByTime(150);
    runner.input('  plan ');
    vi.advanceTimersByTime(199);
    expect(asked).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(asked).toEqual(['plan']);
    expect(runner.state.value).toEqual({ status: 'loading', query: 'plan' });
    answers.get('plan')!.resolve([hit('Plan')]);
    await vi.runAllTimersAsync();
    expect(runner.state.value).toEqual({ status: 'done', query: 'plan', hits: [hit('Plan')] });
  });

  it('Enter searches at once and cancels the pending timer', async () => {
    runner.input('plan');
    const done = runner.enter('plan');
    expect(asked).toEqual(['plan']);
    vi.advanceTimersByTime(1000);
    expect(asked).toEqual(['plan']);
    answers.get('plan')!.resolve([hit('plan')]);
    await done;
    expect(runner.state.value).toEqual({ status: 'done', query: 'plan', hits: [hit('plan')] });
  });

  it('drops an older answer that arrives after a newer query was sent', async () => {
    runner.input('pl');
    vi.advanceTimersByTime(200);
    runner.input('plan');
    vi.advanceTimersByTime(200);
    expect(asked).toEqual(['pl', 'plan']);
    answers.get('plan')!.resolve([hit('plan')]);
    await vi.runAllTimersAsync();
    answers.get('pl')!.resolve([hit('pl'), hit('plx')]);
    await vi.runAllTimersAsync();
    expect(runner.state.value).toEqual({ status: 'done', query: 'plan', hits: [hit('plan')] });
  });

  it('drops an older failure too, and clearing the field drops a pending answer', async () => {
    runner.input('a');
    vi.advanceTimersByTime(200);
    runner.input('   ');
    vi.advanceTimersByTime(200);
    expect(asked).toEqual(['a']);
    expect(runner.state.value).toEqual({ status: 'idle' });
    answers.get('a')!.reject(new Error('no vault is open'));
    await vi.runAllTimersAsync();
    expect(runner.state.value).toEqual({ status: 'idle' });
  });

  it('a failure shows as failed and retry asks again', async () => {
    runner.input('plan');
    vi.advanceTimersByTime(200);
    answers.get('plan')!.reject(new Error('vault changed during search'));
    await vi.runAllTimersAsync();
    expect(runner.state.value).toEqual({ status: 'failed', query: 'plan' });
    const again = runner.retry();
    expect(asked).toEqual(['plan', 'plan']);
    answers.get('plan')!.resolve([]);
    await again;
    expect(runner.state.value).toEqual({ status: 'done', query: 'plan', hits: [] });
  });
});
