// Recognises answers to requests that a newer request has overtaken: each `begin()` hands
// out a check that stays true only until the next `begin()` or `invalidate()`.
export class LatestOnly {
  private n = 0;

  begin(): () => boolean {
    const mine = ++this.n;
    return () => mine === this.n;
  }

  invalidate(): void {
    this.n++;
  }
}
