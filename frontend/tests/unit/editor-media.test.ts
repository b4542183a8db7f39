import { describe, expect, it } from 'vitest';
import { registerMediaRenderer } from '@/editor/media';

// The canvas asks the renderer on every render whether a node's media changed; a "yes"
// re-creates and re-measures that node. The renderer's state lives on the node.
function renderer() {
  const canvas = { nodeInnerPostfixList: [] as any[] };
  registerMediaRenderer(canvas);
  return canvas.nodeInnerPostfixList[0];
}

function node(data: Record<string, unknown>) {
  return { nodeData: { data }, getData: (key: string) => data[key] } as any;
}

const VIDEO = { type: 'video', path: 'assets/a.mp4', name: 'a' };
const AUDIO = { type: 'audio', path: 'assets/b.mp3', name: 'b' };

describe('media renderer change check', () => {
  it.each([
    ['no media, still none', undefined, undefined, false],
    ['no media, not media-shaped', undefined, { type: 'image', path: 'x' }, false],
    ['video, same video', VIDEO, VIDEO, false],
    ['no media, video added', undefined, VIDEO, true],
    ['video removed', VIDEO, undefined, true],
    ['video replaced by audio', VIDEO, AUDIO, true],
  ])('%s', (_name, before, after, changed) => {
    const r = renderer();
    const n = node({ text: 'x', media: before });
    // Node content made once, as when the node is first drawn.
    r.createContent(n);
    const [key, value] = r.createNodeData({ data: { data: { text: 'x', media: after } } });
    expect(r.updateNodeData(n, { [key]: value })).toBe(changed);
  });
});
