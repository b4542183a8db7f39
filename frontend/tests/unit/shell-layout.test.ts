import { describe, expect, it } from 'vitest';
import { clampPanelWidth, classify, panelCovers, tierOf } from '@/shell/layout';

describe('width tiers', () => {
  it.each([
    [320, 'xs'],
    [599, 'xs'],
    [600, 'sm'],
    [839, 'sm'],
    [840, 'md'],
    [1199, 'md'],
    [1200, 'lg'],
    [1366, 'lg'],
  ])('%i px is %s', (w, tier) => {
    expect(tierOf(w)).toBe(tier);
  });

  it.each([
    // width, height, coarse → handheld, touch, docked
    [1366, 860, false, false, false, true],
    [1000, 700, false, false, false, true],
    [800, 700, false, false, false, false],
    [500, 900, false, true, true, false],
    [1366, 479, false, true, true, false],
    [1366, 480, false, false, false, true],
    [1280, 800, true, false, true, true],
    [1400, 900, true, false, false, true],
  ])('%ix%i coarse=%s: handheld=%s touch=%s docked=%s', (width, height, coarse, handheld, touch, docked) => {
    expect(classify({ width, height, coarse })).toMatchObject({ handheld, touch, docked });
  });
});

describe('right panel', () => {
  it('keeps the width between 260 px (360 for chat) and 62 % of the window', () => {
    expect(clampPanelWidth(100, 1366, false)).toBe(260);
    expect(clampPanelWidth(100, 1366, true)).toBe(360);
    expect(clampPanelWidth(5000, 1366, false)).toBe(Math.floor(1366 * 0.62));
    expect(clampPanelWidth(400, 1366, false)).toBe(400);
  });

  it('covers the main area on handheld layouts, in tier sm, and when chat leaves less than 880 px', () => {
    const at = (width: number, height = 860) => classify({ width, height, coarse: false });
    expect(panelCovers(at(800), 800, 380, false)).toBe(true);
    expect(panelCovers(at(500), 500, 380, false)).toBe(true);
    expect(panelCovers(at(1366), 1366, 380, false)).toBe(false);
    // 1366 - 260 sidebar - 380 chat = 726 < 880
    expect(panelCovers(at(1366), 1366, 380, true)).toBe(true);
    expect(panelCovers(at(1920), 1920, 380, true)).toBe(false);
  });
});
