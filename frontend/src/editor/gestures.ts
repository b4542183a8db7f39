// Canvas behaviour the library lacks: smooth wheel zoom and pan gathered per animation
// frame, pointer panning with a small dead zone, and touch (one finger as the mouse,
// two fingers pinch-zoom, taps as clicks and double clicks).
import { clampZoom, pinchZoom, wheelPixels, wheelZoom, zoomAround } from './view';
import type { Canvas } from './library';

const PAN_THRESHOLD = 4;
const TOUCH_DRAG_THRESHOLD = 10;
const DOUBLE_TAP_MS = 300;
const DOUBLE_TAP_PX = 10;

// Targets whose own wheel and pointer handling must be left alone.
function isOwnControl(target: EventTarget | null): boolean {
  const el = target instanceof Element ? target : null;
  if (!el) return false;
  return !!el.closest('input, textarea, select, [contenteditable="true"], .ql-editor, .tavik-media, audio, video');
}

function isOnNode(target: EventTarget | null): boolean {
  const el = target instanceof Element ? target : null;
  return !!el?.closest('.smm-node, .smm-expand-btn, .smm-generalization, .tavik-node-menu');
}

export interface GestureHooks {
  // True while the canvas must take no user input.
  blocked(): boolean;
}

function view(canvas: Canvas) {
  return canvas.view as { scale: number; x: number; y: number; transform(): void; emitEvent(t: string): void };
}

export function setZoom(canvas: Canvas, scale: number, cx?: number, cy?: number): void {
  const v = view(canvas);
  const next = clampZoom(scale);
  const px = cx ?? canvas.width / 2;
  const py = cy ?? canvas.height / 2;
  const pos = zoomAround(v, next, px, py);
  v.x = pos.x;
  v.y = pos.y;
  v.scale = next;
  v.transform();
  v.emitEvent('scale');
}

export function attachGestures(wrap: HTMLElement, canvas: Canvas, hooks: GestureHooks): () => void {
  const el: HTMLElement = canvas.el;
  const offs: (() => void)[] = [];
  const on = <K extends keyof HTMLElementEventMap>(
    target: HTMLElement | Window,
    type: K,
    fn: (e: HTMLElementEventMap[K]) => void,
    opts?: AddEventListenerOptions,
  ) => {
    target.addEventListener(type, fn as EventListener, opts);
    offs.push(() => target.removeEventListener(type, fn as EventListener, opts));
  };
  const local = (clientX: number, clientY: number) => {
    const r = el.getBoundingClientRect();
    return { x: clientX - r.left, y: clientY - r.top };
  };

  // Wheel: gathered and applied once per frame. Listening in the capture phase on the
  // wrapper keeps the library's own wheel handling out.
  let pending: { zoom: number; dx: number; dy: number; cx: number; cy: number } | null = null;
  let frame = 0;
  const flush = () => {
    frame = 0;
    const p = pending;
    pending = null;
    if (!p) return;
    const v = view(canvas);
    if (p.zoom !== 1) setZoom(canvas, v.scale * p.zoom, p.cx, p.cy);
    if (p.dx !== 0 || p.dy !== 0) {
      v.x -= p.dx;
      v.y -= p.dy;
      v.transform();
      v.emitEvent('translate');
    }
  };
  on(
    wrap,
    'wheel',
    (e) => {
      if (isOwnControl(e.target)) {
        e.stopPropagation();
        return;
      }
      e.preventDefault();
      e.stopPropagation();
      if (hooks.blocked()) return;
      const { dx, dy } = wheelPixels(e, canvas.width, canvas.height);
      const pt = local(e.clientX, e.clientY);
      pending ??= { zoom: 1, dx: 0, dy: 0, cx: pt.x, cy: pt.y };
      if (e.ctrlKey || e.metaKey) {
        // The accumulated factor, bounded so the applied zoom stays in range.
        const v = view(canvas);
        pending.zoom = wheelZoom(v.scale * pending.zoom, dy) / v.scale;
        pending.cx = pt.x;
        pending.cy = pt.y;
      } else {
        pending.dx += dx;
        pending.dy += dy;
      }
      if (!frame) frame = requestAnimationFrame(flush);
    },
    { capture: true, passive: false },
  );
  offs.push(() => frame && cancelAnimationFrame(frame));

  // Pointer pan: middle button, left on empty canvas, or left with Space held.
  let space = false;
  on(window, 'keydown', (e) => {
    if (e.code === 'Space' && !isOwnControl(e.target)) space = true;
  });
  on(window, 'keyup', (e) => {
    if (e.code === 'Space') space = false;
  });
  let swallowClick = false;
  let pan: { id: number; sx: number; sy: number; vx: number; vy: number; moving: boolean; empty: boolean } | null = null;
  on(
    wrap,
    'pointerdown',
    (e) => {
      swallowClick = false;
      if (e.pointerType === 'touch' || hooks.blocked() || isOwnControl(e.target)) return;
      const empty = !isOnNode(e.target);
      const wanted = e.button === 1 || (e.button === 0 && (empty || space));
      if (!wanted) return;
      const v = view(canvas);
      pan = { id: e.pointerId, sx: e.clientX, sy: e.clientY, vx: v.x, vy: v.y, moving: false, empty };
      if (e.button === 1 || space) {
        // Keep the node under the pointer from starting its own drag.
        e.preventDefault();
        e.stopPropagation();
      }
    },
    { capture: true },
  );
  on(window, 'pointermove', (e) => {
    if (!pan || e.pointerId !== pan.id) return;
    const dx = e.clientX - pan.sx;
    const dy = e.clientY - pan.sy;
    if (!pan.moving && Math.hypot(dx, dy) < PAN_THRESHOLD) return;
    if (!pan.moving) {
      // A drag that leaves the canvas must not select the sidebar's or toolbar's text.
      document.documentElement.classList.add('is-panning');
      window.getSelection()?.removeAllRanges();
    }
    pan.moving = true;
    const v = view(canvas);
    v.x = pan.vx + dx;
    v.y = pan.vy + dy;
    v.transform();
    v.emitEvent('translate');
  });
  const endPan = (e: PointerEvent) => {
    if (!pan || e.pointerId !== pan.id) return;
    // A press that panned is not a click: the library would clear the selection on it.
    // One that did not move goes on as a click on empty canvas.
    swallowClick = pan.moving;
    pan = null;
    document.documentElement.classList.remove('is-panning');
  };
  on(window, 'pointerup', endPan);
  on(window, 'pointercancel', endPan);
  on(
    wrap,
    'click',
    (e) => {
      if (!swallowClick) return;
      swallowClick = false;
      e.stopPropagation();
    },
    { capture: true },
  );

  // Touch.
  type TouchState = {
    startX: number;
    startY: number;
    target: EventTarget | null;
    dragging: boolean;
    empty: boolean;
    vx: number;
    vy: number;
  };
  let touch: TouchState | null = null;
  let pinch: { distance: number; scale: number } | null = null;
  let lastTap: { time: number; x: number; y: number; node: Element | null } | null = null;
  const mouse = (type: string, target: EventTarget | null, x: number, y: number) => {
    (target ?? el).dispatchEvent(
      new MouseEvent(type, { bubbles: true, cancelable: true, view: window, clientX: x, clientY: y, button: 0, buttons: type === 'mouseup' ? 0 : 1 }),
    );
  };
  const twoFinger = (e: TouchEvent) => {
    const [a, b] = [e.touches[0], e.touches[1]];
    return {
      distance: Math.hypot(a.clientX - b.clientX, a.clientY - b.clientY),
      mid: local((a.clientX + b.clientX) / 2, (a.clientY + b.clientY) / 2),
    };
  };
  on(
    wrap,
    'touchstart',
    (e) => {
      if (hooks.blocked() || isOwnControl(e.target)) return;
      e.preventDefault();
      if (e.touches.length === 1) {
        const t0 = e.touches[0];
        const v = view(canvas);
        touch = { startX: t0.clientX, startY: t0.clientY, target: e.target, dragging: false, empty: !isOnNode(e.target), vx: v.x, vy: v.y };
        pinch = null;
      } else if (e.touches.length === 2) {
        if (touch?.dragging && !touch.empty) mouse('mouseup', touch.target, touch.startX, touch.startY);
        touch = null;
        pinch = { distance: twoFinger(e).distance, scale: view(canvas).scale };
      }
    },
    { passive: false },
  );
  on(
    wrap,
    'touchmove',
    (e) => {
      if (hooks.blocked()) return;
      if (pinch && e.touches.length >= 2) {
        e.preventDefault();
        const { distance, mid } = twoFinger(e);
        setZoom(canvas, pinchZoom(pinch.scale, pinch.distance, distance), mid.x, mid.y);
        return;
      }
      if (!touch || e.touches.length !== 1) return;
      e.preventDefault();
      const t0 = e.touches[0];
      const dx = t0.clientX - touch.startX;
      const dy = t0.clientY - touch.startY;
      if (!touch.dragging) {
        if (Math.hypot(dx, dy) < TOUCH_DRAG_THRESHOLD) return;
        touch.dragging = true;
        // On a node the library's own mouse handling drags it.
        if (!touch.empty) mouse('mousedown', touch.target, touch.startX, touch.startY);
      }
      if (touch.empty) {
        const v = view(canvas);
        v.x = touch.vx + dx;
        v.y = touch.vy + dy;
        v.transform();
        v.emitEvent('translate');
      } else {
        mouse('mousemove', touch.target, t0.clientX, t0.clientY);
      }
    },
    { passive: false },
  );
  on(wrap, 'touchend', (e) => {
    if (e.touches.length > 0) return;
    pinch = null;
    const t = touch;
    touch = null;
    if (!t) return;
    const end = e.changedTouches[0];
    if (t.dragging) {
      if (!t.empty) mouse('mouseup', t.target, end?.clientX ?? t.startX, end?.clientY ?? t.startY);
      return;
    }
    // A tap is a click; a second tap on the same node soon and near is a double click.
    const node = t.target instanceof Element ? t.target.closest('.smm-node') : null;
    const now = performance.now();
    mouse('mousedown', t.target, t.startX, t.startY);
    mouse('mouseup', t.target, t.startX, t.startY);
    mouse('click', t.target, t.startX, t.startY);
    if (
      lastTap &&
      node &&
      lastTap.node === node &&
      now - lastTap.time <= DOUBLE_TAP_MS &&
      Math.hypot(t.startX - lastTap.x, t.startY - lastTap.y) <= DOUBLE_TAP_PX
    ) {
      mouse('dblclick', t.target, t.startX, t.startY);
      lastTap = null;
    } else {
      lastTap = { time: now, x: t.startX, y: t.startY, node };
    }
  });

  return () => offs.forEach((f) => f());
}
