// Rich node texts come from files, the clipboard and other programs, and are shown as
// HTML inside the canvas. Only a small, inert subset survives: a few formatting
// elements, links to web and mail addresses, and inline styles limited to text
// properties with values that cannot load or run anything. A formula keeps its element
// with its source (escaped, as attribute and as text) and loses its drawing.
import { formulaSource, isFormula } from './formula';

// Texts made only of plain characters, simple entities and bare formatting tags are
// already safe and are kept byte for byte (the common case, and it avoids re-writing
// every node of a map on each save).
const SIMPLE =
  /^(?:[^<>&]|&(?:amp|lt|gt|quot|nbsp);|&#(?:[0-9]+|[xX][0-9a-fA-F]+);|<\/?(?:p|b|i|u|s|strong|em)>|<br>|<\/br>)*$/;

const DROPPED = new Set(['script', 'style', 'template', 'iframe', 'object', 'embed', 'noscript']);
const KEPT = new Set(['p', 'br', 'b', 'i', 'u', 's', 'strong', 'em', 'span', 'a']);
const STYLE_PROPS = new Set([
  'color',
  'background-color',
  'font-size',
  'font-family',
  'font-weight',
  'font-style',
  'text-decoration',
  'text-align',
]);
const CLASSES = new Set(['ql-align-left', 'ql-align-center', 'ql-align-right', 'ql-align-justify']);
const BAD_STYLE_VALUE = /[<>{}\\]|url\(|expression\(|\/\*/i;
const SAFE_HREF = /^(?:https?:|mailto:)/i;

export function escapeText(s: string): string {
  return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

function escapeAttr(s: string): string {
  return escapeText(s).replace(/"/g, '&quot;');
}

// Plain text as a rich node text: escaped, line breaks as <br>.
export function plainToRich(text: string): string {
  return escapeText(text).replace(/\r\n|\r|\n/g, '<br>');
}

export function cleanStyle(style: string): string {
  const kept: string[] = [];
  for (const decl of style.split(';')) {
    const colon = decl.indexOf(':');
    if (colon < 0) continue;
    const prop = decl.slice(0, colon).trim().toLowerCase();
    const value = decl.slice(colon + 1).trim();
    if (!STYLE_PROPS.has(prop) || value === '' || BAD_STYLE_VALUE.test(value)) continue;
    kept.push(`${prop}: ${value}`);
  }
  return kept.join('; ');
}

export function cleanHref(href: string): string | null {
  const h = href.trim();
  // Control characters could hide a scheme from the check (java\tscript:).
  if (/[\u0000-\u001f\u007f]/.test(h)) return null;
  return SAFE_HREF.test(h) ? h : null;
}

function cleanClass(cls: string): string {
  return cls
    .split(/\s+/)
    .filter((c) => CLASSES.has(c))
    .join(' ');
}

function rebuild(node: Node, out: string[]): void {
  for (let child = node.firstChild; child; child = child.nextSibling) {
    if (child.nodeType === 3) {
      out.push(escapeText(child.nodeValue ?? ''));
      continue;
    }
    if (child.nodeType !== 1) continue; // comments, processing instructions
    const el = child as Element;
    const name = el.localName.toLowerCase();
    if (DROPPED.has(name)) continue;
    if (!KEPT.has(name)) {
      rebuild(el, out);
      continue;
    }
    if (name === 'br') {
      out.push('<br>');
      continue;
    }
    if (isFormula(el)) {
      const value = el.getAttribute('data-value') ?? '';
      out.push(`<span class="ql-formula" data-value="${escapeAttr(value)}">$${escapeText(formulaSource(value))}$</span>`);
      continue;
    }
    let attrs = '';
    if (name === 'span' || name === 'a') {
      const style = el.getAttribute('style');
      const cleaned = style === null ? '' : cleanStyle(style);
      if (cleaned) attrs += ` style="${escapeAttr(cleaned)}"`;
    }
    if (name === 'a') {
      const href = el.getAttribute('href');
      const cleaned = href === null ? null : cleanHref(href);
      if (cleaned) attrs += ` href="${escapeAttr(cleaned)}"`;
    }
    if (name === 'p') {
      const cls = el.getAttribute('class');
      const cleaned = cls === null ? '' : cleanClass(cls);
      if (cleaned) attrs += ` class="${escapeAttr(cleaned)}"`;
    }
    out.push(`<${name}${attrs}>`);
    rebuild(el, out);
    out.push(`</${name}>`);
  }
}

export function sanitizeRichText(html: string): string {
  if (typeof html !== 'string') return '';
  if (SIMPLE.test(html)) return html;
  // A template's content is parsed inertly: no script runs, no image loads.
  const tpl = document.createElement('template');
  tpl.innerHTML = html;
  const out: string[] = [];
  rebuild(tpl.content, out);
  return out.join('');
}
