// Markdown as a node tree: headings by level, list items as nodes whose nested lists are
// their children. A node's text is its own words only (never its nested items'); links,
// emphasis and code stay as rich text where the map format has them.
import { fromMarkdown } from 'mdast-util-from-markdown';
import { cleanHref, escapeText } from '@/editor/sanitize';

interface MdNode {
  type: string;
  value?: string;
  depth?: number;
  url?: string;
  children?: MdNode[];
}

export interface TreeNode {
  data: { text: string; richText?: boolean };
  children: TreeNode[];
}

interface Inline {
  plain: string;
  html: string;
  rich: boolean;
}

const WRAP: Record<string, string> = { strong: 'strong', emphasis: 'em', delete: 's' };

function inline(nodes: MdNode[] | undefined, out: Inline): void {
  for (const n of nodes ?? []) {
    if (n.type === 'text' || n.type === 'inlineCode') {
      out.plain += n.value ?? '';
      out.html += escapeText(n.value ?? '');
    } else if (n.type === 'break') {
      out.plain += ' ';
      out.html += '<br>';
      out.rich = true;
    } else if (WRAP[n.type]) {
      out.html += `<${WRAP[n.type]}>`;
      inline(n.children, out);
      out.html += `</${WRAP[n.type]}>`;
      out.rich = true;
    } else if (n.type === 'link') {
      const href = cleanHref(n.url ?? '');
      out.html += href ? `<a href="${escapeText(href).replace(/"/g, '&quot;')}">` : '';
      inline(n.children, out);
      out.html += href ? '</a>' : '';
      out.rich ||= !!href;
    } else if (n.type !== 'list') {
      inline(n.children, out);
    }
  }
}

function nodeOf(content: MdNode[] | undefined): TreeNode {
  const out: Inline = { plain: '', html: '', rich: false };
  inline(content, out);
  const data = out.rich ? { text: `<p>${out.html}</p>`, richText: true } : { text: out.plain };
  return { data, children: [] };
}

function listItems(list: MdNode): TreeNode[] {
  const nodes: TreeNode[] = [];
  for (const item of list.children ?? []) {
    const parts = item.children ?? [];
    // The item's own words: everything before its first nested list (a paragraph mostly).
    const own = parts.filter((p) => p.type !== 'list');
    const node = nodeOf(own.length > 0 && own[0].type === 'paragraph' ? own[0].children : own);
    for (const p of parts) if (p.type === 'list') node.children.push(...listItems(p));
    nodes.push(node);
  }
  return nodes;
}

export function markdownToTree(md: string): TreeNode | undefined {
  return markdownToForest(md)[0];
}

// Every top-level node of the text (a text without a heading may have several).
export function markdownToForest(md: string): TreeNode[] {
  const doc = fromMarkdown(md) as MdNode;
  const top: TreeNode[] = [];
  // The open headings, deepest last.
  const open: { depth: number; node: TreeNode }[] = [];
  const into = () => (open.length ? open[open.length - 1].node.children : top);
  for (const block of doc.children ?? []) {
    if (block.type === 'heading') {
      if (!block.children?.length) continue;
      const node = nodeOf(block.children);
      const depth = block.depth ?? 1;
      while (open.length && open[open.length - 1].depth >= depth) open.pop();
      into().push(node);
      open.push({ depth, node });
    } else if (block.type === 'list') {
      into().push(...listItems(block));
    }
  }
  return top;
}
