// The search panel's logic: the debounced query runner that keeps only the newest answer,
// and the split of a hit's text into plain and highlighted pieces.
import { ref, type Ref } from 'vue';
import type { Hit } from './types';

export const SEARCH_DELAY_MS = 200;

export interface Segment {
  text: string;
  hit: boolean;
}

// Length of the piece of `text` starting at `at` whose lower case equals `lowered`, or 0.
// Lower-casing can change a string's length (İ becomes i + a combining dot), so the piece
// is not always as long as the query.
function matchAt(text: string, at: number, lowered: string, rawLength: number): number {
  if (text.slice(at, at + rawLength).toLowerCase() === lowered) return rawLength;
  const max = Math.min(text.length, at + lowered.length);
  for (let end = at + 1; end <= max; end++) {
    if (end - at === rawLength) continue;
    if (text.slice(at, end).toLowerCase() === lowered) return end - at;
  }
  return 0;
}

// Splits `text` into pieces, marking every occurrence of `query` regardless of letter
// case; occurrences are taken left to right and do not overlap. The query is matched as
// plain text, never as a pattern.
export function highlightSegments(text: string, query: string): Segment[] {
  const lowered = query.toLowerCase();
  if (!lowered || !text) return text ? [{ text, hit: false }] : [];
  const out: Segment[] = [];
  const lowerText = text.toLowerCase();
  if (lowerText.length === text.length) {
    // Every character keeps its length in lower case, so positions line up.
    let from = 0;
    for (let at = lowerText.indexOf(lowered); at >= 0; at = lowerText.indexOf(lowered, from)) {
      if (at > from) out.push({ text: text.slice(from, at), hit: false });
      out.push({ text: text.slice(at, at + lowered.length), hit: true });
      from = at + lowered.length;
    }
    if (from < text.length) out.push({ text: text.slice(from), hit: false });
    return out;
  }
  let plainStart = 0;
  let i = 0;
  while (i < text.length) {
    const len = matchAt(text, i, lowered, query.length);
    if (len > 0) {
      if (i > plainStart) out.push({ text: text.slice(plainStart, i), hit: false });
      out.push({ text: text.slice(i, i + len), hit: true });
      i += len;
      plainStart = i;
    } else {
      i++;
    }
  }
  if (plainStart < text.length) out.push({ text: text.slice(plainStart), hit: false });
  return out;
}

export type SearchState =
  | { status: 'idle' }
  | { status: 'loading'; query: string }
  | { status: 'done'; query: string; hits: Hit[] }
  | { status: 'failed'; query: string };

// Typing restarts the timer; Enter and retry search at once. Answers to a query that a
// newer one has overtaken are dropped.
export class SearchRunner {
  readonly state: Ref<SearchState> = ref({ status: 'idle' });
  private text = '';
  private timer: ReturnType<typeof setTimeout> | null = null;
  private seq = 0;

  constructor(
    private readonly run: (query: string) => Promise<Hit[] | null>,
    private readonly delay = SEARCH_DELAY_MS,
  ) {}

  input(text: string): void {
    this.text = text;
    this.stopTimer();
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.searchNow();
    }, this.delay);
  }

  enter(text?: string): Promise<void> {
    if (text !== undefined) this.text = text;
    this.stopTimer();
    return this.searchNow();
  }

  retry(): Promise<void> {
    return this.enter();
  }

  dispose(): void {
    this.stopTimer();
    this.seq++;
  }

  private stopTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private async searchNow(): Promise<void> {
    const query = this.text.trim();
    const mine = ++this.seq;
    if (!query) {
      this.state.value = { status: 'idle' };
      return;
    }
    this.state.value = { status: 'loading', query };
    try {
      const hits = (await this.run(query)) ?? [];
      if (mine !== this.seq) return;
      this.state.value = { status: 'done', query, hits };
    } catch {
      if (mine !== this.seq) return;
      this.state.value = { status: 'failed', query };
    }
  }
}
