import { describe, expect, it } from 'vitest';
import { encodeClipboard, parseClipboard, MAX_CLIPBOARD_CHARS } from '@/editor/clipboard';

function codeOf(fn: () => unknown): string | undefined {
  try {
    fn();
  } catch (e) {
    return (e as { code?: string }).code;
  }
  return undefined;
}

function chain(depth: number) {
  let node = { data: { text: 'leaf' }, children: [] as unknown[] };
  for (let i = 1; i < depth; i++) node = { data: { text: `d${i}` }, children: [node] };
  return node;
}

describe('clipboard', () => {
  it('plain text becomes one rich node with line breaks', () => {
    expect(parseClipboard('one\r\ntwo <b>&')).toEqual([{ data: { text: 'one<br>two &lt;b&gt;&amp;', richText: true }, children: [] }]);
  });

  it('node data round-trips without identifiers or selection marks', () => {
    const text = encodeClipboard([
      {
        data: { text: 'a', uid: 'u1', isActive: true, generalization: [{ text: 's', uid: 'g', isActive: true }] },
        children: [{ data: { text: '<p>b<script>x</script></p>', richText: true, uid: 'u2' } }],
      },
    ]);
    expect(JSON.parse(text).simpleMindMap).toBe(true);
    const [node] = parseClipboard(text);
    expect(node.data).toEqual({ text: 'a', richText: true, generalization: [{ text: 's', richText: true }] });
    expect(node.children![0].data).toEqual({ text: '<p>b</p>', richText: true });
    expect(node.children![0].children).toEqual([]);
  });

  it.each([
    ['empty', ''],
    ['too long', 'x'.repeat(MAX_CLIPBOARD_CHARS + 1)],
  ])('%s fails with CLIPBOARD_EMPTY', (_name, text) => {
    expect(codeOf(() => parseClipboard(text))).toBe('CLIPBOARD_EMPTY');
  });

  it('accepts text exactly at the length limit', () => {
    expect(parseClipboard('y'.repeat(MAX_CLIPBOARD_CHARS))).toHaveLength(1);
  });

  it.each([
    ['text not a string', { data: { text: 5 } }],
    ['no data', { children: [] }],
    ['children not a list', { data: { text: 'a' }, children: {} }],
    ['child invalid', { data: { text: 'a' }, children: [{ data: {} }] }],
    ['too deep', chain(101)],
    ['too many', { data: { text: 'r' }, children: Array.from({ length: 10000 }, () => ({ data: { text: 'c' } })) }],
  ])('%s fails with CLIPBOARD_INVALID', (_name, data) => {
    expect(codeOf(() => parseClipboard(JSON.stringify({ simpleMindMap: true, data: [data] })))).toBe('CLIPBOARD_INVALID');
  });

  it('takes the limits themselves', () => {
    expect(parseClipboard(JSON.stringify({ simpleMindMap: true, data: [chain(100)] }))).toHaveLength(1);
    const wide = { data: { text: 'r' }, children: Array.from({ length: 9999 }, () => ({ data: { text: 'c' } })) };
    expect(parseClipboard(JSON.stringify({ simpleMindMap: true, data: [wide] }))[0].children).toHaveLength(9999);
  });

  it('JSON that is not node data is pasted as text', () => {
    expect(parseClipboard('{"a":1}')[0].data.text).toBe('{"a":1}');
  });
});
