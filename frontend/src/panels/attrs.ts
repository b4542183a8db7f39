// Attributes handed to naive-ui's inner elements: their types know no data-* keys.
import type { HTMLAttributes, InputHTMLAttributes } from 'vue';

export function inputAttrs(testid: string): InputHTMLAttributes {
  return { 'data-testid': testid, spellcheck: false } as InputHTMLAttributes;
}

export function testAttrs(testid: string): HTMLAttributes {
  return { 'data-testid': testid } as HTMLAttributes;
}
