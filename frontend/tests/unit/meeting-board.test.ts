import { describe, expect, it } from 'vitest';
import {
  addPoint,
  applyBoardOp,
  newStrokeId,
  restoreBoard,
  strokeAt,
  validateBoardOp,
  type Stroke,
} from '@/meeting/board';

const base = { op: 'stroke', id: 's1', color: '#2f6fc0', width: 8, points: [[0.5, 0.5]] };
const line = (n: number) => Array.from({ length: n }, (_, i) => [i / n, 0.5]);

describe('received whiteboard operations', () => {
  it.each<[string, unknown, 'kept' | 'refused']>([
    ['a palette stroke', base, 'kept'],
    ['any #rrggbb colour', { ...base, color: '#A1b2C3' }, 'kept'],
    ['a colour name', { ...base, color: 'red' }, 'refused'],
    ['#rgb', { ...base, color: '#abc' }, 'refused'],
    ['a CSS expression', { ...base, color: '#000000;background:url(x)' }, 'refused'],
    ['width 1', { ...base, width: 1 }, 'kept'],
    ['width 32', { ...base, width: 32 }, 'kept'],
    ['width 0.5', { ...base, width: 0.5 }, 'refused'],
    ['width 33', { ...base, width: 33 }, 'refused'],
    ['width as text', { ...base, width: '8' }, 'refused'],
    ['an id of 64 characters', { ...base, id: '字'.repeat(64) }, 'kept'],
    ['an id of 65 characters', { ...base, id: 'x'.repeat(65) }, 'refused'],
    ['an empty id', { ...base, id: '' }, 'refused'],
    ['a numeric id', { ...base, id: 7 }, 'refused'],
    ['no points', { ...base, points: [] }, 'refused'],
    ['a point as text', { ...base, points: [['0.1', 0.2]] }, 'refused'],
    ['a point with three numbers', { ...base, points: [[0.1, 0.2, 0.3]] }, 'refused'],
    ['points not a list', { ...base, points: 'x' }, 'refused'],
    ['erase with an id', { op: 'erase', id: 's1' }, 'kept'],
    ['erase with a long id', { op: 'erase', id: 'x'.repeat(65) }, 'refused'],
    ['clear', { op: 'clear' }, 'kept'],
    ['an unknown op', { op: 'fill' }, 'refused'],
    ['not an object', 'clear', 'refused'],
  ])('%s', (_n, raw, want) => {
    expect(validateBoardOp(raw) === null ? 'refused' : 'kept').toBe(want);
  });

  it('fills in the default colour and width and clamps points to the board', () => {
    expect(validateBoardOp({ op: 'stroke', id: 'a', points: [[-1, 2], [0.25, 0.75]] })).toEqual({
      op: 'stroke',
      id: 'a',
      color: '#222222',
      width: 3,
      points: [
        [0, 1],
        [0.25, 0.75],
      ],
    });
  });

  it('keeps the first 2,000 of 5,000 points and drops extra fields', () => {
    const op = validateBoardOp({ ...base, points: line(5000), extra: 'x' }) as Stroke;
    expect(op.points).toHaveLength(2000);
    expect(op.points[1999]).toEqual([1999 / 5000, 0.5]);
    expect(op).not.toHaveProperty('extra');
  });
});

describe('applying operations', () => {
  it('ignores a stroke whose id is on the board, erases by id and clears', () => {
    const board: Stroke[] = [];
    const first = validateBoardOp(base)!;
    applyBoardOp(board, first);
    applyBoardOp(board, validateBoardOp({ ...base, color: '#c0433f' })!);
    expect(board).toEqual([first]);
    applyBoardOp(board, validateBoardOp({ ...base, id: 's2' })!);
    applyBoardOp(board, { op: 'erase', id: 's1' });
    expect(board.map((s) => s.id)).toEqual(['s2']);
    applyBoardOp(board, { op: 'clear' });
    expect(board).toEqual([]);
  });

  it('restores from welcome: old strokes go, invalid operations are skipped, order holds', () => {
    const board: Stroke[] = [validateBoardOp({ ...base, id: 'old' }) as Stroke];
    restoreBoard(board, [
      { ...base, id: 'a' },
      { ...base, id: 'bad', color: 'blue' },
      { op: 'clear' },
      { ...base, id: 'b' },
      { ...base, id: 'c' },
      { op: 'erase', id: 'b' },
    ]);
    expect(board.map((s) => s.id)).toEqual(['c']);
    restoreBoard(board, 'nonsense');
    expect(board).toEqual([]);
  });
});

describe('drawing locally', () => {
  it('stops adding points at 2,000 and clamps them', () => {
    const s: Stroke = { op: 'stroke', id: 'x', color: '#222222', width: 3, points: [] };
    addPoint(s, -0.5, 1.5);
    expect(s.points).toEqual([[0, 1]]);
    for (let i = 0; i < 2500; i++) addPoint(s, 0.5, 0.5);
    expect(s.points).toHaveLength(2000);
  });

  it('makes stroke ids that fit the id limit, with or without a UUID source', () => {
    expect(newStrokeId().length).toBeLessThanOrEqual(64);
    const saved = Object.getOwnPropertyDescriptor(globalThis, 'crypto');
    Object.defineProperty(globalThis, 'crypto', { value: undefined, configurable: true });
    try {
      expect(newStrokeId(36 ** 3, () => 0.5)).toBe('s-1000-iiiiiiii');
    } finally {
      if (saved) Object.defineProperty(globalThis, 'crypto', saved);
    }
  });

  it('erases the topmost stroke within 10 pixels plus half its width', () => {
    // Board 100 × 100; both strokes pass through (50, 50); the thin one is on top.
    const wide: Stroke = { op: 'stroke', id: 'wide', color: '#222222', width: 8, points: [[0.5, 0.5]] };
    const thin: Stroke = { op: 'stroke', id: 'thin', color: '#222222', width: 2, points: [[0.5, 0.5]] };
    const board = [wide, thin];
    expect(strokeAt(board, 50, 60, 100, 100)?.id).toBe('thin'); // 10 ≤ 11
    expect(strokeAt(board, 50, 63, 100, 100)?.id).toBe('wide'); // 13 ≤ 14, > 11
    expect(strokeAt(board, 50, 65, 100, 100)).toBeNull();
  });
});
