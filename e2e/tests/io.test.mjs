// Import, export, share packages and the outline and style panels, as a person uses them
// in `tavik serve` (no native dialogs there: the browser's file picker and downloads).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { node, mapFile, vaultWith, editorReady } from '../lib/maps.mjs';
import { withApp } from '../lib/harness.mjs';
import { createRequire } from 'node:module';

// The page's own PDF library reads exported PDFs back.
const pageRequire = createRequire(new URL('../../frontend/package.json', import.meta.url));

// A 2×2 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==',
  'base64',
);

async function until(what, check, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`${what} did not happen; last: ${last instanceof Error ? last.message : JSON.stringify(last)}`);
}

const readJSON = (p) => JSON.parse(readFileSync(p, 'utf8'));
const texts = (n) => [String(n.data.text).replace(/<[^>]+>/g, ''), ...(n.children ?? []).map(texts)];

async function openDialog(page) {
  await page.click('[data-testid="toolbar-import-export"]');
  await page.waitForSelector('[data-testid="io-dialog"]');
}

async function closeDialog(page) {
  await page.keyboard.press('Escape');
  await page.waitForSelector('[data-testid="io-dialog"]', { state: 'detached' });
}

// Clicks `selector`, answers the browser's file picker with `file`.
async function pick(page, selector, file) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(selector)]);
  await chooser.setFiles(file);
}

// Clicks an export button and returns the downloaded file's name and bytes.
async function download(page, selector) {
  const [dl] = await Promise.all([page.waitForEvent('download'), page.click(selector)]);
  const dir = mkdtempSync(join(tmpdir(), 'tavik-e2e-dl-'));
  const path = join(dir, dl.suggestedFilename());
  await dl.saveAs(path);
  return { name: dl.suggestedFilename(), path, bytes: readFileSync(path) };
}

async function messageShown(page, text) {
  await page.waitForSelector(`.n-message:has-text("${text}")`, { timeout: 10000 });
}

test('importing notes.md twice creates notes.tavi, then notes-1.tavi, and opens each', async () => {
  const files = vaultWith('first.tavi', mapFile(node('First')));
  await withApp({ files }, async ({ page, vault, shot }) => {
    await editorReady(page);
    const md = { name: 'notes.md', mimeType: 'text/markdown', buffer: Buffer.from('# Notes\n\n## Reading\n\n- chapter one\n  - first page\n  - last page\n- chapter two\n\n## Writing\n') };
    for (const want of ['notes.tavi', 'notes-1.tavi']) {
      await openDialog(page);
      await pick(page, '[data-testid="io-import-file"]', md);
      await messageShown(page, `Imported as ${want}`);
      await until(`${want} on disk`, () => existsSync(join(vault, want)));
      await until(`${want} open`, async () => (await page.textContent('[data-testid="toolbar-title"]'))?.includes(want.replace('.tavi', '')));
    }
    const doc = readJSON(join(vault, 'notes-1.tavi'));
    assert.deepEqual(Object.keys(doc), ['version', 'root', 'layout', 'theme']);
    assert.deepEqual(texts(doc.root), ['Notes', ['Reading', ['chapter one', ['first page'], ['last page']], ['chapter two']], ['Writing']]);
    await shot('io-imported-markdown');
  });
});

test('an XMind file made by the export imports back with the same node texts', async () => {
  const root = node('Trip', [node('Packing', [node('Boots'), node('Socks')]), node('Route 中文')]);
  const files = vaultWith('Plan.tavi', mapFile(root));
  await withApp({ files }, async ({ page, vault }) => {
    await editorReady(page);
    await openDialog(page);
    const x = await download(page, '[data-testid="io-export-xmind"]');
    assert.equal(x.name, 'Plan.xmind');
    assert.equal(x.bytes.subarray(0, 2).toString('latin1'), 'PK');
    // Strict readers refuse a manifest that lists a file the archive lacks.
    const inside = execFileSync('unzip', ['-Z1', x.path], { encoding: 'utf8' }).split('\n').filter(Boolean);
    const manifest = JSON.parse(execFileSync('unzip', ['-p', x.path, 'manifest.json'], { encoding: 'utf8' }));
    assert.deepEqual(Object.keys(manifest['file-entries']).filter((p) => !inside.includes(p)), []);
    await pick(page, '[data-testid="io-import-file"]', x.path);
    await messageShown(page, 'Imported as Plan-1.tavi');
    const back = await until('Plan-1.tavi', () => existsSync(join(vault, 'Plan-1.tavi')) && readJSON(join(vault, 'Plan-1.tavi')));
    assert.deepEqual(texts(back.root), texts(root));
  });
});

test('an XMind 8 file keeps its picture, note, labels and web link on import', async () => {
  const JSZip = pageRequire('jszip');
  const zip = new JSZip();
  // Made here as XMind 8 writes it: the picture has no size, so the browser measures it.
  zip.file(
    'content.xml',
    `<?xml version="1.0" encoding="UTF-8"?>
<xmap-content xmlns="urn:xmind:xmap:xmlns:content:2.0" xmlns:xhtml="http://www.w3.org/1999/xhtml" xmlns:xlink="http://www.w3.org/1999/xlink" version="2.0">
  <sheet id="s"><topic id="r" xlink:href="https://example.org/leaf"><title>Leaf</title>
    <xhtml:img xhtml:src="xap:attachments/leaf.png"/>
    <notes><plain>Green because of chlorophyll</plain></notes>
    <labels><label>botany</label></labels>
  </topic></sheet>
</xmap-content>`,
  );
  zip.file('attachments/leaf.png', PNG);
  const buffer = await zip.generateAsync({ type: 'nodebuffer' });
  const files = vaultWith('first.tavi', mapFile(node('First')));
  await withApp({ files }, async ({ page, vault, consoleErrors }) => {
    await editorReady(page);
    await openDialog(page);
    await pick(page, '[data-testid="io-import-file"]', { name: 'Leaf.xmind', mimeType: 'application/zip', buffer });
    await messageShown(page, 'Imported as Leaf.tavi');
    const doc = await until('Leaf.tavi on disk', () => existsSync(join(vault, 'Leaf.tavi')) && readJSON(join(vault, 'Leaf.tavi')));
    const stored = readdirSync(join(vault, 'assets'));
    assert.equal(stored.length, 1);
    assert.deepEqual(readFileSync(join(vault, 'assets', stored[0])), PNG);
    assert.equal(doc.root.data.image, `assets/${stored[0]}`);
    assert.deepEqual([doc.root.data.imageSize.width, doc.root.data.imageSize.height], [2, 2]);
    assert.equal(doc.root.data.note, 'Green because of chlorophyll');
    assert.deepEqual(doc.root.data.tag, ['botany']);
    assert.equal(doc.root.data.hyperlink, 'https://example.org/leaf');
    await page.locator('.smm-node image').first().waitFor({ timeout: 10000 });
    assert.deepEqual(consoleErrors, []);
  });
});

test('the JSON export equals the saved file; PNG and PDF exports are pictures and documents', async () => {
  const files = vaultWith('Plan.tavi', mapFile(node('Root', [node('Alpha'), node('Beta')])));
  await withApp({ files }, async ({ page, vault, shot }) => {
    await editorReady(page);
    // An edit makes the editor write its own form of the map first.
    await page.locator('.smm-node', { hasText: 'Beta' }).first().dblclick();
    await page.waitForSelector('.ql-editor');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('Gamma');
    await page.keyboard.press('Enter');
    await until('the edit saved', () => readFileSync(join(vault, 'Plan.tavi'), 'utf8').includes('Gamma'));
    await until('nothing left to save', async () => (await page.locator('[data-testid="toolbar-dirty"]').count()) === 0);
    await openDialog(page);
    const json = await download(page, '[data-testid="io-export-json"]');
    assert.equal(json.name, 'Plan.json');
    assert.equal(json.bytes.toString('utf8'), readFileSync(join(vault, 'Plan.tavi'), 'utf8'));
    await messageShown(page, 'Exported');

    const png = await download(page, '[data-testid="io-export-png"]');
    assert.equal(png.name, 'Plan.png');
    assert.deepEqual([...png.bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    assert.ok(png.bytes.length > 500, `png of ${png.bytes.length} bytes`);

    const pdf = await download(page, '[data-testid="io-export-pdf"]');
    assert.equal(pdf.name, 'Plan.pdf');
    assert.equal(pdf.bytes.subarray(0, 5).toString('latin1'), '%PDF-');
    assert.ok(pdf.bytes.length > 500, `pdf of ${pdf.bytes.length} bytes`);
    // A US-English browser prints on Letter, turned to the wide map, not on a page the
    // canvas's size.
    const { PDFDocument } = pageRequire('pdf-lib');
    const pages = (await PDFDocument.load(pdf.bytes)).getPages().map((p) => [p.getWidth(), p.getHeight()]);
    assert.deepEqual(pages, [[792, 612]]);
    assert.equal(await page.getByTestId('io-paper-letter').locator('input').isChecked(), true);
    // Choosing A4 in the dialog prints on A4, still turned to the wide map.
    await page.getByTestId('io-paper-a4').click();
    const a4 = await download(page, '[data-testid="io-export-pdf"]');
    const a4Pages = (await PDFDocument.load(a4.bytes)).getPages().map((p) => [p.getWidth(), p.getHeight()].map((v) => Math.round(v * 100) / 100));
    assert.deepEqual(a4Pages, [[841.89, 595.28]]);
    // Exports never touch the vault.
    assert.deepEqual(readdirSync(vault).filter((n) => !n.startsWith('.')).sort(), ['Plan.tavi']);
    await shot('io-exported');
  });
});

test('a share package carries a map and its picture into another vault', async () => {
  const picture = 'assets/0123456789abcdef.png';
  const files = vaultWith('Trip.tavi', mapFile(node('Trip', [node('Photo', [], { image: picture, imageSize: { width: 2, height: 2, custom: false } })])), {
    [picture]: PNG,
  });
  let pack;
  await withApp({ files }, async ({ page }) => {
    await editorReady(page);
    await openDialog(page);
    pack = await download(page, '[data-testid="io-export-pack"]');
    assert.equal(pack.name, 'Trip.tavipack');
    assert.equal(pack.bytes.subarray(0, 2).toString('latin1'), 'PK');
    await messageShown(page, 'Share package exported');
  });
  const other = vaultWith('Trip.tavi', mapFile(node('Another trip')));
  await withApp({ files: other }, async ({ page, vault }) => {
    await editorReady(page);
    await openDialog(page);
    await pick(page, '[data-testid="io-open-pack"]', pack.path);
    await messageShown(page, 'Imported Trip-1.tavi');
    const doc = await until('Trip-1.tavi', () => existsSync(join(vault, 'Trip-1.tavi')) && readJSON(join(vault, 'Trip-1.tavi')));
    assert.equal(doc.root.children[0].data.image, picture);
    assert.deepEqual(readFileSync(join(vault, picture)), PNG);
    await until('the imported map open', async () => (await page.textContent('[data-testid="toolbar-title"]'))?.includes('Trip-1'));
  });
});

test('the outline follows a change made by another program, and its entries still locate nodes', async () => {
  const files = vaultWith('o.tavi', mapFile(node('Root', [node('Alpha')])));
  await withApp({ files }, async ({ page, vault }) => {
    await editorReady(page);
    await page.click('[data-testid="toolbar-outline"]');
    const rows = () => page.$$eval('[data-testid="outline-text"]', (els) => els.map((e) => e.textContent.trim()));
    await until('the outline', async () => (await rows()).length === 2);
    writeFileSync(join(vault, 'o.tavi'), mapFile(node('Root', [node('Alpha'), node('Gamma from outside')])));
    await until('the outline shows the outside change', async () => (await rows()).includes('Gamma from outside'));
    await page.locator('[data-testid="outline-text"]', { hasText: 'Gamma from outside' }).click();
    await until('the node selected on the canvas', async () => (await page.locator('.smm-node.active', { hasText: 'Gamma from outside' }).count()) === 1);
  });
});

test('outline edits are canvas steps: saved, and undone from the canvas', async () => {
  const files = vaultWith('o.tavi', mapFile(node('Root', [node('Alpha'), node('Beta')])));
  await withApp({ files }, async ({ page, vault, shot }) => {
    await editorReady(page);
    await page.click('[data-testid="toolbar-outline"]');
    await page.waitForSelector('[data-testid="outline-panel"] [data-testid="outline-row"]');
    const rows = () => page.$$eval('[data-testid="outline-text"]', (els) => els.map((e) => e.textContent.trim()));
    assert.deepEqual(await rows(), ['Root', 'Alpha', 'Beta']);
    const beta = page.locator('[data-testid="outline-row"]', { hasText: 'Beta' });
    await beta.hover();
    await beta.locator('[data-testid="outline-add-child"]').click();
    const file = join(vault, 'o.tavi');
    await until('the new node saved', () => {
      const d = readJSON(file);
      return d.root.children[1].children.length === 1 && texts(d.root.children[1].children[0])[0] === 'New node';
    });
    await until('the outline shows it', async () => (await rows()).includes('New node'));
    // Undo on the canvas takes the step back, and the file follows.
    await page.locator('.smm-node p', { hasText: /^Alpha$/ }).first().click();
    await page.keyboard.press('Control+Z');
    await until('the undo saved', () => readJSON(file).root.children[1].children.length === 0);
    await until('the outline follows', async () => !(await rows()).includes('New node'));
    await shot('io-outline');
  });
});

test('a skin chosen in the style panel is applied to the map and stored as the default; node styles reach the file', async () => {
  const files = vaultWith('s.tavi', mapFile(node('Root', [node('Alpha')])));
  await withApp({ files }, async ({ page, vault, shot }) => {
    await editorReady(page);
    await page.click('[data-testid="toolbar-style"]');
    await page.click('[data-testid="style-skin"][data-skin="tavikSlate"]');
    await until('the default stored', () => {
      const p = join(vault, '.tavik', 'settings.json');
      return existsSync(p) && readJSON(p).theme.template === 'tavikSlate' && readJSON(p);
    });
    await until('the map saved with the skin', () => readJSON(join(vault, 's.tavi')).theme.template === 'tavikSlate');
    // The node controls act on the selected node through the canvas.
    await page.locator('.smm-node p', { hasText: /^Alpha$/ }).first().click();
    await page.click('[data-testid="style-line-dashed"]');
    await until('the dash pattern saved', () => readJSON(join(vault, 's.tavi')).root.children[0].data.lineDasharray === '6,4');
    await shot('io-style');
  });
});
