// Audio and video attachments drawn inside their node: a cover (video) or a bar (audio)
// that turns into the browser's own player when clicked, playing in place from the
// served attachment or the web address.
import { createForeignObjectNode } from 'simple-mind-map/src/utils/index.js';
import { mediaSource } from './assets';
import './media.css';
import type { Canvas, CanvasNode } from './library';
import { t } from '@/i18n';

export interface MediaField {
  type: 'audio' | 'video';
  path: string;
  name: string;
}

export const MEDIA_RENDERER = 'tavikMedia';
export const VIDEO_SIZE = { width: 200, height: 112 };
export const AUDIO_SIZE = { width: 200, height: 34 };

export function mediaField(v: unknown): MediaField | null {
  if (typeof v !== 'object' || v === null) return null;
  const m = v as Record<string, unknown>;
  if ((m.type !== 'audio' && m.type !== 'video') || typeof m.path !== 'string') return null;
  return { type: m.type, path: m.path, name: typeof m.name === 'string' ? m.name : '' };
}

function el<K extends keyof HTMLElementTagNameMap>(tag: K, cls: string, text?: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// The widget's HTML; names are set as text, never as markup.
export function buildMediaWidget(media: MediaField): HTMLElement {
  const size = media.type === 'video' ? VIDEO_SIZE : AUDIO_SIZE;
  const root = el('div', `tavik-media tavik-media-${media.type}`);
  root.setAttribute('xmlns', 'http://www.w3.org/1999/xhtml');
  root.dataset.testid = 'media-widget';
  root.dataset.name = media.name;
  root.style.width = `${size.width}px`;
  root.style.height = `${size.height}px`;
  const name = media.name || t('media.unnamed');
  const showCover = () => {
    root.replaceChildren();
    if (media.type === 'video') {
      const badge = el('span', 'tavik-media-badge', '▶');
      root.append(badge, el('span', 'tavik-media-name', name));
    } else {
      root.append(el('span', 'tavik-media-note', '♪'), el('span', 'tavik-media-name', name), el('span', 'tavik-media-play', t('media.play')));
    }
  };
  const showProblem = (key: string) => {
    root.replaceChildren();
    root.classList.add('tavik-media-failed');
    const box = el('span', 'tavik-media-problem', t(key));
    box.dataset.testid = 'media-problem';
    root.append(box, el('span', 'tavik-media-retry', t('media.retry')));
  };
  const play = () => {
    const src = mediaSource(media.path);
    root.classList.remove('tavik-media-failed');
    if (!src) {
      showProblem('media.invalidSource');
      return;
    }
    const player = document.createElement(media.type === 'video' ? 'video' : 'audio');
    player.className = 'tavik-media-player';
    player.dataset.testid = 'media-player';
    player.controls = true;
    player.preload = 'metadata';
    player.src = src;
    player.addEventListener('error', () => showProblem('media.cannotPlay'), { once: true });
    root.replaceChildren(player);
    player.play().catch((e: unknown) => {
      // A refused autoplay leaves the controls for the user; a broken source reports
      // through the error event.
      if (e instanceof DOMException && e.name === 'NotAllowedError') return;
    });
  };
  showCover();
  // The widget is its own control: the node must not start a drag or a selection box.
  for (const type of ['mousedown', 'pointerdown', 'dblclick', 'contextmenu'] as const) {
    root.addEventListener(type, (e) => e.stopPropagation());
  }
  root.addEventListener('click', (e) => {
    e.stopPropagation();
    if (root.querySelector('.tavik-media-player')) return;
    play();
  });
  return root;
}

// Registers the widget renderer on a canvas: the media field rides in the node's
// render data, so changing it re-creates the node's content.
export function registerMediaRenderer(canvas: Canvas): void {
  const key = (data: { data?: Record<string, unknown> } | undefined) => {
    const m = mediaField(data?.data?.media);
    return m ? JSON.stringify(m) : '';
  };
  canvas.nodeInnerPostfixList.push({
    name: MEDIA_RENDERER,
    createNodeData: ({ data }: { data: { data?: Record<string, unknown> } }) => [MEDIA_RENDERER, key(data)],
    updateNodeData: (node: CanvasNode, fresh: Record<string, string>) => {
      const changed = node[MEDIA_RENDERER] !== fresh[MEDIA_RENDERER];
      node[MEDIA_RENDERER] = fresh[MEDIA_RENDERER];
      return changed;
    },
    createContent: (node: CanvasNode) => {
      const media = mediaField(node.getData('media'));
      // Recorded for nodes without media too: an unset key reads as a change on the next
      // render, which re-measured every node of the map on the first edit after opening.
      node[MEDIA_RENDERER] = media ? JSON.stringify(media) : '';
      if (!media) return null;
      const size = media.type === 'video' ? VIDEO_SIZE : AUDIO_SIZE;
      const widget = buildMediaWidget(media);
      const fo = createForeignObjectNode({ el: widget, ...size });
      fo.addClass('tavik-media-host');
      return { node: fo, width: size.width, height: size.height };
    },
  });
}

// SVG export: each widget becomes a plain box with the media's name.
export function replaceMediaForExport(svg: { find(sel: string): { forEach(fn: (e: any) => void): void } }): void {
  svg.find('.tavik-media-host').forEach((fo: any) => {
    const width = Number(fo.width()) || AUDIO_SIZE.width;
    const height = Number(fo.height()) || AUDIO_SIZE.height;
    const name = (fo.node as Element).querySelector<HTMLElement>('.tavik-media')?.dataset.name || t('media.placeholder');
    const parent = fo.parent();
    const g = parent.group().translate(Number(fo.x()) || 0, Number(fo.y()) || 0);
    g.rect(width, height).fill('#e2e8f0').stroke({ color: '#94a3b8', width: 1 }).radius(4);
    g.plain(name).font({ size: 12, family: 'sans-serif' }).fill('#334155').move(8, height / 2 - 8);
    fo.remove();
  });
}
