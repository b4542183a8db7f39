// Model answers as Markdown. The answer is outside input: raw HTML is not interpreted,
// the output is sanitised, links carry their address only as data for the page's own link
// handler, and images are shown as links instead of being loaded (a remote image would let
// an answer send data anywhere just by being shown).
import DOMPurify from 'dompurify';
import MarkdownIt from 'markdown-it';

const md = new MarkdownIt({ html: false, linkify: false, breaks: true });

md.renderer.rules.image = (tokens, idx) => {
  const tok = tokens[idx];
  const src = tok.attrGet('src') ?? '';
  const alt = tok.children?.map((c) => c.content).join('') || src;
  return `<a class="chat-image-link" data-href="${md.utils.escapeHtml(src)}">[${md.utils.escapeHtml(alt)}]</a>`;
};

const defaultLinkOpen = md.renderer.rules.link_open ?? ((tokens, idx, opts, _env, self) => self.renderToken(tokens, idx, opts));
md.renderer.rules.link_open = (tokens, idx, opts, env, self) => {
  const tok = tokens[idx];
  const href = tok.attrGet('href') ?? '';
  tok.attrs = [['data-href', href], ['class', 'chat-link']];
  return defaultLinkOpen(tokens, idx, opts, env, self);
};

const NO_LOAD = ['img', 'image', 'picture', 'source', 'video', 'audio', 'iframe', 'object', 'embed', 'link', 'style', 'svg', 'math', 'form', 'input'];

export function renderAnswer(text: string): string {
  const html = md.render(text);
  return DOMPurify.sanitize(html, {
    FORBID_TAGS: NO_LOAD,
    FORBID_ATTR: ['style', 'href', 'src', 'srcset', 'xlink:href', 'action', 'background', 'poster'],
    ALLOW_DATA_ATTR: true,
  });
}
