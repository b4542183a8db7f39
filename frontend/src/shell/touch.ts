// Long press on touch screens: one finger held 500 ms without moving more than 10 pixels
// opens the context menu at that point; the click the release produces is swallowed.
export const LONG_PRESS_MS = 500;
export const MOVE_TOLERANCE_PX = 10;
export const SWALLOW_CLICK_MS = 700;

export function installLongPress(target: Document | HTMLElement = document, now: () => number = () => Date.now()): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let startX = 0;
  let startY = 0;
  let swallowUntil = 0;

  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };

  const onStart = (e: Event) => {
    const te = e as TouchEvent;
    cancel();
    if (te.touches.length !== 1) return;
    const touch = te.touches[0];
    startX = touch.clientX;
    startY = touch.clientY;
    const origin = te.target as Element | null;
    timer = setTimeout(() => {
      timer = null;
      const at = document.elementFromPoint?.(startX, startY) ?? origin;
      const el = at ?? origin;
      if (!el) return;
      el.dispatchEvent(
        new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: startX, clientY: startY, button: 2 }),
      );
      swallowUntil = now() + SWALLOW_CLICK_MS;
    }, LONG_PRESS_MS);
  };

  const onMove = (e: Event) => {
    if (timer === null) return;
    const te = e as TouchEvent;
    const touch = te.touches[0];
    if (te.touches.length !== 1 || !touch || Math.hypot(touch.clientX - startX, touch.clientY - startY) > MOVE_TOLERANCE_PX) {
      cancel();
    }
  };

  const onClick = (e: Event) => {
    if (swallowUntil && now() <= swallowUntil) {
      swallowUntil = 0;
      e.preventDefault();
      e.stopPropagation();
    }
  };

  const opts = { passive: true, capture: true } as const;
  target.addEventListener('touchstart', onStart, opts);
  target.addEventListener('touchmove', onMove, opts);
  target.addEventListener('touchend', cancel, opts);
  target.addEventListener('touchcancel', cancel, opts);
  target.addEventListener('click', onClick, true);
  return () => {
    cancel();
    target.removeEventListener('touchstart', onStart, opts);
    target.removeEventListener('touchmove', onMove, opts);
    target.removeEventListener('touchend', cancel, opts);
    target.removeEventListener('touchcancel', cancel, opts);
    target.removeEventListener('click', onClick, true);
  };
}
