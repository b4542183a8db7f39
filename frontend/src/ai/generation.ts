// Runs one whole-map generation on a canvas: the streamed answer is turned into a tree
// after every piece, its nodes are revealed one at a time, and when the answer is
// complete (or stopped) the result becomes one undo step. Nothing is recorded while it
// streams, so the map is saved once, at the end.
import type { Canvas } from '@/editor/library';
import type { EditorSurface } from '@/editor/types';
import { runTask, type AITask, type TaskResult } from './tasks';
import { countNodes, generatedTree, nearEdge, revealDelay, revealPrefix, type GenNode } from './generate';

export type GenerationEnd = { kind: 'done' | 'stopped'; nodes: number } | { kind: 'failed'; error: unknown; nodes: number } | { kind: 'abandoned' };

export interface GenerationHooks {
  // Called after each revealed node with the count shown so far.
  onReveal?: (shown: number) => void;
}

export class MapGeneration {
  private task: AITask | null = null;
  private tree: GenNode | null = null;
  private shown = 0;
  private ended = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private finish!: (e: GenerationEnd) => void;
  private outcome: Promise<TaskResult> | null = null;
  readonly result: Promise<GenerationEnd>;
  private readonly canvas: Canvas;
  private readonly salt = crypto.randomUUID();
  private readonly rootUID: string;
  private closed = false;

  constructor(
    private readonly surface: EditorSurface,
    private readonly topic: string,
    private readonly hooks: GenerationHooks = {},
  ) {
    this.canvas = surface.instance?.();
    if (!this.canvas) throw new Error('no map is shown');
    const root = this.canvas.renderer.renderTree;
    this.rootUID = typeof root?.data?.uid === 'string' && root.data.uid ? root.data.uid : crypto.randomUUID();
    this.result = new Promise((resolve) => (this.finish = resolve));
  }

  start(): void {
    const c = this.canvas;
    this.surface.beginProgrammaticEdit?.();
    // Whatever the user did last is history before the generation starts; from here on
    // only the finished result is.
    c.command.originAddHistory();
    c.command.pause();
    c.renderer.clearActiveNodeList?.();
    this.task = runTask('AIGenerateMap', [this.topic], {
      acceptStop: true,
      onDelta: (text) => this.update(text),
    });
    this.outcome = this.task.result;
    this.task.result.then(
      (r) => {
        this.update(r.text);
        this.ended = true;
        // A stopped generation keeps what arrived, shown at once.
        if (r.outcome !== 'done') this.shown = this.tree ? countNodes(this.tree) : 0;
        this.schedule(r.outcome === 'done' ? 18 : 0);
      },
      (error: unknown) => {
        this.ended = true;
        this.shown = this.tree ? countNodes(this.tree) : 0;
        this.close({ kind: 'failed', error, nodes: this.shown });
      },
    );
  }

  // False when the generation has already ended or is being stopped.
  stop(): Promise<boolean> {
    return this.task ? this.task.stop() : Promise.resolve(false);
  }

  private alive(): boolean {
    return !this.closed && this.surface.instance?.() === this.canvas;
  }

  private update(text: string): void {
    if (this.closed) return;
    const tree = generatedTree(text, this.topic, this.rootUID, this.salt);
    if (!tree) return;
    this.tree = tree;
    // Texts of nodes already shown grow in place.
    if (this.shown > 0) this.draw(false);
    if (this.timer === null) this.schedule(revealDelay(countNodes(tree) - this.shown, this.ended));
  }

  private schedule(delay: number): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.tick();
    }, delay);
  }

  private tick(): void {
    if (this.closed) return;
    if (!this.alive()) {
      void this.task?.stop();
      this.close({ kind: 'abandoned' });
      return;
    }
    const total = this.tree ? countNodes(this.tree) : 0;
    if (this.shown < total) {
      this.shown++;
      this.draw(true);
      this.hooks.onReveal?.(this.shown);
    } else if (this.shown > total) {
      this.shown = total;
      this.draw(false);
    }
    const waiting = total - this.shown;
    if (waiting > 0) this.schedule(revealDelay(waiting, this.ended));
    else if (this.ended) void this.outcome?.then((r) => this.close({ kind: r.outcome === 'done' ? 'done' : 'stopped', nodes: total }));
  }

  private draw(fit: boolean): void {
    if (!this.tree || !this.alive()) return;
    const { tree, last } = revealPrefix(this.tree, this.shown);
    const c = this.canvas;
    c.renderer.setData(tree);
    c.render(() => {
      if (fit && this.alive()) this.fitWhenNearEdge(last);
    });
  }

  private fitWhenNearEdge(uid: string): void {
    const node = this.canvas.renderer.findNodeByUid?.(uid);
    const el: Element | undefined = node?.group?.node;
    if (!el) return;
    if (nearEdge(el.getBoundingClientRect(), this.canvas.el.getBoundingClientRect())) this.canvas.view.fit();
  }

  private close(end: GenerationEnd): void {
    if (this.closed) return;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    const keep = end.kind !== 'abandoned' && this.alive();
    // Every node that arrived is on the canvas before the one undo step is taken.
    if (keep && this.tree) {
      this.shown = countNodes(this.tree);
      this.draw(false);
    }
    this.closed = true;
    this.canvas.command.recovery();
    this.surface.endProgrammaticEdit?.();
    if (keep && this.tree) this.canvas.command.originAddHistory();
    this.finish(end);
  }
}
