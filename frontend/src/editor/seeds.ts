// Deterministic numbers derived from node identifiers, so that hand-drawn strokes and
// per-node style variations look the same on every render and every machine.

// 32-bit wrap-around h = h × 31 + code point over the characters.
export function hashUID(uid: string): number {
  let h = 0;
  for (const ch of uid) h = (Math.imul(h, 31) + ch.codePointAt(0)!) >>> 0;
  return h;
}

// The rough.js seed of a node: (hash × 7919 + seedSalt × 104729) mod 100000.
export function roughSeed(uid: string, seedSalt = 0): number {
  const raw = hashUID(uid) * 7919 + Math.trunc(seedSalt) * 104729;
  return ((raw % 100000) + 100000) % 100000;
}

// x = x × 1664525 + 1013904223 mod 2^32; returns the next state.
export function lcgNext(x: number): number {
  return (Math.imul(x >>> 0, 1664525) + 1013904223) >>> 0;
}

// A stream of numbers in [0, 1) from a seed.
export function lcgStream(seed: number): () => number {
  let x = seed >>> 0;
  return () => {
    x = lcgNext(x);
    return x / 4294967296;
  };
}

// The `--skin-seed` of a node, in [0, 1).
export function skinSeed(uid: string): number {
  return (Math.imul(hashUID(uid), 2654435761 | 0) >>> 0) % 1000 / 1000;
}
