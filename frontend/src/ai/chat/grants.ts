// One-time authorisations for suggested changes. Each offered operation gets a grant that
// lives only in this page's memory; applying uses it up whether or not the batch then
// succeeds, so the same suggestion can never be applied twice or replayed from history.
import { canonicalOp, safeMapPath, type SuggestedOp } from './ops';

interface Grant {
  taskID: string;
  canonical: string;
}

export type ConsumeFailure = 'none' | 'duplicate' | 'expired';

export class GrantStore {
  private grants = new Map<string, Grant>();

  // Records a grant for `op`; false (and no grant) when its path is not one a map may have.
  issue(taskID: string, op: SuggestedOp): boolean {
    if (!safeMapPath(op.path)) return false;
    const id = crypto.randomUUID();
    this.grants.set(id, { taskID, canonical: canonicalOp({ ...op, grantId: undefined }) });
    op.grantId = id;
    return true;
  }

  revokeTask(taskID: string): void {
    for (const [id, g] of this.grants) if (g.taskID === taskID) this.grants.delete(id);
  }

  has(id: string | undefined): boolean {
    return !!id && this.grants.has(id);
  }

  // Uses up the grants of a batch: all are removed first, then checked.
  consume(taskID: string, batch: SuggestedOp[]): ConsumeFailure | null {
    const taken = batch.map((op) => {
      const g = op.grantId ? this.grants.get(op.grantId) : undefined;
      if (op.grantId) this.grants.delete(op.grantId);
      return g;
    });
    if (!batch.length) return 'none';
    if (new Set(batch.map((op) => op.grantId)).size !== batch.length) return 'duplicate';
    if (new Set(batch.map((op) => op.path)).size !== 1) return 'expired';
    for (let i = 0; i < batch.length; i++) {
      const g = taken[i];
      if (!g || g.taskID !== taskID || g.canonical !== canonicalOp(batch[i])) return 'expired';
    }
    return null;
  }
}
