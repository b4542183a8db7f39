import { describe, expect, it } from 'vitest';
import { treeForCanvas } from '@/editor/document';
import { sanitizeRichText, cleanStyle, cleanHref } from '@/editor/sanitize';
import { plainText } from '@/panels/outlineModel';

describe('rich-text sanitiser', () => {
  it.each([
    // Kept byte for byte.
    ['<p><b>x</b></p>', '<p><b>x</b></p>'],
    ['a &amp; b &lt;c&gt; &quot;q&quot; &nbsp; &#169; &#x1F600;', 'a &amp; b &lt;c&gt; &quot;q&quot; &nbsp; &#169; &#x1F600;'],
    ['<p>one<br>two</p>', '<p>one<br>two</p>'],
    ['plain text', 'plain text'],
    // Rebuilt.
    ['<p>x<script>alert(1)</script>y</p>', '<p>xy</p>'],
    ['<style>p{}</style><p>a</p>', '<p>a</p>'],
    ['<iframe src="x"></iframe><object></object><embed><noscript>n</noscript><template>t</template>ok', 'ok'],
    ['<div><h1>t</h1></div>', 't'],
    ['<img src=x onerror=alert(1)>after', 'after'],
    ['<p onclick="x()" style="color:red" class="ql-align-center evil">a</p>', '<p class="ql-align-center">a</p>'],
    ['<span style="color: red; position: fixed">a</span>', '<span style="color: red">a</span>'],
    ['<span style="background-color: url(x)">a</span>', '<span>a</span>'],
    ['<span style="font-family: a\\62 c">a</span>', '<span>a</span>'],
    ['<span style="color: expression(alert(1))">a</span>', '<span>a</span>'],
    ['<a href="javascript:alert(1)" style="color:blue">l</a>', '<a style="color: blue">l</a>'],
    ['<a href="https://example.com/?a=1&b=2" title="t">l</a>', '<a href="https://example.com/?a=1&amp;b=2">l</a>'],
    ['<a href="mailto:a@b.c">m</a>', '<a href="mailto:a@b.c">m</a>'],
    ['<b class="x">b</b>', '<b>b</b>'],
    ['<p>a &amp; b < c</p>', '<p>a &amp; b &lt; c</p>'],
    ['<br/>', '<br>'],
    ['<!-- c --><em>e</em>', '<em>e</em>'],
    ['<svg><script>alert(1)</script></svg>z', 'z'],
  ])('%s', (input, expected) => {
    expect(sanitizeRichText(input)).toBe(expected);
  });

  it('drops every style property outside the allowed set and unsafe values', () => {
    expect(cleanStyle('color:#f00;font-size:12px;width:100px;text-align:center')).toBe('color: #f00; font-size: 12px; text-align: center');
    expect(cleanStyle('color: red /* x */')).toBe('');
    expect(cleanStyle('color: <b>')).toBe('');
  });

  it.each([
    ['http://a', 'http://a'],
    [' HTTPS://a ', 'HTTPS://a'],
    ['mailto:x@y', 'mailto:x@y'],
    ['javascript:x', null],
    ['java\tscript:x', null],
    ['data:text/html,x', null],
    ['/relative', null],
  ])('href %s', (href, expected) => {
    expect(cleanHref(href)).toBe(expected);
  });
});

describe('formulas in rich text', () => {
  // What the rich-text editor writes for "Pythagoras $a^2+b^2=c^2$": the element with its
  // source and, inside, the drawing (here shortened).
  const drawn = (value: string) =>
    `<p>Pythagoras <span class="ql-formula" data-value="${value}">\ufeff<span contenteditable="false"><span class="katex"><math><semantics><mrow><mi>a</mi></mrow><annotation encoding="application/x-tex">a</annotation></semantics></math></span></span>\ufeff</span></p>`;

  it.each([
    [drawn('a^2+b^2=c^2'), '<p>Pythagoras <span class="ql-formula" data-value="a^2+b^2=c^2">$a^2+b^2=c^2$</span></p>'],
    // the editor escapes &, < and > once inside the attribute; the file escapes the attribute again
    [drawn('x&amp;lt;y'), '<p>Pythagoras <span class="ql-formula" data-value="x&amp;lt;y">$x&lt;y$</span></p>'],
    ['<span class="ql-formula" data-value="&quot;&gt;<script>alert(1)</script>" onclick="x()">z</span>', '<span class="ql-formula" data-value="&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;">$"&gt;&lt;script&gt;alert(1)&lt;/script&gt;$</span>'],
    // without its source it is an ordinary span; other classes never survive
    ['<span class="ql-formula">a</span>', '<span>a</span>'],
    ['<span class="evil" data-value="v">a</span>', '<span>a</span>'],
  ])('%s', (input, expected) => {
    expect(sanitizeRichText(input)).toBe(expected);
  });

  it('survives a save and a reopen: drawn again on load, stored as its source, read as $source$', () => {
    const stored = sanitizeRichText(drawn('a^2+b^2=c^2'));
    const canvas = treeForCanvas({ data: { text: stored, richText: true } });
    const shown = String(canvas.data.text);
    expect(shown).toContain('<math');
    expect(shown).toContain('class="ql-formula" data-value="a^2+b^2=c^2"');
    expect(sanitizeRichText(shown)).toBe(stored);
    expect(plainText(shown, true)).toBe('Pythagoras $a^2+b^2=c^2$');
  });
});
