import { describe, expect, it } from 'vitest';
import { fuzzyMatch, rankMaps } from '@/editor/fuzzy';

describe('fuzzy matching', () => {
  it.each([
    ['bio', 'Biology', true],
    ['BIO', 'biology', true],
    ['cel res', 'Cell respiration', true],
    ['clr', 'Cell respiration', true],
    ['ab', 'xab a', true],
    ['oib', 'Biology', false],
    ['z', 'Biology', false],
    ['光合', '光合作用', true],
    ['', 'anything', true],
  ])('%j in %j: %j', (q, text, found) => {
    expect(fuzzyMatch(q, text) !== null).toBe(found);
  });

  it('marks the matched characters in order', () => {
    const hit = fuzzyMatch('cr', 'Cell respiration')!;
    expect(hit.positions).toEqual([0, 5]);
  });

  it('keeps a match when preferring a word start would lose the rest', () => {
    expect(fuzzyMatch('ab', 'xab a')!.positions).toEqual([1, 2]);
  });
});

describe('ranking maps', () => {
  const maps = ['School/Biology.tavi', 'Notes/Cell biology.tavi', 'Reading list.tavi', 'Bio/Reading.tavi', 'Archive/blob-io.tavi'];

  it('puts word starts and runs first, and name matches before folder matches', () => {
    const ranked = rankMaps('bio', maps).map((m) => m.path);
    expect(ranked[0]).toBe('School/Biology.tavi');
    expect(ranked.indexOf('Notes/Cell biology.tavi')).toBeLessThan(ranked.indexOf('Archive/blob-io.tavi'));
    // matched through its folder only, so after every name match
    expect(ranked[ranked.length - 1]).toBe('Bio/Reading.tavi');
    expect(ranked).not.toContain('Reading list.tavi');
  });

  it('lists everything by path for an empty query, titles without the extension', () => {
    const ranked = rankMaps('  ', maps);
    expect(ranked.map((m) => m.path)).toEqual([...maps].sort((a, b) => a.localeCompare(b)));
    expect(ranked.find((m) => m.path === 'Reading list.tavi')?.title).toBe('Reading list');
  });

  it('stops at the limit', () => {
    const many = Array.from({ length: 80 }, (_, i) => `m${i}.tavi`);
    expect(rankMaps('m', many, 50)).toHaveLength(50);
  });
});
