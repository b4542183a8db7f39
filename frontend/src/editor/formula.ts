// Formulas in rich node texts. The rich-text editor keeps a formula as
// <span class="ql-formula" data-value="source"> around its drawing; the file keeps the
// element with its source (the drawing is derived, and its characters are no words), and
// the canvas gets the drawing back on load.
import katex from 'katex';

export const FORMULA_CLASS = 'ql-formula';

// The editor stores the source with &, < and > escaped once more inside the attribute.
export function formulaSource(attr: string): string {
  return attr.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');
}

export function isFormula(el: Element): boolean {
  return el.localName === 'span' && el.classList.contains(FORMULA_CLASS) && el.hasAttribute('data-value');
}

// The same markup the rich-text editor makes for a formula: guard characters around a
// drawing the caret cannot enter. KaTeX builds the drawing from the source alone.
function draw(span: Element): void {
  const source = formulaSource(span.getAttribute('data-value') ?? '');
  const inner = span.ownerDocument.createElement('span');
  inner.setAttribute('contenteditable', 'false');
  katex.render(source, inner, { throwOnError: false, errorColor: '#f00', output: 'mathml' });
  span.replaceChildren('\ufeff', inner, '\ufeff');
}

// A sanitised rich text with its formulas drawn, for the canvas.
export function drawFormulas(html: string): string {
  if (!html.includes(FORMULA_CLASS)) return html;
  const tpl = document.createElement('template');
  tpl.innerHTML = html;
  const spans = [...tpl.content.querySelectorAll(`span.${FORMULA_CLASS}[data-value]`)];
  if (spans.length === 0) return html;
  for (const s of spans) draw(s);
  return tpl.innerHTML;
}

// Each formula of a parsed text replaced by its source between dollar signs (for plain
// text: the outline, search, Markdown).
export function formulasAsSource(root: ParentNode): void {
  for (const s of [...root.querySelectorAll(`span.${FORMULA_CLASS}[data-value]`)]) {
    s.replaceWith(`$${formulaSource(s.getAttribute('data-value') ?? '')}$`);
  }
}
