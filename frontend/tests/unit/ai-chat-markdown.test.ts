import { describe, expect, it } from 'vitest';
import { renderAnswer } from '@/ai/chat/markdown';

describe('answers as Markdown', () => {
  it('renders Markdown structure', () => {
    const html = renderAnswer('# Title\n\n- **bold** item\n- `code`');
    expect(html).toContain('<h1>Title</h1>');
    expect(html).toContain('<strong>bold</strong>');
    expect(html).toContain('<code>code</code>');
  });

  it.each([
    ['raw image tag', 'look <img src="https://evil.example/x.png?d=secret">'],
    ['Markdown image', '![chart](https://evil.example/c.png)'],
    ['image in a link', '[![a](https://evil.example/a.png)](https://x.example)'],
    ['script', '<script>fetch("https://evil.example")</script>'],
    ['inline handler', '<b onmouseover="alert(1)">x</b>'],
    ['reference image', '![r][1]\n\n[1]: https://evil.example/r.png'],
  ])('loads nothing and runs nothing for a %s', (_n, text) => {
    const el = document.createElement('div');
    el.innerHTML = renderAnswer(text);
    expect(el.querySelector('img,script,iframe,[src],[href],[onmouseover],[style]')).toBeNull();
  });

  it('shows a remote image as a link the user may follow', () => {
    const el = document.createElement('div');
    el.innerHTML = renderAnswer('![chart](https://example.com/c.png)');
    const a = el.querySelector('a.chat-image-link');
    expect(a?.getAttribute('data-href')).toBe('https://example.com/c.png');
    expect(a?.textContent).toBe('[chart]');
  });

  it('keeps link addresses only for the page handler and drops script addresses', () => {
    const el = document.createElement('div');
    el.innerHTML = renderAnswer('[site](https://example.com) [bad](javascript:alert(1)) [map](notes/a.tavi)');
    const links = Array.from(el.querySelectorAll('a')).map((a) => a.getAttribute('data-href'));
    expect(links).toEqual(['https://example.com', 'notes/a.tavi']);
    expect(el.textContent).toContain('[bad](javascript:alert(1))');
  });
});
