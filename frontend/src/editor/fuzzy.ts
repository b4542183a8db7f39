// Fuzzy matching for the link picker: the query's characters must appear in order in the
// map's name or path (letter case ignored); runs of adjacent characters, matches at word
// starts and matches in the name rather than the folder rank higher.
import { baseName } from '@/panels/paths';

export interface FuzzyHit {
  score: number;
  // Indices (in code points) of the matched characters, for highlighting.
  positions: number[];
}

function isWordStart(chars: string[], i: number): boolean {
  if (i === 0) return true;
  const prev = chars[i - 1];
  return /[\s/_\-.()[\]]/.test(prev) || (prev === prev.toLowerCase() && chars[i] !== chars[i].toLowerCase());
}

// True when q[k..] appears in order in lower[from..].
function fits(q: string[], k: number, lower: string[], from: number): boolean {
  let i = from;
  for (; k < q.length; k++) {
    while (i < lower.length && lower[i] !== q[k]) i++;
    if (i >= lower.length) return false;
    i++;
  }
  return true;
}

export function fuzzyMatch(query: string, text: string): FuzzyHit | null {
  const q = [...query.trim().toLowerCase()].filter((c) => c !== ' ');
  const chars = [...text];
  const lower = chars.map((c) => c.toLowerCase());
  if (q.length === 0) return { score: 0, positions: [] };
  // From the left, each character prefers a word start over an earlier plain match unless
  // it continues a run, as long as the rest of the query still fits after it.
  const positions: number[] = [];
  let from = 0;
  for (let k = 0; k < q.length; k++) {
    const c = q[k];
    const plain = lower.indexOf(c, from);
    if (plain < 0) return null;
    let at = plain;
    const continuesRun = positions.length > 0 && plain === positions[positions.length - 1] + 1;
    if (!continuesRun && !isWordStart(chars, plain)) {
      for (let i = plain + 1; i < lower.length; i++) {
        if (lower[i] === c && isWordStart(chars, i)) {
          if (fits(q, k + 1, lower, i + 1)) at = i;
          break;
        }
      }
    }
    positions.push(at);
    from = at + 1;
  }
  let score = 0;
  for (let k = 0; k < positions.length; k++) {
    const i = positions[k];
    score += 1;
    if (isWordStart(chars, i)) score += 2;
    if (k > 0 && i === positions[k - 1] + 1) score += 3;
  }
  // The whole query as one piece of the text.
  if (positions[positions.length - 1] - positions[0] === positions.length - 1) score += 2;
  // Shorter texts with the same matches are closer.
  score -= chars.length * 0.01;
  if (positions[0] === 0) score += 1;
  return { score, positions };
}

export interface MapChoice {
  path: string;
  title: string;
  // Matched characters of the title (code point indices).
  positions: number[];
}

function titleOf(path: string): string {
  const name = baseName(path);
  return name.toLowerCase().endsWith('.tavi') ? name.slice(0, -5) : name;
}

// The maps matching `query`, best first; with an empty query all of them by path.
export function rankMaps(query: string, paths: readonly string[], limit = 50): MapChoice[] {
  const scored: { choice: MapChoice; score: number }[] = [];
  for (const path of paths) {
    const title = titleOf(path);
    const inTitle = fuzzyMatch(query, title);
    const inPath = inTitle ? null : fuzzyMatch(query, path);
    const hit = inTitle ?? inPath;
    if (!hit) continue;
    // A match in the name beats one that needs the folders.
    const score = inTitle ? hit.score + 10 : hit.score;
    scored.push({ choice: { path, title, positions: inTitle ? hit.positions : [] }, score });
  }
  scored.sort((a, b) => b.score - a.score || a.choice.path.localeCompare(b.choice.path));
  return scored.slice(0, limit).map((s) => s.choice);
}
