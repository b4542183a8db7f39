import { describe, expect, it } from 'vitest';
import { expandContext, firstLine, outlineOf, parseBranches, stripFences, type NodeRecord } from '@/ai/answers';
import { ensureUniqueUIDs, generatedTree, isEmptyMap, positionUID, revealDelay, revealPrefix, type GenNode } from '@/ai/generate';

const n = (text: string, children: NodeRecord[] = [], rich = false): NodeRecord => ({ data: { text, richText: rich }, children });

describe('what the quick actions send', () => {
  it.each([
    [[], n('Leaf'), ''],
    [[n('Root'), n('<p>Mid &amp; more</p>', [], true)], n('Leaf'), '所属路径：Root / Mid & more'],
    [[], n('X', [n('a'), n(''), n('<p><b>b</b></p>', [], true)]), '已有分支：a、b'],
    [[n('R')], n('X', [n('a')]), '所属路径：R；已有分支：a'],
  ])('expansion context %#', (ancestors, node, want) => {
    expect(expandContext(ancestors, node)).toBe(want);
  });

  it('sends a subtree as an indented outline of plain texts', () => {
    const tree = n('<p>Top</p>', [n('A', [n('A1')]), n('<p>B &lt;x&gt;</p>', [], true)], true);
    expect(outlineOf(tree)).toBe('Top\n  A\n    A1\n  B <x>');
  });
});

describe('reading answers', () => {
  it('takes every list line as a branch and nothing else', () => {
    const answer = 'Here you go:\n- One\n  * Two  \n+\tThree\n-NoSpace\n- \n1. Numbered\n```\n- Four\n';
    expect(parseBranches(answer)).toEqual(['One', 'Two', 'Three', 'Four']);
    expect(parseBranches('no list at all')).toEqual([]);
  });

  it.each([
    ['Plain line\nsecond', 'Plain line'],
    ['"Quoted"', 'Quoted'],
    ["'single'", 'single'],
    ['「要点」', '要点'],
    ['『要点』', '要点'],
    ['""twice""', '"twice"'],
    ['```text\n  “curly” stays\n```', '“curly” stays'],
    ['\n\n  padded  \n', 'padded'],
    ['"', ''],
    ['```\n```', ''],
    ['', ''],
  ])('first line of %j is %j', (answer, want) => {
    expect(firstLine(answer)).toBe(want);
  });

  it.each([
    ['```markdown\n# T\n- a\n```', '# T\n- a'],
    ['```\n# T\n```\n', '# T'],
    ['# T\n- a', '# T\n- a'],
    ['```md\n# T\n- a', '# T\n- a'],
  ])('fences of %j are removed', (md, want) => {
    expect(stripFences(md)).toBe(want);
  });
});

function uids(root: GenNode): string[] {
  const out: string[] = [];
  const walk = (g: GenNode) => {
    out.push(g.data.uid);
    g.children.forEach(walk);
  };
  walk(root);
  return out;
}

function texts(root: GenNode): string[] {
  const out: string[] = [];
  const walk = (g: GenNode) => {
    out.push(g.data.text);
    g.children.forEach(walk);
  };
  walk(root);
  return out;
}

describe('generated trees', () => {
  const EXAMPLE = '# 中心主题\n## 分支一\n### 子项\n- 要点\n- 要点\n## 分支二\n';

  it('gives siblings with the same text different UIDs, and the root keeps the map root UID', () => {
    const tree = generatedTree(EXAMPLE, 'topic', 'root-uid', 'salt')!;
    const all = uids(tree);
    expect(all[0]).toBe('root-uid');
    expect(new Set(all).size).toBe(all.length);
    expect(all.length).toBe(6);
    for (const u of all.slice(1)) expect(u).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it('keeps a node UID while its text streams in', () => {
    const partial = generatedTree('# 中心主题\n## 分支一\n### 子项\n- 要', 't', 'r', 'salt')!;
    const full = generatedTree(EXAMPLE, 't', 'r', 'salt')!;
    expect(uids(partial)).toEqual(uids(full).slice(0, 4));
    // Another generation (another salt) does not reuse them.
    expect(uids(generatedTree(EXAMPLE, 't', 'r', 'other')!).slice(1)).not.toContain(uids(full)[1]);
  });

  it('puts only text on the canvas, whatever markup the answer holds', () => {
    const md = '# Topic <img src=x onerror=alert(1)>\n## <script>alert(2)</script>Safe\n- **bold** [l](javascript:alert(3))\n- a < b & "c"\n<img src=y onerror=alert(4)>\n';
    const all = texts(generatedTree(md, 't', 'r', 's')!);
    for (const html of all) {
      expect(html).not.toMatch(/<(img|script)|onerror|javascript:/i);
      expect(html.startsWith('<p>')).toBe(true);
    }
    expect(all).toContain('<p>a &lt; b &amp; "c"</p>');
    expect(all.some((t) => t.includes('<strong>bold</strong>'))).toBe(true);
  });

  it('puts an answer without one top heading under the topic; an empty answer gives nothing', () => {
    const tree = generatedTree('- a\n- b', 'My <topic>', 'r', 's')!;
    expect(texts(tree)).toEqual(['<p>My &lt;topic&gt;</p>', '<p>a</p>', '<p>b</p>']);
    expect(generatedTree('', 't', 'r', 's')).toBeNull();
    expect(generatedTree('```\n', 't', 'r', 's')).toBeNull();
  });

  it('replaces UIDs that collide, so the result never holds one twice', () => {
    const same = () => 'dup';
    const tree = generatedTree('# T\n- a\n  - b\n- c', 't', 'r', 's', same)!;
    const all = uids(tree);
    expect(new Set(all).size).toBe(all.length);
    let i = 0;
    const node = (): GenNode => ({ data: { text: '', richText: true, uid: 'x', expand: true }, children: [] });
    const root = node();
    root.children.push(node(), node());
    expect(ensureUniqueUIDs(root, () => `fresh-${++i}`)).toBe(2);
    expect(uids(root)).toEqual(['x', 'fresh-1', 'fresh-2']);
  });

  it('is deterministic in the parent and position only', () => {
    expect(positionUID('s', 'p', 0)).toBe(positionUID('s', 'p', 0));
    expect(positionUID('s', 'p', 0)).not.toBe(positionUID('s', 'p', 1));
    expect(positionUID('s', 'p', 1)).not.toBe(positionUID('s', 'q', 1));
  });

  it('reveals document-order prefixes', () => {
    const tree = generatedTree(EXAMPLE, 't', 'r', 's')!;
    const all = texts(tree);
    for (let k = 1; k <= all.length; k++) {
      const { tree: cut, last } = revealPrefix(tree, k);
      expect(texts(cut)).toEqual(all.slice(0, k));
      expect(last).toBe(uids(tree)[k - 1]);
    }
  });

  it.each([
    [0, false, 110],
    [6, false, 110],
    [7, false, 55],
    [18, false, 55],
    [19, false, 18],
    [1, true, 18],
  ])('with %d waiting (ended %s) the next node comes after %d ms', (waiting, ended, ms) => {
    expect(revealDelay(waiting, ended)).toBe(ms);
  });
});

describe('empty maps', () => {
  it.each([
    [n('中心主题'), true],
    [n('<p>Central topic</p>', [], true), true],
    [n('Central topic', [n('child')]), false],
    [n('My topic'), false],
    [{ data: { text: '中心主题', image: 'assets/a.png' } }, false],
    [{ data: { text: '中心主题', hyperlink: 'https://x' } }, false],
    [{ data: { text: '中心主题', note: 'n' } }, false],
    [{ data: { text: '中心主题', tag: ['t'] } }, false],
    [{ data: { text: '中心主题', tag: [] } }, true],
    [{ data: { text: '中心主题', media: { url: 'a.mp3' } } }, false],
    [{ data: { text: '中心主题', generalization: [{ text: 's' }] } }, false],
  ])('%j is empty: %s', (root, want) => {
    expect(isEmptyMap(root as NodeRecord)).toBe(want);
  });
});
