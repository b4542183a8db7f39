// Applying the map's skin to one canvas: theme, style sheet, tag colours, fonts and the
// render engine, each step checking that the canvas is still the one it started on.
import { t } from '@/i18n';
import { defineTheme, TAVIK_SLATE, type Canvas } from '../library';
import { listSkins, rewriteCSS, skinURL, type SkinEntry } from './registry';

const STYLE_ID = 'tavikSkin';
const FONT_WAIT_MS = 3000;

// One notice per unknown id and page session.
const warned = new Set<string>();

interface EngineModule {
  applyEngine(canvas: Canvas, render: Record<string, unknown> | null, hooks: { notify(text: string): void }, relayout?: boolean): () => void;
}

let engineModule: Promise<EngineModule | null> | null = null;
function loadEngine(): Promise<EngineModule | null> {
  engineModule ??= import('../render/engine').catch((e) => {
    console.warn('render engine unavailable', e);
    engineModule = null;
    return null;
  });
  return engineModule;
}

export class SkinSession {
  private canvas: Canvas;
  private hooks: { notify(text: string): void };
  private run = 0;
  private removeEngine: (() => void) | null = null;
  private disposed = false;
  current = 'default';

  constructor(canvas: Canvas, hooks: { notify(text: string): void }) {
    this.canvas = canvas;
    this.hooks = hooks;
  }

  dispose() {
    this.disposed = true;
    this.run++;
    this.clear();
  }

  private clear() {
    this.removeEngine?.();
    this.removeEngine = null;
    try {
      this.canvas.removeAppendCss?.(STYLE_ID);
    } catch {
      /* the canvas is already gone */
    }
  }

  private stale(run: number) {
    return this.disposed || run !== this.run;
  }

  // Runs `fn` once the map is drawn: at once, or after the full redraw that was asked for
  // (until then a redraw may still replace every node element).
  private afterRedraw(fn: () => void) {
    if (!this.canvas.renderer?.reRender) {
      fn();
      return;
    }
    const once = () => {
      this.canvas.off('node_tree_render_end', once);
      fn();
    };
    this.canvas.on('node_tree_render_end', once);
  }

  // The canvas element names the skin once the map is drawn in it (data-skin-applied).
  private markApplied(run: number, id: string) {
    const el = this.canvas.el as HTMLElement | undefined;
    if (!el?.dataset) return;
    this.afterRedraw(() => {
      if (!this.stale(run)) el.dataset.skinApplied = id;
    });
  }

  async apply(id: string): Promise<void> {
    const run = ++this.run;
    const el = this.canvas.el as HTMLElement | undefined;
    if (el?.dataset) delete el.dataset.skinApplied;
    const skins = await listSkins();
    if (this.stale(run)) return;
    let entry: SkinEntry | undefined = skins.find((s) => s.id === id);
    if (!entry) {
      if (!warned.has(id)) {
        warned.add(id);
        this.hooks.notify(t('skin.unavailable', { id }));
      }
      entry = skins[0];
    }
    this.clear();
    this.current = entry.id;
    const c = this.canvas;
    // A theme change and the full redraw below both drop the selection: a node clicked
    // while the skin was on its way stays selected for the next key.
    const selectedBefore = selectedUids(c);
    // The themes are set without drawing: the step below lays the map out once for all.
    let relayout = true;
    if (!entry.pkg) {
      const theme = entry.id === TAVIK_SLATE ? TAVIK_SLATE : 'default';
      relayout = c.getTheme() !== theme;
      // Setting the theme drops the selection, so it is set only when it changes.
      if (relayout) c.setTheme(theme, true);
    } else {
      const { pkg, base } = entry;
      const theme = { ...pkg.theme };
      if (typeof theme.backgroundImage === 'string') theme.backgroundImage = skinURL(base, theme.backgroundImage);
      defineTheme(entry.id, theme);
      if (c.getTheme() !== entry.id) c.setTheme(entry.id, true);
      let css = rewriteCSS(pkg.css, base);
      const fonts = Array.isArray(pkg.manifest.fonts) ? (pkg.manifest.fonts as { family: string; file: string }[]) : [];
      for (const f of fonts) {
        css += `\n@font-face { font-family: ${JSON.stringify(f.family.trim())}; src: url("${base}${f.file}") format("woff2"); }`;
      }
      const tags = (pkg.manifest.tags ?? {}) as { background?: string; color?: string };
      if (tags.color) css += `\n.smm-node .smm-node-tag text { fill: ${tags.color.trim()} !important; }`;
      if (tags.background) css += `\n.smm-node .smm-node-tag rect, .smm-node .smm-node-tag path { fill: ${tags.background.trim()} !important; }`;
      c.appendCss(STYLE_ID, css);
      if (fonts.length && document.fonts) {
        const waits = fonts.map((f) => document.fonts.load(`16px ${JSON.stringify(f.family.trim())}`).catch(() => []));
        await Promise.race([Promise.all(waits), new Promise((r) => setTimeout(r, FONT_WAIT_MS))]);
        if (this.stale(run)) return;
      }
    }
    const engine = await loadEngine();
    if (this.stale(run)) return;
    const selectedNow = selectedUids(c);
    const selected = selectedNow.length ? selectedNow : selectedBefore;
    if (!engine) {
      c.reRender();
    } else {
      this.removeEngine = engine.applyEngine(c, entry.pkg?.render ?? null, this.hooks, relayout);
    }
    if (selected.length) this.afterRedraw(() => !this.stale(run) && reselect(c, selected));
    this.markApplied(run, entry.id);
  }
}

interface SelectableNode {
  getData(key: string): unknown;
}

function selectedUids(c: Canvas): string[] {
  const list = (c.renderer?.activeNodeList ?? []) as SelectableNode[];
  return list.map((n) => n.getData('uid')).filter((u): u is string => typeof u === 'string' && u !== '');
}

// Selects again without the library's before_node_active event, which would close an
// open text editor.
function reselect(c: Canvas, uids: string[]) {
  const r = c.renderer;
  if (!r?.findNodeByUid) return;
  for (const uid of uids) {
    const node = r.findNodeByUid(uid);
    if (!node) continue;
    r.addNodeToActiveList(node, true);
    r.emitNodeActiveEvent(node);
  }
}
