import { describe, expect, it } from 'vitest';
import type { TreeNode } from '@/backend/records';
import { mapBaseNames, suggestMapName, suggestNameForTree, SUGGESTION_TRIES, wordLists } from '@/panels/nameSuggestions';

// A random source that returns the given values in turn and counts how often it was used.
function sequence(values: number[]) {
  let i = 0;
  const fn = () => {
    if (i >= values.length) throw new Error('random source exhausted');
    return values[i++];
  };
  return Object.assign(fn, { used: () => i });
}

// The value that makes `pick` choose index `i` of a list of length `n`.
const at = (i: number, n: number) => (i + 0.5) / n;

describe('word lists', () => {
  it('has 30 adjectives and 20 nouns per language, Chinese adjectives in two groups of 15', () => {
    for (const lang of ['zh-CN', 'en-US'] as const) {
      expect(new Set(wordLists[lang].adjectives).size).toBe(30);
      expect(new Set(wordLists[lang].nouns).size).toBe(20);
    }
    const zh = wordLists['zh-CN'].adjectives;
    expect(zh.slice(0, 15)).toHaveLength(15);
    expect(zh.slice(15)).toHaveLength(15);
  });

  it('offers the English nouns people expect', () => {
    for (const noun of ['Overview', 'Playbook', 'Synthesis', 'Notes', 'Summary', 'Map', 'Plan', 'Draft', 'Sketch']) {
      expect(wordLists['en-US'].nouns).toContain(noun);
    }
  });

  it.each([
    ['zh-CN', '清晰', '清单', true],
    ['zh-CN', '灵动', '灵感', true],
    ['zh-CN', '清晰', '导图', false],
    ['en-US', 'Draft', 'Draft', true],
    ['en-US', 'draft', 'DRAFT', true],
    ['en-US', 'Bright', 'Map', false],
  ] as const)('%s: %s + %s rejected = %s', (lang, adjective, noun, rejected) => {
    expect(wordLists[lang].rejected(adjective, noun)).toBe(rejected);
  });

  it('joins Chinese without a space and English with one', () => {
    expect(wordLists['zh-CN'].join('清晰', '导图')).toBe('清晰导图');
    expect(wordLists['en-US'].join('Bright', 'Map')).toBe('Bright Map');
  });

  it('has at least one acceptable noun for every adjective', () => {
    for (const w of Object.values(wordLists)) {
      for (const a of w.adjectives) expect(w.nouns.some((n) => !w.rejected(a, n))).toBe(true);
    }
  });
});

describe('suggesting a name', () => {
  const en = wordLists['en-US'];
  const zh = wordLists['zh-CN'];
  const pair = (w: typeof en, a: string, n: string) => [at(w.adjectives.indexOf(a), 30), at(w.nouns.indexOf(n), 20)];

  it('returns the first acceptable pair that is not taken', () => {
    const random = sequence([...pair(en, 'Draft', 'Draft'), ...pair(en, 'Bright', 'Map'), ...pair(en, 'Calm', 'Plan')]);
    expect(suggestMapName(['Bright Map'], 'en-US', random)).toBe('Calm Plan');
    expect(random.used()).toBe(6);
  });

  it('skips Chinese pairs that share a character', () => {
    const random = sequence([...pair(zh, '清晰', '清单'), ...pair(zh, '清晰', '导图')]);
    expect(suggestMapName([], 'zh-CN', random)).toBe('清晰导图');
  });

  it('falls back to Chinese for other languages', () => {
    const random = sequence(pair(zh, '晨光', '笔记'));
    expect(suggestMapName([], 'fr-FR', random)).toBe('晨光笔记');
  });

  it('gives up after 40 tries and returns the last pair formed', () => {
    // Every try lands on a taken name; the last one differs from the first.
    const values: number[] = [];
    for (let i = 0; i < SUGGESTION_TRIES - 1; i++) values.push(...pair(en, 'Bright', 'Map'));
    values.push(...pair(en, 'Calm', 'Plan'), ...pair(en, 'Quick', 'Memo'));
    const random = sequence(values);
    expect(suggestMapName(['Bright Map', 'Calm Plan', 'Quick Memo'], 'en-US', random)).toBe('Calm Plan');
    expect(random.used()).toBe(2 * SUGGESTION_TRIES);
  });

  it('forms a fresh acceptable pair when all 40 tries were rejected pairs', () => {
    const values: number[] = [];
    for (let i = 0; i < SUGGESTION_TRIES; i++) values.push(...pair(en, 'Draft', 'Draft'));
    // The fresh pair: adjective Draft again, nouns scanned from Draft onwards.
    values.push(at(en.adjectives.indexOf('Draft'), 30), at(en.nouns.indexOf('Draft'), 20));
    const name = suggestMapName([], 'en-US', sequence(values));
    expect(name).toBe('Draft Sketch');
  });

  it('avoids the base names of maps anywhere in the tree', () => {
    const tree: TreeNode = {
      name: 'v',
      path: '',
      isDir: true,
      children: [
        { name: 'Bright Map.tavi', path: 'Bright Map.tavi', isDir: false },
        { name: 'sub', path: 'sub', isDir: true, children: [{ name: 'Calm Plan.tavi', path: 'sub/Calm Plan.tavi', isDir: false }] },
      ],
    };
    expect(mapBaseNames(tree).sort()).toEqual(['Bright Map', 'Calm Plan']);
    const random = sequence([...pair(en, 'Bright', 'Map'), ...pair(en, 'Calm', 'Plan'), ...pair(en, 'Vivid', 'Notes')]);
    expect(suggestNameForTree(tree, 'en-US', random)).toBe('Vivid Notes');
  });

  it('uses the real random source by default', () => {
    const name = suggestMapName([], 'en-US');
    const [a, n] = name.split(' ');
    expect(en.adjectives).toContain(a);
    expect(en.nouns).toContain(n);
  });
});
