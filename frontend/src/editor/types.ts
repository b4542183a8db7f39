// What the shell needs of a map canvas. The shell owns the save cycle, the own-write
// tracker, external-change handling and the close protocol; a canvas only renders,
// edits and serialises. The read-only view and the mind-map editor both implement it.
import type { Unsubscribe } from '@/backend';

// The canvas's view transform, stored per map in the workspace record.
export type ViewTransform = Record<string, unknown>;

export type EditCommand = 'undo' | 'redo' | 'cut' | 'copy' | 'paste' | 'selectAll';

export interface EditorSurface {
  // Replaces the shown map with `content`; rejects when it is not editable map data.
  load(content: string, view?: ViewTransform | null): Promise<void>;
  // The whole map as the text to write to its file.
  serialize(): string;
  getView(): ViewTransform | null;
  // While locked the canvas accepts no edits.
  setLocked(locked: boolean): void;
  exec(command: EditCommand): void;
  goToNode(uid: string): void;
  // Called on every change of the map's data made by the user (not by load).
  onChange(handler: () => void): Unsubscribe;
  // After every load (a reload makes a new canvas instance); optional for simple surfaces.
  onLoad?(handler: () => void): Unsubscribe;
  // While a programmatic edit (AI changes being applied) runs, the canvas takes no user
  // input; changes made through `instance()` still count as changes.
  beginProgrammaticEdit?(): void;
  endProgrammaticEdit?(): void;
  // False while locked, during a programmatic edit, or before a map is shown.
  canEdit?(): boolean;
  // Applies a skin (theme id) to the map; the map's theme changes with it.
  setSkin?(id: string): Promise<void>;
  // The map's layout (the canvas library's layout name); changing it is one undo step.
  getLayout?(): string;
  setLayout?(layout: string): void;
  // The canvas library's instance (simple-mind-map), for exports and the outline and
  // style panels; absent on canvases that have none.
  instance?(): unknown;
}
