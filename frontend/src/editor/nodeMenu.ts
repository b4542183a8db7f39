// Extra entries of the node menu, grouped in sections that other parts of the page fill
// (the AI quick actions go into the `ai` section). A section without entries is not
// shown.
import { shallowReactive } from 'vue';
import type { CanvasNode } from './library';

export interface NodeMenuEntry {
  id: string;
  // Translated label.
  label: () => string;
  run: (node: CanvasNode) => void | Promise<void>;
}

export const nodeMenuSections = shallowReactive<Record<'ai', NodeMenuEntry[]>>({ ai: [] });
