// Applying the suggestions the user picked: the grants are used up first, then the batch is
// checked against the map on disk and against the canvas, and applied through the
// transition gate as one undo step. A batch is applied whole or not at all.
import { backend } from '@/backend';
import type { Canvas } from '@/editor/library';
import type { EditorSurface } from '@/editor/types';
import { t } from '@/i18n';
import { applyBatch } from './applyTree';
import type { GrantStore } from './grants';
import type { SuggestedOp } from './ops';
import { canvasCheck, preflightMap, preflightTree, type MapNode } from './preflight';
import type { Suggestion } from './session';

export const EDITOR_WAIT_MS = 8000;

export interface ApplyDeps {
  grants: GrantStore;
  gateBusy(): boolean;
  activePath(): string;
  openMap(path: string): Promise<void>;
  // Resolves with the active canvas once it is ready, or null after `ms`.
  editorFor(path: string, ms: number): Promise<EditorSurface | null>;
  transition(action: () => Promise<void>): Promise<boolean>;
  flush(): Promise<boolean>;
  notify: { success(t: string): void; warning(t: string): void; error(t: string): void };
  usage(): void;
  changed(): void;
}

class BatchError extends Error {}

function snapshot(c: Canvas): MapNode {
  try {
    // The library's own copy: the live tree holds references to rendered nodes.
    return JSON.parse(JSON.stringify(c.command.getCopyData())) as MapNode;
  } catch (e) {
    throw new Error(`snapshot failed: ${e instanceof Error ? e.message : String(e)}`);
  }
}

// Swaps `next` in as one history entry; anything the user did before is its own entry.
function showTree(c: Canvas, tree: MapNode): void {
  c.command.originAddHistory();
  c.command.pause();
  try {
    c.renderer.setData(tree);
    c.render();
  } finally {
    c.command.recovery();
  }
  c.command.originAddHistory();
}

function applyOnCanvas(surface: EditorSurface, batch: SuggestedOp[]): number {
  const c = surface.instance?.() as Canvas | undefined;
  if (!c) throw new BatchError(t('chat.cannotApply'));
  const copy = snapshot(c);
  // The canvas is the final word: the user may have edited since the file was saved.
  if (preflightTree(copy, batch).length || canvasCheck(copy, batch).length) throw new BatchError(t('chat.conflict'));
  const next = snapshot(c);
  let count: number;
  try {
    count = applyBatch(next, batch);
    showTree(c, next);
  } catch (e) {
    const first = e instanceof Error ? e.message : String(e);
    try {
      c.renderer.setData(copy);
      c.render();
    } catch (e2) {
      throw new Error(`${first}; rollback failed: ${e2 instanceof Error ? e2.message : String(e2)}`);
    }
    throw new BatchError(t('chat.cannotApply'));
  }
  return count;
}

export async function applySuggestions(taskID: string, picks: Suggestion[], deps: ApplyDeps): Promise<boolean> {
  if (deps.gateBusy()) {
    deps.notify.warning(t('chat.gateBusy'));
    return false;
  }
  const batch = picks.map((p) => p.op);
  const failure = deps.grants.consume(taskID, batch);
  if (failure) {
    for (const op of batch) if (op.grantId) op.expired = true;
    deps.changed();
    deps.notify.warning(failure === 'none' ? t('chat.selectSome') : t('chat.expiredGrant'));
    return false;
  }
  for (const op of batch) op.consumed = true;
  deps.changed();
  const path = batch[0].path;
  if (deps.activePath() !== path) await deps.openMap(path);
  const surface = await deps.editorFor(path, EDITOR_WAIT_MS);
  if (!surface) {
    deps.notify.error(t('chat.cannotApply'));
    return false;
  }
  let count = 0;
  let refused: string | null = null;
  const ran = await deps.transition(async () => {
    try {
      const text = await backend.call<string>('ReadMap', path);
      if (preflightMap(typeof text === 'string' ? text : '', batch).length) throw new BatchError(t('chat.conflict'));
      if (deps.activePath() !== path) throw new BatchError(t('chat.cannotApply'));
      // The gate keeps the canvas read-only; the batch goes in while user input stays blocked.
      surface.setLocked(false);
      surface.beginProgrammaticEdit?.();
      try {
        count = applyOnCanvas(surface, batch);
      } finally {
        surface.endProgrammaticEdit?.();
        surface.setLocked(true);
      }
    } catch (e) {
      if (e instanceof BatchError) refused = e.message;
      else throw e;
    }
  });
  if (!ran) return false;
  if (refused) {
    deps.notify.warning(refused);
    return false;
  }
  await deps.flush();
  deps.notify.success(t('chat.applied', { count }));
  deps.usage();
  return true;
}
