// Node texts as the chat compares them. The backend reports what the model read as the
// node's full plain text (tags dropped, every character reference decoded, line feeds
// kept); the page must reduce the node's current text the same way and then collapse
// white space on both sides, or any node with a line break or a run of spaces would
// look changed.

// The plain text of a stored node text, as the backend computes it: text without '<' or
// '&' is taken as it is; anything else is read as an HTML fragment whose tags give
// nothing (so "<p>a</p><p>b</p>" is "ab") and whose scripts and styles are dropped.
export function storedPlainText(text: unknown): string {
  if (typeof text !== 'string') return '';
  if (!/[<&]/.test(text)) return text.trim();
  const tpl = document.createElement('template');
  tpl.innerHTML = text;
  for (const el of Array.from(tpl.content.querySelectorAll('script,style'))) el.remove();
  return (tpl.content.textContent ?? '').replace(/\r\n?/g, '\n').replace(/\u00a0/g, ' ').trim();
}

// Runs of white space as one space, trimmed: the form in which two texts are compared.
export function comparableText(text: string): string {
  return text.replace(/\s+/g, ' ').trim();
}

export const MAX_NODE_TEXT = 200;

// A suggested node text: white space collapsed, at most 200 characters (code points).
export function suggestedText(v: unknown): string {
  if (typeof v !== 'string') return '';
  const s = comparableText(v);
  const chars = Array.from(s);
  return chars.length > MAX_NODE_TEXT ? chars.slice(0, MAX_NODE_TEXT).join('').trim() : s;
}
