// Render engines of skins, loaded with the first skin applied: hand-drawn shapes and lines
// (rough.js) with seeds from node identifiers, SVG filters scoped to one canvas, and the
// marks skin style sheets use (branch index, per-node seed, extra shapes).
import rough from 'roughjs';
import { t } from '@/i18n';
import type { Canvas, CanvasNode } from '../library';
import { lcgStream, roughSeed, skinSeed } from '../seeds';
import { renderSettings, type RenderSettings } from './settings';

const SVG_NS = 'http://www.w3.org/2000/svg';
const ROUGH_CLASS = 'tavik-rough';

// One notice per canvas while it stays above the node limit.
type Hooks = { notify(text: string): void };

function countNodes(tree: { children?: unknown[] } | null | undefined): number {
  let n = 0;
  const stack = tree ? [tree] : [];
  while (stack.length) {
    const x = stack.pop()!;
    n++;
    for (const c of (x.children ?? []) as { children?: unknown[] }[]) stack.push(c);
  }
  return n;
}

function renderedNodes(canvas: Canvas): CanvasNode[] {
  return Object.values(canvas.renderer.nodeCache ?? {}) as CanvasNode[];
}

// uid → index of the first-level branch the node belongs to.
export function branchIndex(tree: { data?: { uid?: string }; children?: unknown[] } | null): Map<string, number> {
  const out = new Map<string, number>();
  const kids = (tree?.children ?? []) as { data?: { uid?: string }; children?: unknown[] }[];
  kids.forEach((child, i) => {
    const stack = [child];
    while (stack.length) {
      const x = stack.pop()!;
      if (x.data?.uid) out.set(x.data.uid, i);
      for (const c of (x.children ?? []) as typeof kids) stack.push(c);
    }
  });
  return out;
}

function addShapes(canvas: Canvas) {
  canvas.addShape({
    name: 'underline',
    createShape: (node: CanvasNode) => {
      const { width, height } = node;
      // The hit area stays the whole node; only the bottom edge is drawn.
      return node.shapeInstance.createPath(`M0,0 L${width},0 L${width},${height} L0,${height} Z`).addClass('tavik-underline');
    },
    getPadding: () => ({ paddingX: 0, paddingY: 4 }),
  });
  canvas.addShape({
    name: 'blob',
    createShape: (node: CanvasNode) => {
      const { width: w, height: h } = node;
      const next = lcgStream(roughSeed(String(node.getData('uid') ?? '')));
      const j = () => (next() - 0.5) * Math.min(w, h) * 0.12;
      const d = `M${w * 0.5},${j()} C${w * 0.85 + j()},${j()} ${w + j()},${h * 0.2} ${w + j()},${h * 0.5} C${w + j()},${h * 0.8} ${w * 0.85},${h + j()} ${w * 0.5},${h + j()} C${w * 0.15},${h + j()} ${j()},${h * 0.8} ${j()},${h * 0.5} C${j()},${h * 0.2} ${w * 0.15 + j()},${j()} ${w * 0.5},0 Z`;
      return node.shapeInstance.createPath(d);
    },
    getPadding: ({ width, height }: { width: number; height: number }) => ({ paddingX: width * 0.08, paddingY: height * 0.12 }),
  });
}

function shapeGeometry(el: SVGElement): { d?: string; points?: [number, number][] } | null {
  if (el.tagName === 'path') return { d: el.getAttribute('d') ?? '' };
  if (el.tagName === 'polygon') {
    const nums = (el.getAttribute('points') ?? '').trim().split(/[\s,]+/).map(Number);
    const pts: [number, number][] = [];
    for (let i = 0; i + 1 < nums.length; i += 2) pts.push([nums[i], nums[i + 1]]);
    return { points: pts };
  }
  if (el.tagName === 'rect') {
    const w = Number(el.getAttribute('width')), h = Number(el.getAttribute('height'));
    return { points: [[0, 0], [w, 0], [w, h], [0, h]] };
  }
  return null;
}

function clearRough(root: Element) {
  root.querySelectorAll(`.${ROUGH_CLASS}`).forEach((e) => e.remove());
  root.querySelectorAll('[data-rough-hidden]').forEach((e) => {
    (e as SVGElement).style.removeProperty('fill-opacity');
    (e as SVGElement).style.removeProperty('stroke-opacity');
    e.removeAttribute('data-rough-hidden');
  });
}

function drawRoughNode(rc: ReturnType<typeof rough.svg>, node: CanvasNode, s: RenderSettings) {
  const shape: SVGElement | undefined = node.shapeNode?.node;
  const group: SVGGElement | undefined = node.group?.node;
  if (!shape || !group) return;
  group.querySelectorAll(`:scope > .${ROUGH_CLASS}`).forEach((e) => e.remove());
  const geo = shapeGeometry(shape);
  if (!geo) return;
  const cs = getComputedStyle(shape);
  const fill = shape.getAttribute('fill') ?? cs.fill;
  const stroke = shape.getAttribute('stroke') ?? cs.stroke;
  const seed = roughSeed(String(node.getData('uid') ?? ''), s.rough.seedSalt) || 1;
  const opts = {
    seed,
    roughness: s.rough.roughness,
    bowing: s.rough.bowing,
    strokeWidth: s.rough.strokeWidth,
    stroke: stroke && stroke !== 'none' ? stroke : 'transparent',
    fill: fill && fill !== 'none' && fill !== 'transparent' && s.rough.fillStyle !== 'solid' ? fill : undefined,
    fillStyle: s.rough.fillStyle,
    hachureGap: s.rough.hachureGap,
    hachureAngle: s.rough.hachureAngle,
    fillWeight: s.rough.fillWeight,
    disableMultiStroke: !s.rough.doubleStroke,
  };
  const g = document.createElementNS(SVG_NS, 'g');
  g.setAttribute('class', ROUGH_CLASS);
  g.setAttribute('transform', shape.getAttribute('transform') ?? '');
  if (fill && fill !== 'none' && fill !== 'transparent' && s.rough.fillStyle === 'solid') {
    // A slightly offset, enlarged, translucent bleed under the outline.
    const next = lcgStream(seed);
    const bleed = document.createElementNS(SVG_NS, 'g');
    const dx = (next() - 0.5) * 3, dy = (next() - 0.5) * 3;
    bleed.setAttribute('transform', `translate(${dx},${dy}) scale(1.02)`);
    bleed.setAttribute('opacity', '0.82');
    const filled = geo.d !== undefined
      ? rc.path(geo.d, { seed, fill, fillStyle: 'solid', stroke: 'none', roughness: s.rough.roughness })
      : rc.polygon(geo.points!, { seed, fill, fillStyle: 'solid', stroke: 'none', roughness: s.rough.roughness });
    bleed.appendChild(filled);
    g.appendChild(bleed);
  }
  if (opts.fill !== undefined) g.appendChild(paperUnder(geo, node));
  g.appendChild(geo.d !== undefined ? rc.path(geo.d, opts) : rc.polygon(geo.points!, opts));
  shape.after(g);
  shape.style.setProperty('fill-opacity', '0');
  shape.style.setProperty('stroke-opacity', '0');
  shape.setAttribute('data-rough-hidden', '');
}

// Hatching leaves gaps, and the branch lines start under the node: paper in the canvas's
// colour beneath the hatching keeps them from running through the text.
function paperUnder(geo: { d?: string; points?: [number, number][] }, node: CanvasNode): SVGElement {
  const paper = node.mindMap?.themeConfig?.backgroundColor;
  const el = document.createElementNS(SVG_NS, geo.d !== undefined ? 'path' : 'polygon');
  if (geo.d !== undefined) el.setAttribute('d', geo.d);
  else el.setAttribute('points', geo.points!.map((p) => p.join(',')).join(' '));
  el.setAttribute('fill', typeof paper === 'string' && paper !== '' && paper !== 'transparent' ? paper : '#ffffff');
  el.setAttribute('stroke', 'none');
  el.setAttribute('class', 'tavik-rough-paper');
  return el;
}

function drawRoughLines(rc: ReturnType<typeof rough.svg>, node: CanvasNode, s: RenderSettings) {
  const lines: { node: SVGPathElement }[] = node._lines ?? [];
  lines.forEach((line, i) => {
    const el = line.node;
    if (!el?.isConnected) return;
    const next = el.nextElementSibling;
    if (next?.classList.contains(ROUGH_CLASS)) next.remove();
    const d = el.getAttribute('d');
    if (!d) return;
    const stroke = el.getAttribute('stroke') ?? '#64748b';
    const drawn = rc.path(d, {
      seed: roughSeed(`${String(node.getData('uid') ?? '')}#${i}`, s.rough.seedSalt) || 1,
      roughness: s.rough.roughness,
      bowing: s.rough.bowing,
      stroke,
      strokeWidth: Number(el.getAttribute('stroke-width')) || s.rough.strokeWidth,
      disableMultiStroke: !s.rough.doubleStroke,
    });
    drawn.setAttribute('class', ROUGH_CLASS);
    drawn.style.pointerEvents = 'none';
    el.after(drawn);
    el.style.setProperty('stroke-opacity', '0');
    el.setAttribute('data-rough-hidden', '');
  });
}

function markNodes(canvas: Canvas) {
  const branches = branchIndex(canvas.renderer.renderTree);
  for (const node of renderedNodes(canvas)) {
    const group: SVGGElement | undefined = node.group?.node;
    if (!group) continue;
    const uid = String(node.getData('uid') ?? '');
    group.style.setProperty('--skin-seed', String(skinSeed(uid)));
    ownFill(group, node.getData('fillColor'));
    const branch = branches.get(uid);
    if (!node.isRoot && branch !== undefined) {
      group.setAttribute('data-skin-branch', String(branch));
      for (const line of node._lines ?? []) line.node?.setAttribute('data-skin-branch', String(branch));
    }
  }
}

// A fill colour set on the node itself wins over a skin sheet's colours (a style sheet
// rule beats the shape's fill attribute, an inline style beats the sheet).
function ownFill(group: SVGGElement, fill: unknown) {
  for (const shape of group.querySelectorAll<SVGElement>(':scope > .smm-node-shape')) {
    if (typeof fill === 'string' && fill !== '') shape.style.setProperty('fill', fill);
    else shape.style.removeProperty('fill');
  }
}

function unmarkNodes(canvas: Canvas) {
  const root: Element | undefined = canvas.svg?.node;
  root?.querySelectorAll<SVGElement>('.smm-node > .smm-node-shape').forEach((e) => e.style.removeProperty('fill'));
  root?.querySelectorAll('[data-skin-branch]').forEach((e) => e.removeAttribute('data-skin-branch'));
  root?.querySelectorAll('.smm-node').forEach((e) => (e as SVGElement).style.removeProperty('--skin-seed'));
}

function filterDefs(id: string, s: RenderSettings): string {
  const parts: string[] = [];
  const { glow, grain, wobble } = s.filters;
  if (glow) {
    const body = `<feGaussianBlur in="SourceGraphic" stdDeviation="${glow.blur}" result="b"/><feComponentTransfer in="b" result="g"><feFuncA type="linear" slope="${glow.opacity}"/></feComponentTransfer><feMerge><feMergeNode in="g"/><feMergeNode in="SourceGraphic"/></feMerge>`;
    parts.push(`<filter id="${id}-glow" x="-20%" y="-20%" width="140%" height="140%">${body}</filter>`);
    // A straight line has a box of zero height (or width), and a filter region sized by
    // that box is empty, which hides the line: lines get a region in canvas units instead.
    parts.push(`<filter id="${id}-glow-line" filterUnits="userSpaceOnUse" x="-100000" y="-100000" width="200000" height="200000">${body}</filter>`);
  }
  if (wobble) {
    parts.push(`<filter id="${id}-wobble"><feTurbulence type="fractalNoise" baseFrequency="0.02" numOctaves="3" seed="11" result="n"/><feDisplacementMap in="SourceGraphic" in2="n" scale="${wobble.scale}" xChannelSelector="R" yChannelSelector="G"/></filter>`);
  }
  if (grain) {
    parts.push(`<filter id="${id}-grain"><feTurbulence type="fractalNoise" baseFrequency="0.85" numOctaves="4" seed="7" stitchTiles="stitch"/><feColorMatrix type="saturate" values="0"/><feComponentTransfer><feFuncA type="linear" slope="0.42"/></feComponentTransfer></filter>`);
  }
  return parts.join('');
}

let counter = 0;

const ENGINE_SHAPES = ['underline', 'blob'];

// Whether the canvas as drawn could show one of the engine's shapes, which only a fresh
// layout draws correctly once they are registered.
export function usesEngineShapes(canvas: Canvas): boolean {
  const config = JSON.stringify(canvas.getCustomThemeConfig?.() ?? {});
  if (ENGINE_SHAPES.some((name) => config.includes(`"${name}"`))) return true;
  const stack = canvas.renderer.renderTree ? [canvas.renderer.renderTree] : [];
  while (stack.length) {
    const n = stack.pop()!;
    if (ENGINE_SHAPES.includes(n.data?.shape)) return true;
    for (const child of n.children ?? []) stack.push(child);
  }
  return false;
}

// `relayout` false: the canvas is already laid out in the theme it keeps, so the engine's
// marks are drawn on it as it is instead of laying every node out again.
export function applyEngine(canvas: Canvas, render: Record<string, unknown> | null, hooks: Hooks, relayout = true): () => void {
  const s = renderSettings(render);
  addShapes(canvas);
  const svg: SVGSVGElement = canvas.svg.node;
  const id = `tavik-fx-${++counter}`;
  let defs: SVGDefsElement | null = null;
  let grainRect: SVGRectElement | null = null;
  const filterCss: string[] = [];
  if (s.filters.glow || s.filters.grain || s.filters.wobble) {
    defs = document.createElementNS(SVG_NS, 'defs');
    defs.innerHTML = filterDefs(id, s);
    svg.prepend(defs);
    const nodeFilters = [s.filters.glow && `url(#${id}-glow)`, s.filters.wobble && `url(#${id}-wobble)`].filter(Boolean).join(' ');
    if (nodeFilters) filterCss.push(`.${id} .smm-node-shape, .${id} .${ROUGH_CLASS} { filter: ${nodeFilters}; }`);
    if (s.filters.glow) filterCss.push(`.${id} .smm-line-container path { filter: url(#${id}-glow-line); }`);
    if (s.filters.grain) {
      grainRect = document.createElementNS(SVG_NS, 'rect');
      grainRect.setAttribute('width', '100%');
      grainRect.setAttribute('height', '100%');
      grainRect.setAttribute('filter', `url(#${id}-grain)`);
      grainRect.setAttribute('opacity', String(s.filters.grain.opacity));
      grainRect.setAttribute('class', 'tavik-grain');
      grainRect.style.pointerEvents = 'none';
      svg.appendChild(grainRect);
    }
    svg.classList.add(id);
    canvas.appendCss('tavikSkinFilters', filterCss.join('\n'));
  }
  const rc = rough.svg(svg);
  let warned = false;
  const draw = () => {
    markNodes(canvas);
    if (s.engine !== 'rough') return;
    const total = countNodes(canvas.renderer.renderTree);
    if (s.rough.maxNodes > 0 && total > s.rough.maxNodes) {
      clearRough(svg);
      if (!warned) {
        warned = true;
        hooks.notify(t('skin.tooManyNodes'));
      }
      svg.setAttribute('data-rough', 'simplified');
      return;
    }
    svg.setAttribute('data-rough', 'drawn');
    for (const node of renderedNodes(canvas)) {
      drawRoughNode(rc, node, s);
      if (s.rough.lines) drawRoughLines(rc, node, s);
    }
  };
  canvas.on('node_tree_render_end', draw);
  // Shapes that belong to the engine need a fresh layout of every node.
  if (relayout || usesEngineShapes(canvas)) canvas.reRender();
  else draw();
  return () => {
    canvas.off('node_tree_render_end', draw);
    clearRough(svg);
    svg.removeAttribute('data-rough');
    unmarkNodes(canvas);
    defs?.remove();
    grainRect?.remove();
    svg.classList.remove(id);
    canvas.removeAppendCss?.('tavikSkinFilters');
    canvas.removeShape?.('underline');
    canvas.removeShape?.('blob');
  };
}
