import { describe, expect, it } from 'vitest';
import { hashUID, roughSeed, lcgNext, skinSeed } from '@/editor/seeds';
import { renderSettings, ROUGH_DEFAULTS } from '@/editor/render/settings';
import { usesEngineShapes } from '@/editor/render/engine';
import { wheelZoom, wheelPixels, isUsableView, clampZoom, zoomAround, pinchZoom } from '@/editor/view';

// Reference values computed by hand from the definitions (32-bit wrap-around arithmetic).
describe('seeds', () => {
  it.each([
    ['', 0],
    ['a', 97],
    ['ab', 97 * 31 + 98],
    ['abc', (97 * 31 + 98) * 31 + 99],
  ])('hash of %j', (uid, h) => {
    expect(hashUID(uid)).toBe(h);
  });

  it('wraps at 32 bits', () => {
    // 31^7 × 'z' overflows; the result must stay an unsigned 32-bit value equal to the
    // BigInt computation.
    const uid = 'zzzzzzzzzzzz';
    let big = 0n;
    for (const ch of uid) big = (big * 31n + BigInt(ch.codePointAt(0)!)) % 2n ** 32n;
    expect(hashUID(uid)).toBe(Number(big));
  });

  it('counts code points, not UTF-16 units', () => {
    expect(hashUID('😀')).toBe(0x1f600);
  });

  it('rough seed = (hash × 7919 + salt × 104729) mod 100000', () => {
    expect(roughSeed('a')).toBe((97 * 7919) % 100000);
    expect(roughSeed('a', 3)).toBe((97 * 7919 + 3 * 104729) % 100000);
    const h = hashUID('f47ac10b-58cc-4372-a567-0e02b2c3d479');
    expect(roughSeed('f47ac10b-58cc-4372-a567-0e02b2c3d479')).toBe(Number((BigInt(h) * 7919n) % 100000n));
    expect(roughSeed('a', -1)).toBeGreaterThanOrEqual(0);
  });

  it('linear congruential step modulo 2^32', () => {
    expect(lcgNext(0)).toBe(1013904223);
    expect(lcgNext(1)).toBe(1664525 + 1013904223);
    expect(lcgNext(0xffffffff)).toBe(Number((0xffffffffn * 1664525n + 1013904223n) % 2n ** 32n));
  });

  it('skin seed in [0, 1) from hash × 2654435761 wrapped, mod 1000', () => {
    for (const uid of ['a', 'node-1', 'f47ac10b-58cc-4372-a567-0e02b2c3d479']) {
      const expected = Number((BigInt(hashUID(uid)) * 2654435761n) % 2n ** 32n % 1000n) / 1000;
      expect(skinSeed(uid)).toBe(expected);
    }
  });
});

describe('render settings', () => {
  it('defaults when nothing is given', () => {
    expect(renderSettings(null)).toEqual({ engine: 'none', rough: ROUGH_DEFAULTS, filters: {} });
  });
  it('merges over the defaults', () => {
    const s = renderSettings({ engine: 'rough', rough: { roughness: 3, lines: false, fillStyle: 'zigzag' }, filters: { glow: { blur: 2 }, grain: {} } });
    expect(s.rough).toEqual({ ...ROUGH_DEFAULTS, roughness: 3, lines: false, fillStyle: 'zigzag' });
    expect(s.filters).toEqual({ glow: { blur: 2, opacity: 0.8 }, grain: { opacity: 0.35 } });
  });
});

describe('view arithmetic', () => {
  it.each([
    [1, -100000, 4],
    [1, 100000, 0.1],
    [1, 0, 1],
    [2, -346.5735902799726, 4], // e^(0.693…) = 2
  ])('wheel from %d by %d → %d', (scale, dy, expected) => {
    expect(wheelZoom(scale, dy)).toBeCloseTo(expected, 9);
  });

  it('clamps odd values', () => {
    expect(clampZoom(Number.NaN)).toBe(1);
    expect(pinchZoom(1, 100, 1000)).toBe(4);
    expect(pinchZoom(1, 100, 1)).toBe(0.1);
  });

  it.each([
    [{ deltaX: 0, deltaY: 3, deltaMode: 1, shiftKey: false }, { dx: 0, dy: 48 }],
    [{ deltaX: 0, deltaY: 1, deltaMode: 2, shiftKey: false }, { dx: 0, dy: 600 }],
    [{ deltaX: 1, deltaY: 0, deltaMode: 2, shiftKey: false }, { dx: 800, dy: 0 }],
    [{ deltaX: 0, deltaY: 10, deltaMode: 0, shiftKey: true }, { dx: 10, dy: 0 }],
  ])('wheel pixels %j', (e, expected) => {
    expect(wheelPixels(e, 800, 600)).toEqual(expected);
  });

  it('zooming keeps the pointer point still', () => {
    const view = { scale: 1, x: 10, y: 20 };
    const next = zoomAround(view, 2, 110, 120);
    // The canvas point under (110,120) was (100,100); after the zoom it maps back there.
    expect(((110 - next.x) / 2)).toBeCloseTo(100);
    expect(((120 - next.y) / 2)).toBeCloseTo(100);
  });

  it.each([
    [{ transform: { a: 1 }, state: { scale: 1, x: 0, y: 0, sx: 0, sy: 0 } }, true],
    [{ transform: { a: Infinity }, state: { scale: 1, x: 0, y: 0, sx: 0, sy: 0 } }, false],
    [{ transform: { a: 1 }, state: { scale: 0, x: 0, y: 0, sx: 0, sy: 0 } }, false],
    [{ transform: { a: 1 }, state: { scale: 1, x: 0, y: 0, sx: 0 } }, false],
    [{ transform: { a: '1' }, state: { scale: 1, x: 0, y: 0, sx: 0, sy: 0 } }, false],
    [{ state: { scale: 1, x: 0, y: 0, sx: 0, sy: 0 } }, false],
    [null, false],
  ])('view %j usable: %s', (view, ok) => {
    expect(isUsableView(view)).toBe(ok);
  });
});

describe('whether a drawn canvas needs a fresh layout for the engine shapes', () => {
  const canvasOf = (tree: unknown, config: unknown = {}) => ({ renderer: { renderTree: tree }, getCustomThemeConfig: () => config }) as unknown as Parameters<typeof usesEngineShapes>[0];
  const leaf = (shape?: string) => ({ data: { text: 'x', ...(shape ? { shape } : {}) }, children: [] });
  it.each([
    ['no node or theme uses them', canvasOf({ data: { text: 'r' }, children: [leaf(), leaf('rectangle')] }), false],
    ['a deep node is a blob', canvasOf({ data: { text: 'r' }, children: [{ data: { text: 'b' }, children: [leaf(), leaf('blob')] }] }), true],
    ['the root is underlined', canvasOf({ data: { text: 'r', shape: 'underline' }, children: [] }), true],
    ['the theme gives second-level nodes a blob', canvasOf({ data: { text: 'r' }, children: [] }, { second: { shape: 'blob' } }), true],
    ['a text merely mentions a shape name', canvasOf({ data: { text: 'blob' }, children: [] }, { lineColor: '#000' }), false],
    ['nothing is drawn yet', canvasOf(null), false],
  ])('%s', (_name, canvas, expected) => {
    expect(usesEngineShapes(canvas)).toBe(expected);
  });
});
