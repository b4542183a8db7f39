// The generation's pacing and bookkeeping, on a stand-in for the canvas that records what
// was drawn and what went into the undo history (the browser test drives the real one).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useBackend } from '@/backend';
import { FakeBackend } from '@/backend/fake';
import { MapGeneration } from '@/ai/generation';
import type { GenNode } from '@/ai/generate';
import type { EditorSurface } from '@/editor/types';

function count(t: GenNode | null): number {
  return t ? 1 + t.children.reduce((s, c) => s + count(c), 0) : 0;
}

function stage() {
  const drawn: number[] = [];
  const history: string[] = [];
  let paused = false;
  const canvas = {
    el: { getBoundingClientRect: () => ({ left: 0, top: 0, right: 1000, bottom: 800 }) },
    view: { fit: vi.fn() },
    renderer: {
      renderTree: { data: { text: '<p>Old</p>', uid: 'root-1', richText: true }, children: [{ data: { text: 'old child', uid: 'c' }, children: [] }] } as unknown,
      setData(d: unknown) {
        this.renderTree = d;
      },
      clearActiveNodeList() {},
      findNodeByUid: () => null,
    },
    render(cb?: () => void) {
      drawn.push(count(canvas.renderer.renderTree as GenNode));
      cb?.();
    },
    command: {
      originAddHistory() {
        if (!paused) history.push(JSON.stringify(canvas.renderer.renderTree));
      },
      pause: () => (paused = true),
      recovery: () => (paused = false),
    },
  };
  let instance: unknown = canvas;
  let programmatic = 0;
  const surface = {
    instance: () => instance,
    beginProgrammaticEdit: () => programmatic++,
    endProgrammaticEdit: () => programmatic--,
  } as unknown as EditorSurface;
  return { canvas, surface, drawn, history, programmatic: () => programmatic, switchAway: () => (instance = {}) };
}

let fake: FakeBackend;
let taskID = '';
beforeEach(() => {
  vi.useFakeTimers();
  fake = new FakeBackend({ AIGenerateMap: (id: string) => void (taskID = id), AIStop: () => null });
  useBackend(fake);
});
afterEach(() => {
  vi.useRealTimers();
  useBackend(new FakeBackend());
});

const ANSWER = ['# Topic\n', '## A\n', '- a1\n', '- a1\n', '## B\n'];

describe('whole-map generation', () => {
  it('reveals one node at a time, records nothing until the end, then one undo step', async () => {
    const s = stage();
    const gen = new MapGeneration(s.surface, 'Topic');
    gen.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.callsOf('AIGenerateMap')).toEqual([[taskID, 'Topic']]);
    expect(s.history.length).toBe(1); // the map as it was
    expect(s.programmatic()).toBe(1);

    let seq = 0;
    for (const piece of ANSWER) fake.emit('ai:delta', taskID, seq++, piece);
    await vi.advanceTimersByTimeAsync(110);
    expect(s.drawn.at(-1)).toBe(1);
    await vi.advanceTimersByTimeAsync(110);
    expect(s.drawn.at(-1)).toBe(2);
    fake.emit('ai:done', taskID, ANSWER.join(''), null);
    await vi.advanceTimersByTimeAsync(200);
    const end = await gen.result;

    expect(end).toEqual({ kind: 'done', nodes: 5 });
    // Each reveal added exactly one node; the counts never jump.
    const reveals = s.drawn.filter((n, i) => i === 0 || n !== s.drawn[i - 1]);
    expect(reveals).toEqual([1, 2, 3, 4, 5]);
    expect(s.history.length).toBe(2);
    expect(JSON.parse(s.history[0]).data.text).toBe('<p>Old</p>');
    const final = JSON.parse(s.history[1]) as GenNode;
    expect(final.data.uid).toBe('root-1');
    expect(count(final)).toBe(5);
    expect(s.programmatic()).toBe(0);
  });

  it('stopping keeps what arrived, shows it at once and still makes one undo step', async () => {
    const s = stage();
    const gen = new MapGeneration(s.surface, 'Topic');
    gen.start();
    await vi.advanceTimersByTimeAsync(0);
    fake.emit('ai:delta', taskID, 0, ANSWER.slice(0, 4).join(''));
    await vi.advanceTimersByTimeAsync(110);
    expect(await gen.stop()).toBe(true);
    await vi.advanceTimersByTimeAsync(20);
    expect(await gen.result).toEqual({ kind: 'stopped', nodes: 4 });
    expect(fake.callsOf('AIStop')).toEqual([[taskID]]);
    expect(s.history.length).toBe(2);
    expect(count(JSON.parse(s.history[1]))).toBe(4);
    expect(await gen.stop()).toBe(false);
  });

  it('a failure before any node leaves the map and its history alone', async () => {
    const s = stage();
    const gen = new MapGeneration(s.surface, 'Topic');
    gen.start();
    await vi.advanceTimersByTimeAsync(0);
    fake.emit('ai:error', taskID, { code: 'CONFIG', message: 'API key is not configured' });
    const end = await gen.result;
    expect(end).toMatchObject({ kind: 'failed', nodes: 0, error: { code: 'CONFIG' } });
    expect(s.history.length).toBe(1);
    expect((s.canvas.renderer.renderTree as GenNode).data.text).toBe('<p>Old</p>');
    expect(s.programmatic()).toBe(0);
  });

  it('gives up, and stops the task, when the canvas goes away', async () => {
    const s = stage();
    const gen = new MapGeneration(s.surface, 'Topic');
    gen.start();
    await vi.advanceTimersByTimeAsync(0);
    fake.emit('ai:delta', taskID, 0, ANSWER.join(''));
    await vi.advanceTimersByTimeAsync(110);
    s.switchAway();
    await vi.advanceTimersByTimeAsync(200);
    expect(await gen.result).toEqual({ kind: 'abandoned' });
    expect(fake.callsOf('AIStop')).toEqual([[taskID]]);
    expect(s.history.length).toBe(1);
    expect(s.programmatic()).toBe(0);
  });
});
