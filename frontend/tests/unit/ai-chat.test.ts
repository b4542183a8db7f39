import { describe, expect, it } from 'vitest';
import { applyBatch } from '@/ai/chat/applyTree';
import { contextItem } from '@/ai/chat/context';
import { GrantStore } from '@/ai/chat/grants';
import { blockObjects, canonicalOp, limitTree, parseSuggestions, safeMapPath, splitOpsBlock, treeSize, type ChatContext, type SuggestedOp } from '@/ai/chat/ops';
import { canvasCheck, preflightMap, preflightTree, type MapNode } from '@/ai/chat/preflight';
import { closeActivities, composeQuestion, readActivities, sessionTitle, settleLoaded, type ContextItem } from '@/ai/chat/session';
import { storedPlainText } from '@/ai/chat/text';

const cand = (uid: string, text: string, path = 'notes/a.tavi') => ({ path, uid, text });
const legacy = (candidates = [cand('u1', 'Alpha'), cand('u2', 'Beta')]): ChatContext => ({ mutationMode: 'legacy_selected', candidates });

describe('operation block of an answer', () => {
  it('keeps one valid rename and rejects an unknown op and a stray word', () => {
    const answer = [
      'Here you go.',
      '```',
      '<tavik:ops>',
      '[{"op":"rename","path":"notes/a.tavi","uid":"u1","text":"Alpha  prime"},',
      ' {"op":"explode","path":"notes/a.tavi","uid":"u2"}, oops',
      ']</tavik:ops>',
      '```',
      'Done.',
    ].join('\n');
    const r = parseSuggestions(answer, legacy());
    expect(r.ops).toEqual([{ op: 'rename', uid: 'u1', text: 'Alpha prime', path: 'notes/a.tavi', expectedText: 'Alpha' }]);
    expect(r.rejected.sort()).toEqual(['malformed', 'unsupported']);
    expect(r.body).toBe('Here you go.\n\nDone.');
  });

  it.each([
    ['missing path', '{"op":"delete","uid":"u1"}', 'missing-path'],
    ['uid never offered', '{"op":"delete","path":"notes/a.tavi","uid":"u9"}', 'out-of-scope'],
    ['right uid, other map', '{"op":"delete","path":"notes/b.tavi","uid":"u1"}', 'out-of-scope'],
    ['empty add', '{"op":"add","path":"notes/a.tavi","parent":"u1","text":"   "}', 'empty'],
    ['empty tree', '{"op":"tree","path":"notes/a.tavi","parent":"u1","children":[]}', 'empty'],
    ['rename to the same words', '{"op":"rename","path":"notes/a.tavi","uid":"u2","text":" Beta "}', 'no-op'],
    ['not JSON', '{op: rename}', 'malformed'],
  ])('rejects %s', (_name, obj, reason) => {
    const r = parseSuggestions(`<TAVIK:OPS>${obj}</tavik:ops>`, legacy());
    expect(r.ops).toEqual([]);
    expect(r.rejected).toEqual([reason]);
  });

  it('ignores braces inside strings and accepts a closing tag without ">"', () => {
    const { objects, stray } = blockObjects('[{"op":"add","text":"a } { b"}, {"x":{"y":1}}]');
    expect(objects).toEqual(['{"op":"add","text":"a } { b"}', '{"x":{"y":1}}']);
    expect(stray).toBe(0);
    expect(splitOpsBlock('before <tavik:ops>{}</tavik:ops after').body).toBe('before  after');
  });

  it('takes the rest of the answer when the block is never closed, counting an unclosed object as malformed', () => {
    const r = parseSuggestions('text <tavik:ops>{"op":"delete","path":"notes/a.tavi","uid":"u1"} {"op":', legacy());
    expect(r.ops.map((o) => o.op)).toEqual(['delete']);
    expect(r.rejected).toEqual(['malformed']);
    expect(r.body).toBe('text');
  });

  it('gives no suggestions in other modes', () => {
    const r = parseSuggestions('<tavik:ops>{"op":"delete","path":"notes/a.tavi","uid":"u1"}</tavik:ops>', { mutationMode: 'none', candidates: [cand('u1', 'Alpha')] });
    expect(r.ops).toEqual([]);
  });
});

describe('structured proposal', () => {
  const proposal = (operations: unknown[]): ChatContext => ({ mutationMode: 'structured', proposal: { summary: 'Two changes', operations }, candidates: [cand('u1', 'Alpha')] });

  it('takes the checked operations as they are and rejects deletes and incomplete ones', () => {
    const r = parseSuggestions('answer', proposal([
      { op: 'rename', path: 'notes/a.tavi', uid: 'u1', text: 'New', expectedText: 'Alpha' },
      { op: 'add', path: 'notes/a.tavi', parent: 'r', text: 'Child', expectedText: '' },
      { op: 'tree', path: 'notes/a.tavi', parent: 'u1', children: [{ text: 'x', children: [{ text: 'y' }] }], expectedText: 'Alpha' },
      { op: 'delete', path: 'notes/a.tavi', uid: 'u1', expectedText: 'Alpha' },
      { op: 'add', path: 'notes/a.tavi', text: 'no parent', expectedText: '' },
      { op: 'rename', uid: 'u1', text: 'no path', expectedText: 'Alpha' },
    ]));
    expect(r.body).toBe('Two changes');
    expect(r.ops.map((o) => o.op)).toEqual(['rename', 'add', 'tree']);
    expect(r.ops[2].children).toEqual([{ text: 'x', children: [{ text: 'y', children: [] }] }]);
    expect(r.rejected).toEqual(['unsupported', 'incomplete', 'missing-path']);
  });

  it('falls back to the operation block when the proposal has no operations', () => {
    const r = parseSuggestions('<tavik:ops>{"op":"delete","path":"notes/a.tavi","uid":"u1"}</tavik:ops>', { mutationMode: 'structured', candidates: [cand('u1', 'Alpha')] });
    expect(r.ops.map((o) => o.op)).toEqual(['delete']);
  });

  it('keeps trees to five levels and 120 nodes', () => {
    const deep = (n: number): unknown => (n === 0 ? { text: 'leaf' } : { text: `l${n}`, children: [deep(n - 1)] });
    expect(treeSize(limitTree([deep(7)]))).toBe(5);
    const wide = Array.from({ length: 130 }, (_, i) => ({ text: `n${i}` }));
    expect(treeSize(limitTree(wide))).toBe(120);
  });
});

describe('grants', () => {
  const op = (over: Partial<SuggestedOp> = {}): SuggestedOp => ({ op: 'rename', uid: 'u1', text: 'New', path: 'a.tavi', expectedText: 'Old', ...over });

  it.each([
    ['a.tavi', true],
    ['dir/a.tavi', true],
    ['/a.tavi', false],
    ['dir//a.tavi', false],
    ['../a.tavi', false],
    ['dir/./a.tavi', false],
    ['dir\\a.tavi', false],
    ['a.txt', false],
  ])('path %s may be granted: %s', (p, ok) => {
    expect(safeMapPath(p)).toBe(ok);
    expect(new GrantStore().issue('t', op({ path: p }))).toBe(ok);
  });

  it('is used up by the first batch, refused or not', () => {
    const g = new GrantStore();
    const a = op();
    g.issue('t1', a);
    expect(g.consume('t1', [a])).toBeNull();
    expect(g.consume('t1', [a])).toBe('expired');
    const b = op({ text: 'Other' });
    g.issue('t1', b);
    expect(g.consume('t2', [b])).toBe('expired');
    expect(g.has(b.grantId)).toBe(false);
  });

  it.each([
    ['nothing picked', (g: GrantStore) => g.consume('t', []), 'none'],
    ['the same grant twice', (g: GrantStore, a: SuggestedOp) => g.consume('t', [a, a]), 'duplicate'],
    ['two maps', (g: GrantStore, a: SuggestedOp, b: SuggestedOp) => g.consume('t', [a, b]), 'expired'],
    ['an altered operation', (g: GrantStore, a: SuggestedOp) => g.consume('t', [{ ...a, text: 'Sneaky' }]), 'expired'],
    ['a revoked task', (g: GrantStore, a: SuggestedOp) => (g.revokeTask('t'), g.consume('t', [a])), 'expired'],
  ])('fails a batch with %s', (_n, run, want) => {
    const g = new GrantStore();
    const a = op();
    const b = op({ path: 'b.tavi' });
    g.issue('t', a);
    g.issue('t', b);
    expect(run(g, a, b)).toBe(want);
  });

  it('compares operations without their grant or marks, keys in any order', () => {
    expect(canonicalOp({ ...op(), grantId: 'x', consumed: true })).toBe(canonicalOp({ text: 'New', expectedText: 'Old', path: 'a.tavi', uid: 'u1', op: 'rename' }));
  });
});

const node = (uid: string, text: string, children: MapNode[] = []): MapNode => ({ data: { uid, text }, children });
const map = (): MapNode =>
  node('r', 'Root', [node('a', '<p>Line one</p><p>line  two&nbsp;&amp; more &eacute;t&#233;</p>', [node('a1', 'Deep')]), node('b', 'B'), node('c', 'x'.repeat(250))]);
const rename = (uid: string, expectedText: string, text = 'Renamed'): SuggestedOp => ({ op: 'rename', uid, text, path: 'm.tavi', expectedText });

describe('preflight', () => {
  it('reads a stored text as the backend does: tags give nothing, every reference decoded', () => {
    expect(storedPlainText('<p>Line one</p><p>line  two&nbsp;&amp; more &eacute;t&#233;</p>')).toBe('Line oneline  two & more été');
    expect(storedPlainText('  plain  ')).toBe('plain');
    expect(storedPlainText('<p>a<script>x</script></p>')).toBe('a');
  });

  it('accepts targets whose text only differs from what the backend sent in white space or length', () => {
    // The backend sends the whole plain text, line feeds and runs of spaces included.
    const batch = [rename('a', 'Line oneline  two & more été'), rename('c', 'x'.repeat(250)), { ...rename('b', 'B\n'), op: 'delete' as const }];
    expect(preflightTree(map(), batch)).toEqual([]);
  });

  it.each([
    ['a target that is gone', [rename('zz', '')], 'missing-node'],
    ['a rename of the root', [rename('r', 'Root')], 'root-node'],
    ['a node changed since the model read it', [rename('b', 'Old B')], 'changed-node'],
    ['a long text that differs past 200 characters', [rename('c', 'x'.repeat(249) + 'y')], 'changed-node'],
    ['two renames of one node', [rename('b', 'B'), rename('b', 'B', 'Other')], 'duplicate-target'],
    ['a delete with another operation on the node', [{ ...rename('a1', 'Deep'), op: 'delete' as const }, { op: 'add' as const, parent: 'a1', text: 'x', path: 'm.tavi', expectedText: 'Deep' }], 'duplicate-target'],
    ['an add below a deleted node', [{ ...rename('a', 'Line oneline two & more été'), op: 'delete' as const }, { op: 'add' as const, parent: 'a1', text: 'x', path: 'm.tavi', expectedText: 'Deep' }], 'deleted-ancestor'],
  ])('refuses %s', (_n, batch, kind) => {
    expect(preflightTree(map(), batch as SuggestedOp[]).map((c) => c.kind)).toContain(kind);
  });

  it.each([
    ['not JSON', 'nope', 'invalid-map'],
    ['no root', '{"x":1}', 'invalid-map'],
    ['a UID twice', JSON.stringify({ root: node('r', 'R', [node('d', 'x'), node('d', 'y')]) }), 'duplicate-uid'],
  ])('refuses a map that is %s', (_n, text, kind) => {
    expect(preflightMap(text, [rename('b', 'B')])).toEqual([{ kind, index: -1 }]);
  });

  it('finds missing targets and renames that change nothing on the canvas', () => {
    expect(canvasCheck(map(), [rename('b', 'B', 'B'), rename('q', '')]).map((c) => c.kind)).toEqual(['no-op', 'missing-node']);
  });
});

describe('applying a batch', () => {
  it('renames, deletes and adds in one pass and counts every inserted node', () => {
    const root = map();
    const n = applyBatch(root, [
      { op: 'add', parent: 'b', text: 'First <child>', path: 'm.tavi', expectedText: 'B' },
      rename('b', 'B', 'Bee'),
      { op: 'delete', uid: 'a1', path: 'm.tavi', expectedText: 'Deep' },
      { op: 'tree', parent: 'b', children: [{ text: 'T', children: [{ text: 'T1', children: [] }] }], path: 'm.tavi', expectedText: 'B' },
    ]);
    expect(n).toBe(1 + 1 + 1 + 2);
    const b = root.children![1];
    expect(b.data!.text).toBe('<p>Bee</p>');
    expect(b.children!.map((c) => c.data!.text)).toEqual(['<p>First &lt;child&gt;</p>', '<p>T</p>']);
    expect(b.children![1].children![0].data!.text).toBe('<p>T1</p>');
    expect(typeof b.children![0].data!.uid).toBe('string');
    expect(root.children![0].children).toEqual([]);
  });

  it('throws on a missing target so the caller can restore its copy', () => {
    expect(() => applyBatch(map(), [rename('nope', '')])).toThrow(/nope/);
  });
});

describe('composing a question', () => {
  const item = (uid: string, text: string, uids = [uid]): ContextItem => ({ kind: 'node', uid, title: uid, path: ['Root'], count: uids.length, uids, text });

  it('wraps the items and the request in escaped envelopes and names the target UIDs once', () => {
    const c = composeQuestion('Is a<b & c?', [item('a', '- [uid=a] A'), item('b', '- [uid=b] B', ['b', 'a'])], []);
    expect(c.question).toBe(
      ['<selected-context>', '[N1] uid=a\nPath: Root\nScope UIDs: a\n- [uid=a] A\n\n[N2] uid=b\nPath: Root\nScope UIDs: b, a\n- [uid=b] B', '</selected-context>', '<user-request>', 'Is a&lt;b &amp; c?', '</user-request>'].join('\n'),
    );
    expect(c.targets).toEqual(['a', 'b']);
  });

  it('lists at most 24 scope UIDs and says how many more there are', () => {
    const uids = Array.from({ length: 30 }, (_, i) => `u${i}`);
    expect(composeQuestion('q', [item('u0', 't', uids)], []).question).toContain('u23 (+6 more; use node tools)');
  });

  it('keeps what fits 60,000 characters, newest history first, and counts the rest', () => {
    const big = 'x'.repeat(35000);
    const previous = [
      { role: 'user' as const, text: big },
      { role: 'assistant' as const, text: 'short answer' },
      { role: 'assistant' as const, text: '', pending: true },
    ];
    const c = composeQuestion('q', [item('a', big + big), item('b', 'x'.repeat(30000))], previous);
    expect(c.targets).toEqual(['b']);
    expect(c.history).toEqual([{ role: 'assistant', content: 'short answer' }]);
    expect(c.trimmed).toBe(2);
  });

  it('builds an item from a subtree with UIDs and indentation', () => {
    const n = { data: { uid: 'p', text: '<p>Top</p>', richText: true }, children: [{ data: { uid: 'k', text: 'Kid' }, children: [{ data: { text: '' } }] }] };
    const it = contextItem(n, [{ data: { text: 'Root' } }]);
    expect(it).toMatchObject({ title: 'Top', path: ['Root'], count: 3, uids: ['p', 'k'], text: '- [uid=p] Top\n  - [uid=k] Kid\n    - ' });
  });
});

describe('the chat document', () => {
  it('titles a session by its first question', () => {
    expect(sessionTitle('  What   is\nthis map about, really and truly?')).toBe('What is this map about, …');
    expect(sessionTitle('short')).toBe('short');
  });

  it('drops activities of unknown kind or status and bounds their texts', () => {
    const a = readActivities([{ id: 'x', kind: 'tool', status: 'done', query: 'q'.repeat(120), count: 0, round: -1 }, { id: 'y', kind: 'dance', status: 'done' }]);
    expect(a).toEqual([{ id: 'x', kind: 'tool', status: 'done', query: 'q'.repeat(96), count: 0 }]);
  });

  it('closes running activities, adding a final marker only when none carries the status', () => {
    expect(closeActivities([{ id: 't', kind: 'thinking', status: 'running' }], 'error')).toEqual([{ id: 't', kind: 'thinking', status: 'error' }]);
    expect(closeActivities([{ id: 't', kind: 'thinking', status: 'done' }], 'cancelled').map((a) => a.id)).toEqual(['t', 'terminal']);
    expect(closeActivities([{ id: 't', kind: 'thinking', status: 'done' }], 'done')).toHaveLength(1);
  });

  it('settles pending answers and spends stored suggestions on load', () => {
    const doc = [
      {
        id: 's1',
        title: 't',
        mapPath: 'a.tavi',
        tokens: { prompt: 1, completion: 2, total: 3 },
        createdAt: 1,
        updatedAt: 2,
        messages: [
          { role: 'user', text: 'q' },
          { role: 'assistant', text: '', pending: true },
          { role: 'assistant', text: 'half', pending: true, activities: [{ id: 'a', kind: 'thinking', status: 'running' }] },
          { role: 'assistant', text: 'ok', suggestions: [{ label: 'l', op: { op: 'delete', uid: 'u', path: 'a.tavi', expectedText: 'x', grantId: 'g' } }] },
        ],
      },
      { nonsense: true },
    ];
    const [s, ...rest] = settleLoaded(JSON.stringify(doc));
    expect(rest).toEqual([]);
    expect(s.messages.map((m) => m.text)).toEqual(['q', 'half', 'ok']);
    expect(s.messages[1]).toMatchObject({ pending: false, cancelled: true, activities: [{ status: 'cancelled' }] });
    expect(s.messages[2].suggestions![0].op.expired).toBe(true);
    expect(settleLoaded('not json')).toEqual([]);
  });
});
