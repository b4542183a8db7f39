// The mind-map editor as a person meets it in `tavik serve`: typing reaches the file,
// pasting text and pictures, skins with the hand-drawn engine, zoom limits, playing audio.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { node, mapFile, vaultWith, editorReady, fileWhere, pixelsOf, countPixels } from '../lib/maps.mjs';
import { withApp } from '../lib/harness.mjs';

async function clickNode(page, text) {
  const el = page.locator('.smm-node', { hasText: text }).first();
  await el.click();
  return el;
}

test('typing into a node reaches the file on disk', async () => {
  const files = vaultWith('a.tavi', mapFile(node('Root', [node('First'), node('Second')])));
  await withApp({ files }, async ({ page, vault, shot }) => {
    await editorReady(page);
    const el = page.locator('.smm-node', { hasText: 'Second' }).first();
    await el.dblclick();
    await page.waitForSelector('.ql-editor', { timeout: 5000 });
    await page.keyboard.press('Control+A');
    await page.keyboard.type('Edited <b>&');
    await page.keyboard.press('Enter');
    const doc = await fileWhere(join(vault, 'a.tavi'), (d) => JSON.stringify(d).includes('Edited'));
    const texts = doc.root.children.map((c) => c.data.text);
    assert.ok(texts.some((t) => t.includes('Edited &lt;b&gt;&amp;')), `escaped text in ${JSON.stringify(texts)}`);
    assert.equal(doc.version, 1);
    assert.deepEqual(Object.keys(doc), ['version', 'root', 'layout', 'theme']);
    assert.equal(doc.theme.template, 'default');
    await shot('editor-typed');
  });
});

test('a formula typed into a node survives saving, reopening and the outline', async () => {
  const files = vaultWith('f.tavi', mapFile(node('Root', [node('First')])));
  await withApp({ files }, async ({ page, vault }) => {
    await editorReady(page);
    await page.locator('.smm-node', { hasText: 'First' }).first().dblclick();
    await page.waitForSelector('.ql-editor', { timeout: 5000 });
    await page.keyboard.press('Control+A');
    await page.keyboard.type('Pythagoras $a^2+b^2=c^2$');
    await page.keyboard.press('Enter');
    const doc = await fileWhere(join(vault, 'f.tavi'), (d) => JSON.stringify(d).includes('ql-formula'));
    const text = doc.root.children[0].data.text;
    assert.match(text, /<span class="ql-formula" data-value="a\^2\+b\^2=c\^2">/, text);
    // the drawing is not stored: its characters are no words
    assert.doesNotMatch(text, /a2\+b2=c2/, text);

    await page.reload();
    await editorReady(page);
    const drawn = page.locator('.smm-node', { hasText: 'Pythagoras' }).first();
    await drawn.locator('math').first().waitFor({ timeout: 10000 });
    assert.doesNotMatch(await drawn.textContent(), /\$a\^2/);
    await page.getByTestId('toolbar-outline').click();
    const rows = page.getByTestId('outline-text');
    await rows.filter({ hasText: 'Pythagoras' }).first().waitFor();
    assert.equal((await rows.filter({ hasText: 'Pythagoras' }).first().innerText()).trim(), 'Pythagoras $a^2+b^2=c^2$');
  });
});

test('keyboard: Tab leaves the canvas when no node is selected, Escape cancels editing, Shift+F10 opens the node menu', async () => {
  const content = mapFile(node('Root', [node('First')]));
  const files = vaultWith('k.tavi', content);
  await withApp({ files }, async ({ page, vault }) => {
    await editorReady(page);
    // nothing selected: Tab moves the focus into the page and inserts nothing
    await page.keyboard.press('Tab');
    assert.notEqual(await page.evaluate(() => document.activeElement?.tagName), 'BODY');
    assert.equal(await page.locator('.smm-node').count(), 2);

    await page.locator('.smm-node', { hasText: 'First' }).first().dblclick();
    await page.waitForSelector('.ql-editor', { timeout: 5000 });
    await page.keyboard.press('Control+A');
    await page.keyboard.type('Not wanted');
    await page.keyboard.press('Escape');
    await page.locator('.ql-editor').waitFor({ state: 'hidden' });
    await page.locator('.smm-node', { hasText: 'First' }).first().waitFor();
    assert.equal(await page.locator('.smm-node', { hasText: 'Not wanted' }).count(), 0);
    assert.equal(readFileSync(join(vault, 'k.tavi'), 'utf8'), content);

    await page.locator('.smm-node', { hasText: 'First' }).first().click();
    await page.keyboard.press('Shift+F10');
    await page.getByTestId('node-menu').waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'node-menu-insert-child');
    await page.keyboard.press('Escape');
    await page.getByTestId('node-menu').waitFor({ state: 'detached' });
    await page.keyboard.press('ContextMenu');
    await page.getByTestId('node-menu').waitFor();
  });
});

test('words wrap whole, and dragging the canvas over the sidebar selects no text', async () => {
  const long = 'Homologous chromosome pairs separate during meiosis and recombination shuffles them';
  const files = vaultWith('w.tavi', mapFile(node('Root', [node(long)])));
  await withApp({ files }, async ({ page }) => {
    await editorReady(page);
    const wrapStyle = await page.locator('.smm-richtext-node-wrap').first().evaluate((el) => getComputedStyle(el).wordBreak);
    assert.notEqual(wrapStyle, 'break-all');

    const canvas = await page.getByTestId('map-editor-canvas').boundingBox();
    const sidebar = await page.getByTestId('sidebar').boundingBox();
    assert.ok(sidebar, 'the sidebar is shown');
    const [sx, sy] = [canvas.x + canvas.width - 30, canvas.y + canvas.height - 30];
    const [ex, ey] = [sidebar.x + 20, sidebar.y + sidebar.height / 3];
    await page.mouse.move(sx, sy);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++) await page.mouse.move(sx + ((ex - sx) * i) / 10, sy + ((ey - sy) * i) / 10);
    await page.mouse.up();
    assert.equal(await page.evaluate(() => window.getSelection()?.toString() ?? ''), '');
  });
});

test('pasting two lines of plain text adds one rich-text node with a line break', async () => {
  const files = vaultWith('p.tavi', mapFile(node('Root', [node('Only child')])));
  await withApp({ files }, async ({ page, vault }) => {
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    await editorReady(page);
    await page.evaluate(() => navigator.clipboard.writeText('line one\nline <two>'));
    await clickNode(page, 'Root');
    await page.keyboard.press('Control+V');
    const doc = await fileWhere(join(vault, 'p.tavi'), (d) => d.root.children.length === 2);
    const pasted = doc.root.children[1];
    assert.equal(pasted.data.richText, true);
    assert.equal(pasted.data.text.includes('line one<br>line &lt;two&gt;'), true, pasted.data.text);
  });
});

test('a node copied in one map is pasted into another through the browser clipboard', async () => {
  const files = {
    ...vaultWith('from.tavi', mapFile(node('From', [node('Carried', [node('Inside')])]))),
    'to.tavi': mapFile(node('To')),
  };
  await withApp({ files }, async ({ page, vault, consoleErrors }) => {
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    const failed = [];
    page.on('response', (r) => r.status() === 404 && failed.push(r.url()));
    await editorReady(page);
    await clickNode(page, 'Carried');
    await page.keyboard.press('Control+C');
    await page.waitForFunction(async () => (await navigator.clipboard.readText()).includes('Carried'));
    await page.locator('[data-testid="tree-node"][data-path="to.tavi"]').click();
    await page.getByTestId('map-canvas').getByText('To').waitFor();
    await clickNode(page, 'To');
    await page.keyboard.press('Control+V');
    const doc = await fileWhere(join(vault, 'to.tavi'), (d) => (d.root.children ?? []).length === 1);
    assert.match(doc.root.children[0].data.text, /Carried/);
    assert.match(doc.root.children[0].children[0].data.text, /Inside/);
    // no desktop-only service was asked for
    assert.deepEqual(failed.filter((u) => u.includes('/api/host/')), []);
    assert.deepEqual(consoleErrors, []);
  });
});

// A 2×2 PNG made here, so the test needs no picture files.
const PNG_BASE64 =
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==';

async function pasteImage(page, name) {
  await page.evaluate(
    ({ b64, name }) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const dt = new DataTransfer();
      dt.items.add(new File([bytes], name, { type: 'image/png' }));
      document.body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    },
    { b64: PNG_BASE64, name },
  );
}

test('a pasted picture is stored once under assets/ and the file keeps the stored path', async () => {
  const files = vaultWith('i.tavi', mapFile(node('Root', [node('Picture here'), node('And here')])));
  await withApp({ files }, async ({ page, vault, shot }) => {
    await editorReady(page);
    await clickNode(page, 'Picture here');
    await pasteImage(page, 'photo.png');
    // As a person would: the picture shows before the next node is chosen.
    await page.locator('.smm-node image').first().waitFor({ timeout: 10000 });
    await clickNode(page, 'And here');
    await pasteImage(page, 'again.png');
    const doc = await fileWhere(join(vault, 'i.tavi'), (d) => d.root.children.every((c) => c.data.image));
    const stored = readdirSync(join(vault, 'assets'));
    assert.equal(stored.length, 1, `one stored file: ${stored}`);
    for (const child of doc.root.children) {
      assert.equal(child.data.image, `assets/${stored[0]}`);
      assert.ok(!JSON.stringify(child.data).includes('vault-asset'));
    }
    assert.deepEqual(doc.root.children.map((c) => c.data.imageTitle), ['photo.png', 'again.png']);
    // The canvas shows the served form.
    const src = await page.locator('.smm-node image').first().getAttribute('href');
    assert.equal(src, `/vault-asset/assets/${stored[0]}`);
    await shot('editor-image');
  });
});

test('a picture on the system clipboard is pasted onto the selected node with Ctrl+V', async () => {
  const files = vaultWith('c.tavi', mapFile(node('Root', [node('Gets the picture'), node('Stays bare')])));
  await withApp({ files }, async ({ page, vault, consoleErrors }) => {
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    await editorReady(page);
    // The real clipboard, holding only a PNG, as after "Copy image" in another program.
    await page.evaluate(async (b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      await navigator.clipboard.write([new ClipboardItem({ 'image/png': new Blob([bytes], { type: 'image/png' }) })]);
    }, PNG_BASE64);
    await clickNode(page, 'Gets the picture');
    await page.keyboard.press('Control+V');
    const doc = await fileWhere(join(vault, 'c.tavi'), (d) => d.root.children.some((c) => c.data.image));
    const stored = readdirSync(join(vault, 'assets'));
    assert.equal(stored.length, 1, `one stored file: ${stored}`);
    // The browser re-encodes clipboard pictures, so the bytes differ: still the same 2×2 PNG.
    const png = readFileSync(join(vault, 'assets', stored[0]));
    assert.equal(png.subarray(1, 4).toString('latin1'), 'PNG');
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [2, 2]);
    const [target, other] = doc.root.children;
    assert.equal(target.data.image, `assets/${stored[0]}`);
    assert.equal(other.data.image, undefined);
    // A picture is no text: no extra node was added for it.
    assert.equal(doc.root.children.length, 2);
    assert.deepEqual(consoleErrors, []);
  });
});

function bigTree(count) {
  // Root with branches of leaves until `count` nodes in all.
  const root = node('Root');
  let made = 1;
  let branch = null;
  while (made < count) {
    if (!branch || branch.children.length >= 20) {
      branch = node(`Branch ${root.children.length}`);
      root.children.push(branch);
    } else {
      branch.children.push(node(`Leaf ${made}`));
    }
    made++;
  }
  return root;
}

test('a hand-drawn skin draws small maps by hand and simplifies a 601-node map once', async (t) => {
  await t.test('small map: hand-drawn shapes and branch marks', async () => {
    const files = vaultWith('s.tavi', mapFile(node('Root', [node('A', [node('A1')]), node('B')]), 'marker-cartoon'));
    await withApp({ files }, async ({ page, shot }) => {
      await editorReady(page);
      await page.waitForSelector('svg[data-rough="drawn"] .tavik-rough', { timeout: 10000 });
      const branches = await page.$$eval('.smm-node[data-skin-branch]', (els) => els.map((e) => e.getAttribute('data-skin-branch')).sort());
      assert.deepEqual(branches, ['0', '0', '1']);
      const seeds = await page.$$eval('.smm-node', (els) => els.map((e) => Number(e.style.getPropertyValue('--skin-seed'))));
      assert.ok(seeds.length >= 4 && seeds.every((s) => s >= 0 && s < 1), `seeds ${seeds}`);
      await shot('editor-rough');
    });
  });
  await t.test('601 nodes: plain shapes and one notice', async () => {
    const files = vaultWith('big.tavi', mapFile(bigTree(601), 'marker-cartoon'));
    await withApp({ files }, async ({ page, shot }) => {
      await editorReady(page);
      await page.waitForSelector('svg[data-rough="simplified"]', { timeout: 15000 });
      assert.equal(await page.locator('.tavik-rough').count(), 0);
      const notice = page.getByText('Too many nodes; the hand-drawn effect has been simplified.');
      await notice.first().waitFor({ timeout: 5000 });
      // Another render (expanding a node changes nothing here; a pan re-renders the
      // visible nodes) must not repeat the notice.
      await page.mouse.move(600, 400);
      await page.mouse.wheel(0, 300);
      await page.waitForTimeout(600);
      assert.equal(await notice.count(), 1);
      await shot('editor-rough-simplified');
    });
  });
  await t.test('an unknown skin falls back to the default theme with a notice', async () => {
    const files = vaultWith('u.tavi', mapFile(node('Root', [node('A')]), 'no-such-skin'));
    await withApp({ files }, async ({ page, vault }) => {
      await editorReady(page);
      await page.getByText('Skin no-such-skin is unavailable; the default theme was applied.').first().waitFor({ timeout: 10000 });
      // The map keeps its choice.
      const el = page.locator('.smm-node', { hasText: 'A' }).first();
      await el.dblclick();
      await page.waitForSelector('.ql-editor', { timeout: 5000 });
      await page.keyboard.type('x');
      await page.keyboard.press('Enter');
      const doc = await fileWhere(join(vault, 'u.tavi'), (d) => JSON.stringify(d.root).includes('x'));
      assert.equal(doc.theme.template, 'no-such-skin');
    });
  });
});

test('keys typed at once after Tab on a large map go to the new node, not the one it came from', async () => {
  // Drawing 800 nodes after the insert takes long enough for the keys to arrive before
  // the new node's editor opens; they used to replace the text of the node selected then.
  const files = vaultWith('big.tavi', mapFile(bigTree(800)));
  await withApp({ files }, async ({ page, vault }) => {
    await editorReady(page);
    await page.waitForSelector('[data-skin-applied]', { timeout: 15000 });
    // The first view centres the root: this leaf is in it.
    const leaf = page.locator('.smm-node', { hasText: /^\s*Leaf 402\s*$/ }).first();
    await leaf.click();
    await page.waitForSelector('.smm-node.active', { timeout: 5000 });
    await page.keyboard.press('Tab');
    await page.keyboard.type('Fresh idea');
    await page.keyboard.press('Enter');
    const plain = (t) => String(t).replace(/<[^>]*>/g, '').trim();
    const doc = await fileWhere(join(vault, 'big.tavi'), (d) => JSON.stringify(d).includes('Fresh idea'), 20000);
    const parent = doc.root.children.flatMap((b) => b.children).find((n) => n.children.length > 0);
    assert.equal(plain(parent.data.text), 'Leaf 402');
    assert.deepEqual(parent.children.map((c) => plain(c.data.text)), ['Fresh idea']);
  });
});

test('under a hatched root the branch lines do not show through its text', async () => {
  const files = vaultWith('h.tavi', mapFile(node('Photosynthesis', [node('Light'), node('Dark'), node('Water'), node('Oxygen')]), 'marker-cartoon'));
  await withApp({ files }, async ({ page }) => {
    await editorReady(page);
    await page.waitForSelector('[data-testid="map-editor-canvas"][data-skin-applied="marker-cartoon"]', { timeout: 15000 });
    await page.waitForSelector('svg[data-rough="drawn"] .tavik-rough', { timeout: 10000 });
    // The text itself is in the line colour too: hide it and look at what lies behind it.
    const box = await page.evaluate(() => {
      const root = [...document.querySelectorAll('.smm-node')].find((n) => n.textContent.includes('Photosynthesis'));
      root.querySelectorAll('foreignObject, text').forEach((e) => (e.style.visibility = 'hidden'));
      const r = root.getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height };
    });
    // The middle of the node, well inside its hand-drawn outline.
    const clip = { x: box.x + box.width * 0.3, y: box.y + box.height * 0.3, width: box.width * 0.4, height: box.height * 0.4 };
    // The lines' colour is #1f2937; the node's hatching and paper are far lighter.
    const dark = countPixels(await pixelsOf(page, clip), (r, g, b) => r < 90 && g < 90 && b < 110);
    assert.equal(dark, 0, `${dark} line-coloured pixels inside the root`);
  });
});

test('a sticky-paper map shows the lines between its nodes as soon as it opens', async (t) => {
  for (const [name, root] of [
    ['several children', node('Root', [node('Alpha'), node('Beta'), node('Gamma')])],
    ['an only child in line with the root', node('Root', [node('Alone')])],
  ]) {
    await t.test(name, async () => {
      const files = vaultWith('l.tavi', mapFile(root, 'sticky-paper'));
      await withApp({ files }, async ({ page }) => {
        await editorReady(page);
        await page.waitForSelector('[data-testid="map-editor-canvas"][data-skin-applied="sticky-paper"]', { timeout: 15000 });
        // The gap between the root and its children holds nothing but the lines.
        const clip = await page.evaluate(() => {
          const boxes = [...document.querySelectorAll('.smm-node')].map((n) => n.getBoundingClientRect());
          const rootBox = boxes.reduce((a, b) => (a.x < b.x ? a : b));
          const kids = boxes.filter((b) => b !== rootBox);
          const left = rootBox.right + 2;
          const right = Math.min(...kids.map((b) => b.x)) - 2;
          const top = Math.min(rootBox.y, ...kids.map((b) => b.y));
          const bottom = Math.max(rootBox.bottom, ...kids.map((b) => b.bottom));
          return { x: left, y: top, width: right - left, height: bottom - top };
        });
        assert.ok(clip.width > 4, `a gap of ${clip.width}px`);
        // Anything clearly darker than the paper (#f1f5f9) is line.
        const linePixels = countPixels(await pixelsOf(page, clip), (r, g, b) => r + g + b < 600);
        assert.ok(linePixels > 10, `${linePixels} line pixels between the root and its children`);
      });
    });
  }
});

test('each built-in skin draws its nodes in the type face it ships', async (t) => {
  for (const [skin, family] of [
    ['flat-minimal', 'Inter'],
    ['textbook-vintage', 'EB Garamond'],
    ['sticky-paper', 'Comic Neue'],
    ['marker-cartoon', 'Comic Neue'],
  ]) {
    await t.test(skin, async () => {
      const files = vaultWith('f.tavi', mapFile(node('Root', [node('Leaf')]), skin));
      await withApp({ files }, async ({ page, shot }) => {
        await editorReady(page);
        // The face comes from the skin package itself, not from the system.
        await page.waitForFunction((f) => [...document.fonts].some((face) => face.family.replace(/"/g, '') === f && face.status === 'loaded'), family, { timeout: 10000 });
        // Until the skin is applied a redraw may replace every node element, and a
        // detached element has no computed style; after it, the node is found and read
        // in one step.
        await page.waitForSelector(`[data-testid="map-editor-canvas"][data-skin-applied="${skin}"]`, { timeout: 15000 });
        const used = await page.evaluate(() => {
          const el = [...document.querySelectorAll('[data-testid="map-editor-canvas"] .smm-node')].find((n) => n.textContent.includes('Leaf'));
          if (!el) return 'no node';
          const text = el.querySelector('p, text, tspan, div') ?? el;
          return getComputedStyle(text).fontFamily;
        });
        assert.match(used, new RegExp(family));
        await shot(`editor-skin-${skin}`);
      });
    });
  }
});

test('a fill colour set on a node shows under the built-in skins; the others keep the branch colour', async (t) => {
  for (const skin of ['textbook-vintage', 'flat-minimal']) {
    await t.test(skin, async () => {
      const root = node('Root', [node('Branch', [node('Filled', [], { fillColor: '#ff0000' }), node('Plain')])]);
      await withApp({ files: vaultWith('c.tavi', mapFile(root, skin)) }, async ({ page }) => {
        await editorReady(page);
        await page.waitForSelector(`[data-testid="map-editor-canvas"][data-skin-applied="${skin}"]`, { timeout: 15000 });
        await page.waitForFunction(() => document.querySelector('[data-skin-branch]'), null, { timeout: 10000 });
        const fills = await page.evaluate(() => {
          const fill = (text) => {
            const el = [...document.querySelectorAll('[data-testid="map-editor-canvas"] .smm-node')].find((n) => n.textContent.trim() === text);
            return el ? getComputedStyle(el.querySelector('.smm-node-shape')).fill : 'no node';
          };
          return { filled: fill('Filled'), plain: fill('Plain') };
        });
        assert.equal(fills.filled, 'rgb(255, 0, 0)');
        assert.notEqual(fills.plain, 'rgb(255, 0, 0)');
      });
    });
  }
});

async function zoom(page) {
  return page.evaluate(() => {
    const g = document.querySelector('[data-testid="map-editor-canvas"] .smm-container');
    return new DOMMatrix(getComputedStyle(g).transform === 'none' ? g.getAttribute('transform') ?? '' : getComputedStyle(g).transform).a;
  });
}

test('Ctrl + wheel zooms within 10 % and 400 %', async () => {
  const files = vaultWith('z.tavi', mapFile(node('Root', [node('A'), node('B')])));
  await withApp({ files }, async ({ page }) => {
    await editorReady(page);
    const box = await page.locator('[data-testid="map-editor-canvas"]').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.keyboard.down('Control');
    for (let i = 0; i < 12; i++) {
      await page.mouse.wheel(0, -600);
      await page.waitForTimeout(30);
    }
    await page.waitForTimeout(100);
    const high = await zoom(page);
    for (let i = 0; i < 24; i++) {
      await page.mouse.wheel(0, 600);
      await page.waitForTimeout(30);
    }
    await page.waitForTimeout(100);
    const low = await zoom(page);
    await page.keyboard.up('Control');
    assert.ok(Math.abs(high - 4) < 1e-6, `zoomed in to ${high}`);
    assert.ok(Math.abs(low - 0.1) < 1e-6, `zoomed out to ${low}`);
  });
});

// A short 8 kHz mono 16-bit WAV tone.
function wav(seconds = 0.5, rate = 8000) {
  const samples = Math.floor(seconds * rate);
  const buf = Buffer.alloc(44 + samples * 2);
  buf.write('RIFF', 0);
  buf.writeUInt32LE(36 + samples * 2, 4);
  buf.write('WAVE', 8);
  buf.write('fmt ', 12);
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(rate, 24);
  buf.writeUInt32LE(rate * 2, 28);
  buf.writeUInt16LE(2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write('data', 36);
  buf.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i++) buf.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), 44 + i * 2);
  return buf;
}

test('an audio attachment plays in place', async () => {
  const media = { type: 'audio', path: 'assets/0123456789abcdef.wav', name: 'tone.wav' };
  const files = vaultWith('m.tavi', mapFile(node('Root', [node('Listen', [], { media })])), {
    'assets/0123456789abcdef.wav': wav(),
  });
  await withApp({ files }, async ({ page, shot }) => {
    await editorReady(page);
    const widget = page.locator('[data-testid="media-widget"]').first();
    await widget.waitFor({ timeout: 10000 });
    assert.match(await widget.innerText(), /tone\.wav/);
    await widget.click();
    await page.waitForFunction(
      () => {
        const a = document.querySelector('[data-testid="media-player"]');
        return a && (a.readyState >= 1 || !a.paused);
      },
      null,
      { timeout: 10000 },
    );
    const src = await page.locator('[data-testid="media-player"]').getAttribute('src');
    assert.equal(src, '/vault-asset/assets/0123456789abcdef.wav');
    await shot('editor-audio');
  });
});

test('the node menu removes a picture and a media attachment', async () => {
  const media = { type: 'audio', path: 'assets/0123456789abcdef.wav', name: 'tone.wav' };
  const image = { image: 'assets/p.png', imageTitle: 'p.png', imageSize: { width: 2, height: 2 } };
  const files = vaultWith('r.tavi', mapFile(node('Root', [node('Pictured', [], image), node('Listen', [], { media })])), {
    'assets/p.png': Buffer.from(PNG_BASE64, 'base64'),
    'assets/0123456789abcdef.wav': wav(),
  });
  await withApp({ files }, async ({ page, vault, consoleErrors }) => {
    await editorReady(page);
    await page.locator('.smm-node', { hasText: 'Pictured' }).first().click({ button: 'right' });
    await page.getByTestId('node-menu-remove-image').click();
    let doc = await fileWhere(join(vault, 'r.tavi'), (d) => !d.root.children[0].data.image);
    assert.deepEqual(doc.root.children[1].data.media, media);
    // The player widget takes clicks in the node's middle: open the menu from the keyboard.
    await page.locator('.smm-node', { hasText: 'Listen' }).first().click({ position: { x: 4, y: 4 } });
    await page.keyboard.press('Shift+F10');
    await page.getByTestId('node-menu-remove-media').click();
    doc = await fileWhere(join(vault, 'r.tavi'), (d) => !d.root.children[1].data.media);
    assert.match(doc.root.children[0].data.text, /Pictured/);
    assert.deepEqual(consoleErrors, []);
  });
});

test('content that is not JSON is never opened for editing', async () => {
  const files = vaultWith('bad.tavi', '{ not json');
  await withApp({ files }, async ({ page, vault }) => {
    await page.waitForSelector('[data-testid="map-failed"], [data-testid="map-load-failed"]', { timeout: 20000 });
    assert.equal(await page.locator('[data-testid="map-editor-canvas"] .smm-node').count(), 0);
    assert.equal(readFileSync(join(vault, 'bad.tavi'), 'utf8'), '{ not json');
  });
});
