import { describe, expect, it } from 'vitest';
import { openingZoom } from '@/editor/view';
import { LayoutHistory } from '@/editor/layoutHistory';

describe('the zoom a map opens at', () => {
  it.each([
    // fitted, handheld → expected
    [0.9, false, { scale: 0.9, centreRoot: false }],
    [0.5, false, { scale: 0.5, centreRoot: false }],
    [0.49, false, { scale: 1, centreRoot: true }],
    [0.05, false, { scale: 1, centreRoot: true }],
    [0.79, true, { scale: 0.8, centreRoot: true }],
    [1.2, true, { scale: 1.2, centreRoot: false }],
    [0, false, null],
    [Number.NaN, false, null],
  ])('fitted %s (handheld %s)', (fitted, handheld, expected) => {
    expect(openingZoom(fitted, handheld)).toEqual(expected);
  });
});

describe('layout steps in the undo history', () => {
  // A small model of the library's history: `at` is its position.
  function timeline() {
    const h = new LayoutHistory();
    let at = 0;
    let layout = 'logicalStructure';
    return {
      edit() {
        at++;
        h.branched();
      },
      setLayout(to: string) {
        h.record(at, layout, to);
        layout = to;
      },
      undo() {
        const l = h.undo(at);
        if (l === null) at = Math.max(0, at - 1);
        else layout = l;
      },
      redo(max: number) {
        const l = h.redo(at);
        if (l === null) at = Math.min(max, at + 1);
        else layout = l;
      },
      get state() {
        return `${at}:${layout}`;
      },
    };
  }

  it('undoes and redoes edits and layouts in the order they were made', () => {
    const tl = timeline();
    tl.edit(); // 1
    tl.setLayout('mindMap');
    tl.edit(); // 2
    const seen: string[] = [];
    for (let i = 0; i < 3; i++) {
      tl.undo();
      seen.push(tl.state);
    }
    expect(seen).toEqual(['1:mindMap', '1:logicalStructure', '0:logicalStructure']);
    for (let i = 0; i < 3; i++) {
      tl.redo(2);
      seen.push(tl.state);
    }
    expect(seen.slice(3)).toEqual(['1:logicalStructure', '1:mindMap', '2:mindMap']);
  });

  it('forgets undone layouts once a new edit branches off', () => {
    const tl = timeline();
    tl.setLayout('fishbone');
    tl.undo();
    expect(tl.state).toBe('0:logicalStructure');
    tl.edit();
    tl.undo();
    tl.redo(1);
    tl.redo(1);
    expect(tl.state).toBe('1:logicalStructure');
  });

  it('records no step for choosing the layout already shown', () => {
    const tl = timeline();
    tl.edit();
    tl.setLayout('logicalStructure');
    tl.undo();
    expect(tl.state).toBe('0:logicalStructure');
  });
});
