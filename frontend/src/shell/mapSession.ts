// One open map's save cycle: the 800 ms autosave timer, writes that repeat until the last
// change is on disk, the baseline for the checked write and the own-write tracker that
// tells the watcher's echo of our own saves apart from changes made by other programs.
import { backend } from '@/backend';
import type { EditorSurface } from '@/editor/types';

export const AUTOSAVE_DELAY_MS = 800;

export interface MapSessionHooks {
  // The dirty flag changed (the first change after a clean state, or a finished save).
  dirtyChanged?(dirty: boolean): void;
  // A write reached the disk.
  saved?(at: Date): void;
  // A write failed; the map stays dirty.
  saveFailed?(error: unknown): void;
}

export class MapSession {
  readonly surface: EditorSurface;
  path: string;
  private hooks: MapSessionHooks;
  private delay: number;

  private dirtyFlag = false;
  private locked = false;
  private disposed = false;
  // Moves on with every change; a write that started at one value and ends at another
  // leaves the map dirty and writes again.
  private changes = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private running: Promise<boolean> | null = null;
  // The content last read from or written to the file: the expected value of the
  // checked write.
  private expected: string;
  // Own-write tracker: contents being written now and the last content written (or read).
  private writing = new Map<string, number>();
  private lastWritten: string;
  // Set by "Keep my changes": the next write is unconditional.
  private overwriteNext = false;
  private unsubscribe: () => void;
  // Successful writes so far: a write that lands while an external change is being read
  // means the disk moved on under the checked write, so that read is stale.
  writeCount = 0;
  lastError: unknown = null;

  constructor(path: string, surface: EditorSurface, content: string, hooks: MapSessionHooks = {}, delay = AUTOSAVE_DELAY_MS) {
    this.path = path;
    this.surface = surface;
    this.hooks = hooks;
    this.delay = delay;
    this.expected = content;
    this.lastWritten = content;
    this.unsubscribe = surface.onChange(() => this.changed());
  }

  get dirty(): boolean {
    return this.dirtyFlag;
  }

  get isLocked(): boolean {
    return this.locked;
  }

  get isDisposed(): boolean {
    return this.disposed;
  }

  // Whether `content` is one of ours: being written now, or the last content written or read.
  isOwnContent(content: string): boolean {
    return this.writing.has(content) || content === this.lastWritten;
  }

  private setDirty(d: boolean): void {
    if (this.dirtyFlag === d) return;
    this.dirtyFlag = d;
    this.hooks.dirtyChanged?.(d);
  }

  private changed(): void {
    if (this.disposed) return;
    this.changes++;
    this.setDirty(true);
    if (!this.locked) this.arm();
  }

  private arm(): void {
    this.disarm();
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.flush();
    }, this.delay);
  }

  private disarm(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  lock(): void {
    this.locked = true;
    this.disarm();
    this.surface.setLocked(true);
  }

  unlock(): void {
    if (this.disposed) return;
    this.locked = false;
    this.surface.setLocked(false);
    // Changes that waited out the lock still have to reach the disk.
    if (this.dirtyFlag && !this.running) this.arm();
  }

  // Writes until nothing is left unsaved. Resolves true when the map is clean, false
  // when a write failed (the map stays dirty).
  flush(): Promise<boolean> {
    this.disarm();
    if (this.running) return this.running;
    if (!this.dirtyFlag || this.disposed) return Promise.resolve(!this.dirtyFlag);
    this.running = this.writeLoop().finally(() => {
      this.running = null;
    });
    return this.running;
  }

  private async writeLoop(): Promise<boolean> {
    while (this.dirtyFlag && !this.disposed) {
      const at = this.changes;
      const content = this.surface.serialize();
      this.writing.set(content, (this.writing.get(content) ?? 0) + 1);
      try {
        if (this.overwriteNext) await backend.call('WriteMap', this.path, content);
        else await backend.call('WriteMapChecked', this.path, this.expected, content);
        this.overwriteNext = false;
        this.expected = content;
        this.lastWritten = content;
        this.writeCount++;
        this.lastError = null;
        this.hooks.saved?.(new Date());
      } catch (e) {
        this.lastError = e;
        this.hooks.saveFailed?.(e);
        return false;
      } finally {
        const n = (this.writing.get(content) ?? 1) - 1;
        if (n > 0) this.writing.set(content, n);
        else this.writing.delete(content);
      }
      if (this.changes === at) this.setDirty(false);
    }
    return !this.dirtyFlag;
  }

  // Resolves once no write is running.
  async writesSettled(): Promise<void> {
    if (this.running) await this.running;
  }

  // The map was replaced by `content` from disk (an external change, or the disk version
  // chosen in a conflict): it becomes the baseline and counts as ours.
  reloaded(content: string): void {
    this.disarm();
    this.changes++;
    this.expected = content;
    this.lastWritten = content;
    this.overwriteNext = false;
    this.setDirty(false);
  }

  // "Keep my changes": the disk holds `newest`; the next write replaces it unconditionally.
  keepLocal(newest: string): void {
    this.expected = newest;
    this.overwriteNext = true;
    this.changes++;
    this.setDirty(true);
  }

  // Drops the timer and the subscription without writing (the caller flushed first, or
  // the map is gone).
  dispose(): void {
    this.disposed = true;
    this.disarm();
    this.unsubscribe();
  }
}
