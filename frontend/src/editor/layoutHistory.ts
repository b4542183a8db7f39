// Layout changes as undo steps. The canvas library's history holds node data only, so a
// layout change is remembered with the position in that history where it happened;
// undo and redo take the layout step when the history stands exactly there, and the
// library's own step otherwise. Together they form one timeline.

export interface LayoutStep {
  at: number;
  from: string;
  to: string;
}

export class LayoutHistory {
  private done: LayoutStep[] = [];
  private undone: LayoutStep[] = [];

  record(at: number, from: string, to: string): void {
    if (from === to) return;
    this.done.push({ at, from, to });
    this.undone = [];
  }

  // A node edit made a new history entry: steps undone before it can no longer be redone.
  branched(): void {
    this.undone = [];
  }

  // The layout to go back to when undo at history position `at` is a layout step.
  undo(at: number): string | null {
    const top = this.done[this.done.length - 1];
    if (!top || top.at !== at) return null;
    this.done.pop();
    this.undone.push(top);
    return top.from;
  }

  redo(at: number): string | null {
    const top = this.undone[this.undone.length - 1];
    if (!top || top.at !== at) return null;
    this.undone.pop();
    this.done.push(top);
    return top.to;
  }
}
