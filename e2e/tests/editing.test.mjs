// What people expect of a mind-map editor, in `tavik serve`: linking maps from the
// keyboard and while typing, the zoom indicator and a readable first view, typing over
// a selected node, the shortcut list and layouts as undoable steps. Both languages.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { node, mapFile, vaultWith, editorReady, fileWhere } from '../lib/maps.mjs';
import { withApp } from '../lib/harness.mjs';

const LANGUAGES = [
  { locale: 'en-US', pickerTitle: 'Link to a map', created: 'Link created', shortcutsTitle: 'Keyboard shortcuts', linkLabel: 'Link to a map', layoutLabel: 'Organisation chart', noteMenu: 'Note…', webOnly: 'Only http, https and mailto links are supported' },
  { locale: 'zh-CN', pickerTitle: '链接到导图', created: '已创建链接', shortcutsTitle: '快捷键', linkLabel: '链接到导图', layoutLabel: '组织结构图', noteMenu: '备注…', webOnly: '仅支持 http、https 和 mailto 链接' },
];

function settings(locale) {
  return { '.tavik/settings.json': JSON.stringify({ version: 1, locale }) };
}

// Clicks a node until the canvas shows it selected: right after opening, the first view
// (fit or readable zoom) may still move the node away under the pointer.
async function selectNode(page, text) {
  const el = page.locator('.smm-node', { hasText: text }).first();
  for (let i = 0; i < 5; i++) {
    await el.click();
    try {
      await page.waitForFunction((t) => [...document.querySelectorAll('.smm-node.active')].some((n) => n.textContent.includes(t)), text, { timeout: 1000 });
      return el;
    } catch {
      // not selected yet: click again
    }
  }
  assert.fail(`node ${text} could not be selected`);
}

function nodeData(doc, text) {
  const stack = [doc.root];
  while (stack.length) {
    const n = stack.pop();
    if (String(n.data.text).includes(text)) return n.data;
    stack.push(...(n.children ?? []));
  }
  return null;
}

// The picker's filter has the focus (typing goes there).
async function pickerReady(page) {
  await page.getByTestId('link-picker').waitFor();
  await page.waitForFunction(() => document.activeElement?.dataset?.testid === 'link-picker-input', null, { timeout: 5000 });
}

async function zoomText(page) {
  return (await page.getByTestId('zoom-percent').innerText()).trim();
}

test('the link picker links a node to another map, and the backlink shows', async (t) => {
  for (const lang of LANGUAGES) {
    await t.test(lang.locale, async () => {
      const files = vaultWith('Plans/Week.tavi', mapFile(node('Week', [node('Read chapter 4')])), {
        'Biology/Cell respiration.tavi': mapFile(node('Cell respiration')),
        'Biology/Photosynthesis.tavi': mapFile(node('Photosynthesis')),
        'Reading list.tavi': mapFile(node('Reading')),
        ...settings(lang.locale),
      });
      await withApp({ files }, async ({ page, vault, shot }) => {
        await editorReady(page);
        await selectNode(page, 'Read chapter 4');
        await page.keyboard.press('Control+K');
        const picker = page.getByTestId('link-picker');
        await picker.getByText(lang.pickerTitle).first().waitFor();
        await pickerReady(page);
        // fuzzy: "cr" matches the word starts of "Cell respiration" first
        await page.keyboard.type('cr');
        const items = page.getByTestId('link-picker-item');
        await items.first().waitFor();
        assert.equal(await items.first().getAttribute('data-path'), 'Biology/Cell respiration.tavi');
        // the open map is not offered
        assert.equal(await page.locator('[data-testid="link-picker-item"][data-path="Plans/Week.tavi"]').count(), 0);
        await shot(`link-picker-${lang.locale}`);
        await page.keyboard.press('Enter');
        await picker.waitFor({ state: 'hidden' });
        await page.getByText(lang.created).first().waitFor();

        const doc = await fileWhere(join(vault, 'Plans/Week.tavi'), (d) => !!nodeData(d, 'Read chapter 4')?.hyperlink);
        const data = nodeData(doc, 'Read chapter 4');
        assert.equal(data.hyperlink, 'Biology/Cell respiration.tavi');
        assert.equal(data.hyperlinkTitle, 'Cell respiration');

        // The linked map lists the link among its backlinks.
        await page.locator('.smm-node', { hasText: 'Read chapter 4' }).first().locator('.smm-hyperlink-node, a').first().click();
        await page.locator('.smm-node', { hasText: 'Cell respiration' }).first().waitFor({ timeout: 15000 });
        await page.getByTestId('toolbar-backlinks').click();
        const panel = page.getByTestId('backlinks-panel');
        await panel.getByText('Read chapter 4').first().waitFor({ timeout: 10000 });
      });
    });
  }
});

test('the link picker: Up, Down and Escape, an empty filter result, and one undo step', async () => {
  const files = vaultWith('a.tavi', mapFile(node('Root', [node('Topic')])), {
    'b.tavi': mapFile(node('B')),
    'c.tavi': mapFile(node('C')),
  });
  await withApp({ files }, async ({ page, vault }) => {
    await editorReady(page);
    await selectNode(page, 'Topic');
    await page.keyboard.press('Control+K');
    await pickerReady(page);
    const items = page.getByTestId('link-picker-item');
    await items.first().waitFor();
    assert.deepEqual(await items.evaluateAll((els) => els.map((e) => e.dataset.path)), ['b.tavi', 'c.tavi']);
    await page.keyboard.type('zzz');
    await page.getByTestId('link-picker-empty').waitFor();
    await page.keyboard.press('Escape');
    await page.getByTestId('link-picker').waitFor({ state: 'hidden' });

    await selectNode(page, 'Topic');
    await page.keyboard.press('Control+K');
    await pickerReady(page);
    await items.first().waitFor();
    // Up from the first wraps to the last
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    let doc = await fileWhere(join(vault, 'a.tavi'), (d) => !!nodeData(d, 'Topic')?.hyperlink);
    assert.equal(nodeData(doc, 'Topic').hyperlink, 'c.tavi');

    await page.locator('[data-testid="map-editor-canvas"]').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+Z');
    doc = await fileWhere(join(vault, 'a.tavi'), (d) => nodeData(d, 'Topic') && !nodeData(d, 'Topic').hyperlink);
    assert.equal(nodeData(doc, 'Topic').text.includes('Topic'), true);
  });
});

test('typing [[ in a node offers the maps and links the node; an empty node takes the map name', async (t) => {
  for (const [name, start, expectText] of [
    ['after words', 'See ', /See/],
    ['in an empty node', '', /Photosynthesis/],
  ]) {
    await t.test(name, async () => {
      const files = vaultWith('a.tavi', mapFile(node('Root', [node('Old text')])), { 'Biology/Photosynthesis.tavi': mapFile(node('P')) });
      await withApp({ files }, async ({ page, vault }) => {
        await editorReady(page);
        await page.locator('.smm-node', { hasText: 'Old text' }).first().dblclick();
        await page.waitForSelector('.ql-editor', { timeout: 5000 });
        await page.keyboard.press('Control+A');
        await page.keyboard.press('Backspace');
        if (start) await page.keyboard.type(start);
        await page.keyboard.type('[[');
        await pickerReady(page);
        await page.keyboard.type('photo');
        await page.keyboard.press('Enter');
        const doc = await fileWhere(join(vault, 'a.tavi'), (d) => d.root.children[0]?.data.hyperlink === 'Biology/Photosynthesis.tavi');
        const data = doc.root.children[0].data;
        assert.match(data.text, expectText);
        assert.doesNotMatch(data.text, /\[\[/);
        assert.equal(data.hyperlinkTitle, 'Photosynthesis');
      });
    });
  }
});

test('a large map opens at a readable zoom; the indicator shows it, resets to 100 % and fits', async () => {
  // Wide enough that fitting it to the window would need well under 50 %.
  const kids = Array.from({ length: 120 }, (_, i) => node(`Topic number ${i} with a rather long title to make it wide`));
  const files = vaultWith('big.tavi', mapFile(node('Big root', kids)));
  await withApp({ files }, async ({ page }) => {
    await editorReady(page);
    await page.getByTestId('zoom-indicator').waitFor();
    assert.equal(await zoomText(page), '100%');
    // the root is in the middle of the canvas
    const canvasBox = await page.getByTestId('map-editor-canvas').boundingBox();
    const rootBox = await page.locator('.smm-node', { hasText: 'Big root' }).first().boundingBox();
    const dx = Math.abs(rootBox.x + rootBox.width / 2 - (canvasBox.x + canvasBox.width / 2));
    assert.ok(dx < 20, `root off centre by ${dx}px`);

    await page.getByTestId('zoom-fit').click();
    const fitted = parseInt(await zoomText(page), 10);
    assert.ok(fitted < 50, `fitted at ${fitted}%`);
    await page.getByTestId('zoom-percent').click();
    assert.equal(await zoomText(page), '100%');
    await page.getByTestId('zoom-in').click();
    assert.equal(await zoomText(page), '125%');

    // keyboard: Ctrl+- zooms out, Ctrl+0 returns to 100 %
    await page.locator('[data-testid="map-editor-canvas"]').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+Minus');
    assert.equal(await zoomText(page), '100%');
    await page.keyboard.press('Control+Minus');
    assert.equal(await zoomText(page), '80%');
    await page.keyboard.press('Control+0');
    assert.equal(await zoomText(page), '100%');
  });
});

// Where each line of the canvas ends, and which drawn nodes (other than the root) no line
// ends at: every line runs from its parent to the middle of its child's left edge.
function unlinkedNodes() {
  const ends = [...document.querySelectorAll('.smm-line-container path')]
    .filter((p) => p.getAttribute('d'))
    .map((p) => p.getPointAtLength(p.getTotalLength()).matrixTransform(p.getScreenCTM()));
  const shown = [...document.querySelectorAll('.smm-node-container .smm-node')];
  const unlinked = [];
  for (const g of shown) {
    const shape = g.querySelector(':scope > .smm-node-shape');
    if (!shape || g.textContent === 'Hub') continue;
    const r = shape.getBoundingClientRect();
    const y = r.top + r.height / 2;
    if (!ends.some((e) => Math.abs(e.x - r.left) < 2 && Math.abs(e.y - y) < 2)) unlinked.push(g.textContent);
  }
  return { shown: shown.length, unlinked };
}

test('lines of branches out of view follow edits once the view reaches them', async () => {
  // Tall enough that at 100 % the outer branches lie beyond the drawn area.
  const branches = Array.from({ length: 8 }, (_, b) => node(`Branch ${b}`, Array.from({ length: 10 }, (_, i) => node(`Leaf ${b}.${i}`))));
  const files = vaultWith('tall.tavi', mapFile(node('Hub', branches)));
  await withApp({ files }, async ({ page, vault }) => {
    await editorReady(page);
    await page.getByTestId('zoom-indicator').waitFor();
    assert.equal(await zoomText(page), '100%');
    assert.equal(await page.locator('.smm-node', { hasText: 'Leaf 0.0' }).count(), 0, 'the outer branches start out of view');
    // Three children into a middle branch move every branch above and below it.
    await selectNode(page, 'Branch 4');
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press('Tab');
      await page.waitForSelector('.ql-editor', { timeout: 5000 });
      await page.keyboard.press('Enter');
      await page.waitForSelector('.ql-editor', { state: 'hidden', timeout: 5000 });
      await page.keyboard.press('ArrowLeft');
    }
    const count = (n) => 1 + (n.children ?? []).reduce((a, c) => a + count(c), 0);
    await fileWhere(join(vault, 'tall.tavi'), (d) => count(d.root) === 1 + 8 + 80 + 3);
    await page.getByTestId('zoom-fit').click();
    // The whole map is in view after fitting: all 91 nodes drawn, each with its line.
    let last = null;
    for (const end = Date.now() + 10000; Date.now() < end; await page.waitForTimeout(100)) {
      last = await page.evaluate(unlinkedNodes);
      if (last.shown === 92 && last.unlinked.length === 0) break;
    }
    assert.deepEqual(last, { shown: 92, unlinked: [] });
  });
});

test('a small map still opens fitted to the window', async () => {
  const files = vaultWith('s.tavi', mapFile(node('Root', [node('A'), node('B')])));
  await withApp({ files }, async ({ page }) => {
    await editorReady(page);
    await page.getByTestId('zoom-indicator').waitFor();
    const shown = parseInt(await zoomText(page), 10);
    assert.ok(shown >= 50, `opened at ${shown}%`);
  });
});

test('typing on a selected node replaces its text; Space and "/" keep their own meaning', async () => {
  const files = vaultWith('t.tavi', mapFile(node('Root', [node('Alpha', [node('Under')]), node('Beta')])));
  await withApp({ files }, async ({ page, vault }) => {
    await editorReady(page);
    await selectNode(page, 'Beta');
    await page.keyboard.type('Gamma ray');
    await page.keyboard.press('Enter');
    const doc = await fileWhere(join(vault, 't.tavi'), (d) => JSON.stringify(d).includes('Gamma ray'));
    const texts = doc.root.children.map((c) => c.data.text);
    assert.ok(texts.some((x) => /^<p>Gamma ray<\/p>$|^Gamma ray$/.test(x)), JSON.stringify(texts));
    assert.ok(!texts.some((x) => x.includes('Beta')), JSON.stringify(texts));

    // Space (held to pan) and "/" (collapse) start no editing
    await selectNode(page, 'Alpha');
    await page.keyboard.press('Space');
    assert.equal(await page.locator('.ql-editor:visible').count(), 0);
    await page.keyboard.press('/');
    await page.locator('.smm-node', { hasText: 'Under' }).waitFor({ state: 'hidden' });
    assert.equal(await page.locator('.ql-editor:visible').count(), 0);
  });
});

test('an input method typing on a selected node replaces its text with the composed words', async () => {
  const files = vaultWith('i.tavi', mapFile(node('Root', [node('Beta')])), settings('zh-CN'));
  await withApp({ files }, async ({ page, vault }) => {
    await editorReady(page);
    await selectNode(page, 'Beta');
    // What Chromium receives from an input method: a "Process" key, then the composition.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key: 'Process', code: 'KeyZ', windowsVirtualKeyCode: 229, nativeVirtualKeyCode: 229 });
    await cdp.send('Input.imeSetComposition', { text: 'zhong', selectionStart: 5, selectionEnd: 5 });
    await cdp.send('Input.insertText', { text: '中文' });
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key: 'Process', code: 'KeyZ', windowsVirtualKeyCode: 229, nativeVirtualKeyCode: 229 });
    await page.keyboard.press('Enter');
    const doc = await fileWhere(join(vault, 'i.tavi'), (d) => JSON.stringify(d).includes('中文'));
    const text = doc.root.children[0].data.text;
    assert.doesNotMatch(text, /Beta|zhong/, text);
  });
});

test('? opens the shortcut list drawn from the key table, with the configured keys', async (t) => {
  for (const lang of LANGUAGES) {
    await t.test(lang.locale, async () => {
      const files = vaultWith('k.tavi', mapFile(node('Root', [node('A')])), {
        '.tavik/settings.json': JSON.stringify({ version: 1, locale: lang.locale, shortcuts: { insertChild: 'Ctrl+J' } }),
      });
      await withApp({ files }, async ({ page, shot }) => {
        await editorReady(page);
        await page.locator('[data-testid="map-editor-canvas"]').click({ position: { x: 5, y: 5 } });
        await page.keyboard.press('Shift+Slash');
        const list = page.getByTestId('shortcut-list');
        await list.getByText(lang.shortcutsTitle).first().waitFor();
        const row = (id) => list.locator(`[data-testid="shortcut-row"][data-action="${id}"]`);
        assert.match(await row('insertChild').innerText(), /Ctrl\s*\+\s*J/);
        assert.match(await row('linkPicker').innerText(), new RegExp(lang.linkLabel));
        assert.match(await row('linkPicker').innerText(), /Ctrl\s*\+\s*K/);
        assert.ok((await list.getByTestId('shortcut-row').count()) > 20);
        await shot(`shortcut-list-${lang.locale}`);
        await page.keyboard.press('Escape');
        await list.waitFor({ state: 'hidden' });

        // while a node's text is edited, "?" is just a character
        await page.locator('.smm-node', { hasText: 'A' }).first().dblclick();
        await page.waitForSelector('.ql-editor', { timeout: 5000 });
        await page.keyboard.press('Shift+Slash');
        assert.equal(await list.count(), 0);
        assert.match(await page.locator('.ql-editor').innerText(), /\?/);
      });
    });
  }
});

test('a layout chosen in the style panel is stored in the map and undone in one step', async (t) => {
  for (const lang of LANGUAGES) {
    await t.test(lang.locale, async () => {
      const files = vaultWith('l.tavi', mapFile(node('Root', [node('A'), node('B')])), settings(lang.locale));
      await withApp({ files }, async ({ page, vault }) => {
        await editorReady(page);
        await selectNode(page, 'A');
        await page.keyboard.type('A2');
        await page.keyboard.press('Enter');
        await fileWhere(join(vault, 'l.tavi'), (d) => JSON.stringify(d).includes('A2'));

        await page.getByTestId('toolbar-style').click();
        await page.getByTestId('style-layout').click();
        await page.locator('.n-base-select-option', { hasText: lang.layoutLabel }).first().click();
        await fileWhere(join(vault, 'l.tavi'), (d) => d.layout === 'organizationStructure');

        // one undo takes back the layout, and only the layout
        await page.locator('[data-testid="map-editor-canvas"]').click({ position: { x: 5, y: 5 } });
        await page.keyboard.press('Control+Z');
        let doc = await fileWhere(join(vault, 'l.tavi'), (d) => d.layout === 'logicalStructure');
        assert.ok(JSON.stringify(doc).includes('A2'));
        // the next undo takes back the typing, redo brings both back in order
        await page.keyboard.press('Control+Z');
        doc = await fileWhere(join(vault, 'l.tavi'), (d) => !JSON.stringify(d).includes('A2'));
        assert.equal(doc.layout, 'logicalStructure');
        await page.keyboard.press('Control+Y');
        await page.keyboard.press('Control+Y');
        doc = await fileWhere(join(vault, 'l.tavi'), (d) => d.layout === 'organizationStructure' && JSON.stringify(d).includes('A2'));
      });
    });
  }
});

test('a node clicked while the skin still loads stays selected for the next key', async () => {
  const files = vaultWith('k.tavi', mapFile(node('Root', [node('Source')])));
  // The skin list is held back until the node is selected, so the skin lands on a
  // selection, as on a busy machine.
  let release;
  const held = new Promise((r) => (release = r));
  const beforeStart = (page) =>
    page.route('**/api/call/ListUserSkins', async (route) => {
      await held;
      await route.continue();
    });
  await withApp({ files, beforeStart }, async ({ page, vault }) => {
    await editorReady(page);
    await selectNode(page, 'Source');
    release();
    await page.waitForSelector('[data-skin-applied]', { timeout: 10000 });
    await page.keyboard.press('Control+Shift+K');
    const url = page.getByTestId('web-link-url');
    await url.waitFor({ timeout: 5000 });
    await url.fill('https://example.com/kept');
    await page.getByTestId('node-details-ok').click();
    const doc = await fileWhere(join(vault, 'k.tavi'), (d) => !!d.root.children[0].data.hyperlink);
    assert.equal(doc.root.children[0].data.hyperlink, 'https://example.com/kept');
  });
});

test('a web link (Ctrl+Shift+K) and a note (node menu) are stored on the node', async (t) => {
  for (const lang of LANGUAGES) {
    await t.test(lang.locale, async () => {
      const files = vaultWith('w.tavi', mapFile(node('Root', [node('Source')])), settings(lang.locale));
      await withApp({ files }, async ({ page, vault }) => {
        await editorReady(page);
        await selectNode(page, 'Source');
        await page.keyboard.press('Control+Shift+K');
        const url = page.getByTestId('web-link-url');
        await url.waitFor();
        await url.fill('javascript:alert(1)');
        await page.getByTestId('node-details-ok').click();
        await page.getByTestId('web-link-error').getByText(lang.webOnly).waitFor();
        await url.fill('https://example.com/reading');
        await page.getByTestId('web-link-title').fill('Reading');
        await page.getByTestId('node-details-ok').click();
        let doc = await fileWhere(join(vault, 'w.tavi'), (d) => !!d.root.children[0].data.hyperlink);
        assert.equal(doc.root.children[0].data.hyperlink, 'https://example.com/reading');
        assert.equal(doc.root.children[0].data.hyperlinkTitle, 'Reading');

        await page.locator('.smm-node', { hasText: 'Source' }).first().click({ button: 'right' });
        await page.getByTestId('node-menu-note').getByText(lang.noteMenu).waitFor();
        await page.getByTestId('node-menu-note').click();
        await page.getByTestId('node-note-text').fill('First line\n<b>not markup</b>');
        await page.getByTestId('node-details-ok').click();
        doc = await fileWhere(join(vault, 'w.tavi'), (d) => !!d.root.children[0].data.note);
        assert.equal(doc.root.children[0].data.note, 'First line\n<b>not markup</b>');
        // the note shows as text, never as markup
        await page.locator('.smm-node', { hasText: 'Source' }).first().locator('.smm-node-note').hover();
        await page.getByText('<b>not markup</b>').first().waitFor();

        // an empty address removes the link
        await selectNode(page, 'Source');
        await page.keyboard.press('Control+Shift+K');
        await url.waitFor();
        assert.equal(await url.inputValue(), 'https://example.com/reading');
        await url.fill('');
        await page.getByTestId('node-details-ok').click();
        doc = await fileWhere(join(vault, 'w.tavi'), (d) => !d.root.children[0].data.hyperlink);
        assert.equal(doc.root.children[0].data.note, 'First line\n<b>not markup</b>');
      });
    });
  }
});

test('jumping to a search hit on a map zoomed out too far zooms in to a readable level', async () => {
  const kids = Array.from({ length: 120 }, (_, i) => node(`Topic number ${i} with a rather long title to make it wide`));
  // search hits carry the node's UID, as saved maps do
  kids[90] = node('Needle in the haystack', [], { uid: 'needle-0001' });
  const files = vaultWith('big.tavi', mapFile(node('Big root', kids)));
  await withApp({ files }, async ({ page }) => {
    await editorReady(page);
    await page.getByTestId('zoom-fit').click();
    assert.ok(parseInt(await zoomText(page), 10) < 50);
    await page.getByTestId('toolbar-search').click();
    await page.getByTestId('search-input').fill('needle');
    const hit = page.getByTestId('search-hit');
    await hit.first().waitFor();
    await hit.first().click();
    await page.waitForFunction(() => document.querySelector('[data-testid="zoom-percent"]')?.textContent.trim() === '100%', null, { timeout: 10000 });
    const canvasBox = await page.getByTestId('map-editor-canvas').boundingBox();
    const box = await page.locator('.smm-node', { hasText: 'Needle in the haystack' }).first().boundingBox();
    assert.ok(box.y > canvasBox.y && box.y + box.height < canvasBox.y + canvasBox.height, 'the hit is in view');
  });
});
