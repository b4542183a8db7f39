// Node texts are measured in one batch before the canvas lays a map out. The sizes drawn
// must be those a node gets when its text is measured alone, for every kind of text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { node, mapFile, vaultWith, editorReady } from '../lib/maps.mjs';
import { withApp } from '../lib/harness.mjs';

const LONG =
  'Homologous chromosome pairs separate during meiosis while recombination shuffles their alleles, so that every gamete carries a new mixture of the parents\u2019 genes and no two siblings inherit quite the same set';

// The map: texts that differ in kind and style. "Plain words" appears three times, in
// three styles (the second level, the third level, a larger font), so a size handed to
// the wrong node shows.
function fixture() {
  return node('Root', [
    node('Plain words', [node('Plain words'), node('Edit me')]),
    node('Plain words', [], { fontSize: 30 }),
    node('<p>Some <strong>bold</strong> and <em>slanted</em> words</p>', [], { richText: true }),
    node('<p><span style="font-size: 28px">Big</span> then small</p>', [], { richText: true }),
    node(LONG),
    node(LONG, [], { customTextWidth: 160 }),
    node('First line\nsecond, longer line'),
    node('Styled node', [], { fontWeight: 'bold', fontStyle: 'italic', textDecoration: 'underline' }),
    node('Monospaced words', [], { fontFamily: 'monospace' }),
    node('<p>Area <span class="ql-formula" data-value="\\pi r^2 + \\frac{a}{b}"></span> of it</p>', [], { richText: true }),
    node('Fish &amp; chips <tag> \u00e9t\u00e9 \u6f22\u5b57'),
    node(''),
  ]);
}

// Run in the page: every drawn node text's size as drawn, and as measured again alone,
// the way a node measures its own text (an element of the canvas's container, fixed far
// to the left, the node's text style, line height 1.2, the width limit; an empty text is
// as high as a sample line). One node at a time, so nothing else is in the layout.
function drawnAndAlone() {
  const canvasEl = document.querySelector('[data-testid="map-editor-canvas"] svg').parentElement;
  const PROPS = ['fontFamily', 'fontSize', 'fontWeight', 'fontStyle', 'textDecoration', 'color', 'textAlign'];
  const out = [];
  for (const fo of document.querySelectorAll('.smm-node foreignObject')) {
    if (fo.style.lineHeight !== '1.2') continue;
    const drawn = fo.firstElementChild;
    const maxWidth = parseFloat(drawn.style.maxWidth) || 500;
    const div = document.createElement('div');
    div.style.position = 'fixed';
    div.style.left = '-999999px';
    for (const p of PROPS) div.style[p] = fo.style[p];
    div.style.lineHeight = 1.2;
    canvasEl.appendChild(div);
    div.innerHTML = `<div>${drawn.innerHTML}</div>`;
    const el = div.children[0];
    el.classList.add('smm-richtext-node-wrap');
    el.style.maxWidth = maxWidth + 'px';
    el.style.width = drawn.style.width;
    let { width, height } = el.getBoundingClientRect();
    if (height <= 0) {
      div.innerHTML = '<p>abc123\u6211\u548c\u4f60</p>';
      div.children[0].classList.add('smm-richtext-node-wrap');
      height = div.children[0].getBoundingClientRect().height;
    }
    div.remove();
    out.push({
      text: drawn.textContent.slice(0, 40),
      drawn: [Number(fo.getAttribute('width')), Number(fo.getAttribute('height'))],
      alone: [Math.min(Math.ceil(width) + 1, maxWidth), Math.ceil(height)],
    });
  }
  return out;
}

// Before the page starts: records the size of every batch of texts measured together
// (a container of measuring elements, each holding one text).
function recordBatches() {
  window.__textBatches = [];
  new MutationObserver((records) => {
    for (const r of records) {
      for (const n of r.addedNodes) {
        if (n.nodeType === 1 && n.querySelector(':scope > div > .smm-richtext-node-wrap')) {
          window.__textBatches.push(n.childElementCount);
        }
      }
    }
  }).observe(document, { childList: true, subtree: true });
}

function assertSame(rows, context) {
  const differ = rows.filter((r) => r.drawn[0] !== r.alone[0] || r.drawn[1] !== r.alone[1]);
  assert.deepEqual(differ, [], `${context}: drawn sizes that differ from the text measured alone`);
}

test('texts measured together are drawn at the sizes they have measured alone, and an edited text is measured anew', async () => {
  const nodes = (n) => 1 + n.children.reduce((a, c) => a + nodes(c), 0);
  const root = fixture();
  const files = vaultWith('sizes.tavi', mapFile(root));
  await withApp({ files }, async ({ page }) => {
    await page.addInitScript(recordBatches);
    await page.reload();
    await editorReady(page);
    await page.locator('.smm-node', { hasText: 'of it' }).locator('math').first().waitFor({ timeout: 10000 });
    await page.waitForFunction((n) => document.querySelectorAll('.smm-node').length === n, nodes(root), { timeout: 10000 });

    const rows = await page.evaluate(drawnAndAlone);
    assert.equal(rows.length, nodes(root));
    assertSame(rows, 'after opening');
    // The cases do differ in size, so a size handed to the wrong node shows.
    const plain = rows.filter((r) => r.text === 'Plain words').map((r) => r.drawn.join('x'));
    assert.equal(new Set(plain).size, 3, `the three "Plain words" nodes: ${plain}`);
    const wrapped = rows.filter((r) => r.text.startsWith('Homologous')).map((r) => r.drawn);
    assert.equal(wrapped.length, 2);
    assert.ok(wrapped.every(([, h]) => h > 60), `long texts wrap: ${JSON.stringify(wrapped)}`);
    assert.ok(wrapped.some(([w]) => w === 160), `set width kept: ${JSON.stringify(wrapped)}`);
    // And the sizes did come from the batch: every node was measured in the first one
    // (each text and style differs).
    const batches = await page.evaluate(() => window.__textBatches);
    assert.equal(batches[0], nodes(root), `batches measured: ${JSON.stringify(batches)}`);

    // An edited text is a text not measured yet: its node measures it alone, and the
    // comparison holds for that path too.
    const before = rows.find((r) => r.text === 'Edit me').drawn;
    await page.locator('.smm-node', { hasText: 'Edit me' }).first().dblclick();
    await page.waitForSelector('.ql-editor', { timeout: 5000 });
    await page.keyboard.press('Control+A');
    await page.keyboard.type('Edited into a much longer text than it was');
    await page.keyboard.press('Enter');
    await page.locator('.smm-node', { hasText: 'much longer text' }).first().waitFor();
    await page.locator('.ql-editor').waitFor({ state: 'hidden' });
    const after = await page.evaluate(drawnAndAlone);
    const edited = after.find((r) => r.text.startsWith('Edited into'));
    assert.ok(edited.drawn[0] > before[0], `edited node grew: ${before} -> ${edited.drawn}`);
    assertSame(after, 'after the edit');
  });
});
