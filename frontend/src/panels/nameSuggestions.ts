// Names offered for a new map: a random adjective and noun of the interface language,
// avoiding pairs that read badly and names already used in the vault.
import type { TreeNode } from '@/backend/records';
import { mapPaths } from '@/io/importMap';

export interface WordList {
  adjectives: readonly string[];
  nouns: readonly string[];
  join(adjective: string, noun: string): string;
  // A pair that would read badly: repeated characters or the same word twice.
  rejected(adjective: string, noun: string): boolean;
}

// Two groups: qualities of the thinking, then moments and places where it happens.
const zhQualities = ['清晰', '灵动', '简明', '专注', '明亮', '沉静', '敏捷', '深远', '扎实', '轻盈', '缜密', '开阔', '温润', '坚定', '澄澈'];
const zhMoments = ['晨光', '午后', '夜读', '春日', '秋水', '周末', '课后', '雨天', '假日', '星空', '林间', '窗边', '灯下', '山野', '海边'];
const zhNouns = ['导图', '笔记', '提纲', '计划', '草稿', '总结', '清单', '思路', '框架', '脉络', '要点', '摘要', '索引', '蓝图', '手记', '札记', '随笔', '课题', '灵感', '图谱'];

const enAdjectives = [
  'Bright', 'Clear', 'Quiet', 'Bold', 'Curious', 'Steady', 'Gentle', 'Swift', 'Vivid', 'Calm',
  'Open', 'Simple', 'Careful', 'Fresh', 'Golden', 'Hidden', 'Lively', 'Patient', 'Focused', 'Early',
  'Late', 'Sunny', 'Rainy', 'Morning', 'Evening', 'Weekend', 'Spring', 'Autumn', 'Draft', 'Quick',
];
const enNouns = [
  'Overview', 'Playbook', 'Synthesis', 'Notes', 'Summary', 'Map', 'Plan', 'Draft', 'Sketch', 'Outline',
  'Journal', 'Roadmap', 'Digest', 'Canvas', 'Blueprint', 'Review', 'Ideas', 'Study', 'Memo', 'Agenda',
];

export const wordLists: Record<'zh-CN' | 'en-US', WordList> = {
  'zh-CN': {
    adjectives: [...zhQualities, ...zhMoments],
    nouns: zhNouns,
    join: (a, n) => a + n,
    rejected: (a, n) => [...a].some((ch) => n.includes(ch)),
  },
  'en-US': {
    adjectives: enAdjectives,
    nouns: enNouns,
    join: (a, n) => `${a} ${n}`,
    rejected: (a, n) => a.toLowerCase() === n.toLowerCase(),
  },
};

export const SUGGESTION_TRIES = 40;

function pick<T>(list: readonly T[], random: () => number): T {
  const i = Math.floor(random() * list.length);
  return list[Math.min(Math.max(i, 0), list.length - 1)];
}

// The base names (file name without `.tavi`) of every map in the tree.
export function mapBaseNames(tree: TreeNode | null | undefined): string[] {
  return mapPaths(tree).map((p) => (p.split('/').pop() ?? p).replace(/\.tavi$/i, ''));
}

// Up to 40 random pairs; the first acceptable one not already used wins. After that the
// last pair formed is returned anyway (or, when every try was a rejected pair, a fresh
// acceptable one).
export function suggestMapName(existing: Iterable<string>, language: string, random: () => number = Math.random): string {
  const words = wordLists[language as keyof typeof wordLists] ?? wordLists['zh-CN'];
  const taken = new Set(existing);
  let last: string | null = null;
  for (let i = 0; i < SUGGESTION_TRIES; i++) {
    const adjective = pick(words.adjectives, random);
    const noun = pick(words.nouns, random);
    if (words.rejected(adjective, noun)) continue;
    last = words.join(adjective, noun);
    if (!taken.has(last)) return last;
  }
  if (last !== null) return last;
  const adjective = pick(words.adjectives, random);
  const start = Math.floor(random() * words.nouns.length);
  for (let k = 0; k < words.nouns.length; k++) {
    const noun = words.nouns[(start + k) % words.nouns.length];
    if (!words.rejected(adjective, noun)) return words.join(adjective, noun);
  }
  // Every adjective of both lists has acceptable nouns; this is not reached.
  return words.join(adjective, words.nouns[0]);
}

// What the create-map dialog fills its name field with.
export function suggestNameForTree(tree: TreeNode | null | undefined, language: string, random?: () => number): string {
  return suggestMapName(mapBaseNames(tree), language, random);
}
