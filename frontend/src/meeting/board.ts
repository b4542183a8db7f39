// The shared whiteboard: its operations, how they are checked when they arrive from other
// members, and how they change the board. Every operation from the relay goes through
// `validateBoardOp` first, so a member cannot make the page hold huge strokes, odd
// colours or ids that would not fit the board's bookkeeping.

export const PALETTE = ['#222222', '#c0433f', '#2f6fc0'] as const;
export const PEN_WIDTHS = [3, 8] as const;
export const DEFAULT_COLOR = '#222222';
export const DEFAULT_WIDTH = 3;
export const MAX_POINTS = 2000;
export const MAX_ID_LENGTH = 64;
export const MIN_WIDTH = 1;
export const MAX_WIDTH = 32;

export type Point = [number, number];

export interface Stroke {
  op: 'stroke';
  id: string;
  color: string;
  width: number;
  points: Point[];
}

export type BoardOp = Stroke | { op: 'erase'; id: string } | { op: 'clear' };

const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function validId(v: unknown): v is string {
  // Counted in characters, not UTF-16 units, so a CJK or emoji id is measured as typed.
  return typeof v === 'string' && v.length > 0 && [...v].length <= MAX_ID_LENGTH;
}

function clamp01(n: number): number {
  return Math.min(1, Math.max(0, n));
}

// One point as received: exactly two finite numbers, clamped to the board.
function validPoint(v: unknown): Point | null {
  if (!Array.isArray(v) || v.length !== 2) return null;
  const [x, y] = v as unknown[];
  if (typeof x !== 'number' || typeof y !== 'number' || !Number.isFinite(x) || !Number.isFinite(y)) return null;
  return [clamp01(x), clamp01(y)];
}

function validStroke(raw: Record<string, unknown>): Stroke | null {
  if (!validId(raw.id)) return null;
  const color = raw.color === undefined ? DEFAULT_COLOR : raw.color;
  if (typeof color !== 'string' || !((PALETTE as readonly string[]).includes(color) || HEX_COLOR.test(color))) return null;
  const width = raw.width === undefined ? DEFAULT_WIDTH : raw.width;
  if (typeof width !== 'number' || !Number.isFinite(width) || width < MIN_WIDTH || width > MAX_WIDTH) return null;
  if (!Array.isArray(raw.points) || raw.points.length === 0) return null;
  // Only the first points are looked at: the rest would be dropped anyway, and a
  // member must not make every page walk a huge array.
  const points: Point[] = [];
  for (const p of raw.points.slice(0, MAX_POINTS)) {
    const point = validPoint(p);
    if (!point) return null;
    points.push(point);
  }
  return { op: 'stroke', id: raw.id, color, width, points };
}

// A received operation in its checked form, or null when it must be ignored.
export function validateBoardOp(raw: unknown): BoardOp | null {
  if (!isRecord(raw)) return null;
  switch (raw.op) {
    case 'stroke':
      return validStroke(raw);
    case 'erase':
      return validId(raw.id) ? { op: 'erase', id: raw.id } : null;
    case 'clear':
      return { op: 'clear' };
    default:
      return null;
  }
}

// Applies one checked operation to the board's strokes (oldest first), in place. A
// stroke whose id is already there is ignored, so a repeated message draws nothing twice.
export function applyBoardOp(strokes: Stroke[], op: BoardOp): void {
  switch (op.op) {
    case 'clear':
      strokes.length = 0;
      return;
    case 'erase': {
      const at = strokes.findIndex((s) => s.id === op.id);
      if (at >= 0) strokes.splice(at, 1);
      return;
    }
    case 'stroke':
      if (!strokes.some((s) => s.id === op.id)) strokes.push(op);
      return;
  }
}

// The board as "welcome" describes it: empty, then every valid operation in order.
export function restoreBoard(strokes: Stroke[], ops: unknown): void {
  strokes.length = 0;
  if (!Array.isArray(ops)) return;
  for (const raw of ops) {
    const op = validateBoardOp(raw);
    if (op) applyBoardOp(strokes, op);
  }
}

// Adds a point to a stroke being drawn; points past the limit are dropped.
export function addPoint(stroke: Stroke, x: number, y: number): void {
  if (stroke.points.length >= MAX_POINTS) return;
  stroke.points.push([clamp01(x), clamp01(y)]);
}

// A new stroke id: a random UUID where the browser has one (only secure contexts do),
// else the time and eight random base-36 characters.
export function newStrokeId(now = Date.now(), random = Math.random): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  let tail = '';
  for (let i = 0; i < 8; i++) tail += Math.floor(random() * 36).toString(36);
  return `s-${now.toString(36)}-${tail}`;
}

// The stroke the eraser takes at pointer (px, py), in pixels on a board of w × h: the
// topmost one with a point within 10 pixels plus half its width.
export function strokeAt(strokes: readonly Stroke[], px: number, py: number, w: number, h: number): Stroke | null {
  for (let i = strokes.length - 1; i >= 0; i--) {
    const s = strokes[i];
    const reach = 10 + s.width / 2;
    if (s.points.some(([x, y]) => Math.hypot(x * w - px, y * h - py) <= reach)) return s;
  }
  return null;
}
