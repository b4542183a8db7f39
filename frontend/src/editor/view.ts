// View transforms and the zoom arithmetic of the wheel, pinch and keyboard.
import type { ViewTransform } from './types';

export const MIN_ZOOM = 0.1;
export const MAX_ZOOM = 4;
export const LINE_HEIGHT = 16;
// Below this a map's text is too small to read; a map that would open smaller opens at
// READABLE_ZOOM around its root instead (and a jump to a node zooms in to it).
export const SMALLEST_READABLE = 0.5;
export const READABLE_ZOOM = 1;
// On handheld screens a fitted map is never shown below this.
export const HANDHELD_ZOOM = 0.8;

// How a map opens once fitted to the canvas: the fitted zoom when it is readable,
// otherwise a readable zoom centred on the root.
export function openingZoom(fitted: number, handheld: boolean): { scale: number; centreRoot: boolean } | null {
  if (!Number.isFinite(fitted) || fitted <= 0) return null;
  if (handheld && fitted < HANDHELD_ZOOM) return { scale: HANDHELD_ZOOM, centreRoot: true };
  if (fitted < SMALLEST_READABLE) return { scale: READABLE_ZOOM, centreRoot: true };
  return { scale: fitted, centreRoot: false };
}

export function clampZoom(scale: number): number {
  if (!Number.isFinite(scale)) return 1;
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, scale));
}

// Ctrl/Command + wheel: e^(−0.002 × vertical delta), clamped.
export function wheelZoom(scale: number, deltaY: number): number {
  return clampZoom(scale * Math.exp(-0.002 * deltaY));
}

// Wheel deltas in pixels: line-based deltas count the line height, page-based the
// canvas size.
export function wheelPixels(
  e: { deltaX: number; deltaY: number; deltaMode: number; shiftKey: boolean },
  width: number,
  height: number,
  lineHeight = LINE_HEIGHT,
): { dx: number; dy: number } {
  let dx = e.deltaX;
  let dy = e.deltaY;
  if (e.deltaMode === 1) {
    dx *= lineHeight;
    dy *= lineHeight;
  } else if (e.deltaMode === 2) {
    dx *= width;
    dy *= height;
  }
  if (e.shiftKey && dx === 0) {
    dx = dy;
    dy = 0;
  }
  return { dx, dy };
}

function finiteNumber(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v);
}

// A stored view is used only when it is whole: a transform of finite numbers and a state
// with finite scale, x, y, sx, sy and a positive scale.
export function isUsableView(view: unknown): view is ViewTransform & {
  transform: Record<string, number>;
  state: { scale: number; x: number; y: number; sx: number; sy: number };
} {
  if (typeof view !== 'object' || view === null) return false;
  const { transform, state } = view as { transform?: unknown; state?: unknown };
  if (typeof transform !== 'object' || transform === null || Array.isArray(transform)) return false;
  if (!Object.values(transform).every(finiteNumber)) return false;
  if (typeof state !== 'object' || state === null) return false;
  const s = state as Record<string, unknown>;
  if (!['scale', 'x', 'y', 'sx', 'sy'].every((k) => finiteNumber(s[k]))) return false;
  return (s.scale as number) > 0;
}

// The zoom after a pinch, from the finger distance at its start and now.
export function pinchZoom(startScale: number, startDistance: number, distance: number): number {
  if (startDistance <= 0) return clampZoom(startScale);
  return clampZoom(startScale * (distance / startDistance));
}

// A zoom keeping the canvas point (cx, cy) in place: the new translation.
export function zoomAround(
  view: { scale: number; x: number; y: number },
  scale: number,
  cx: number,
  cy: number,
): { x: number; y: number } {
  const ratio = 1 - scale / view.scale;
  return { x: view.x + (cx - view.x) * ratio, y: view.y + (cy - view.y) * ratio };
}
