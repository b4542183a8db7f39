// Relationship lines and boundaries, in `tavik serve`: made from the node menu, kept in the
// map file in the canvas's own fields, drawn again after a reload, deleted with the
// delete key, and each change one undo step. Both languages.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { node, mapFile, vaultWith, editorReady, fileWhere } from '../lib/maps.mjs';
import { withApp } from '../lib/harness.mjs';

const LANGUAGES = [
  { locale: 'en-US', lineMenu: 'Add relationship line', boundaryMenu: 'Add boundary', removeBoundary: 'Remove boundary' },
  { locale: 'zh-CN', lineMenu: '添加关联线', boundaryMenu: '添加外框', removeBoundary: '删除外框' },
];

const LINES = '.smm-associative-line-container path';
const FRAMES = '.smm-outer-frame-container rect';

function dataOf(doc, text) {
  const stack = [doc.root];
  while (stack.length) {
    const n = stack.pop();
    if (String(n.data.text).includes(text)) return n.data;
    stack.push(...(n.children ?? []));
  }
  return null;
}

const targetsOf = (doc, text) => dataOf(doc, text)?.associativeLineTargets ?? [];
const frameOf = (doc, text) => dataOf(doc, text)?.outerFrame ?? null;

function nodeEl(page, text) {
  return page.locator('.smm-node', { hasText: text }).first();
}

async function activeCount(page, n) {
  await page.waitForFunction((n) => document.querySelectorAll('.smm-node.active').length === n, n, { timeout: 5000 });
}

// Clicks the boundary until the canvas shows it selected (drawn solid): a redraw that
// lands between the click and the key would drop the selection with the old drawing.
async function selectFrame(page) {
  for (let i = 0; i < 5; i++) {
    await page.locator(FRAMES).first().dispatchEvent('click');
    const shown = await page
      .waitForFunction((sel) => document.querySelector(sel)?.getAttribute('stroke-dasharray') === 'none', FRAMES, { timeout: 2000 })
      .then(() => true, () => false);
    if (shown) return;
  }
  assert.fail('the boundary never showed as selected');
}

// Clicks on an empty corner of the canvas: clears any selection and gives the keys to
// the canvas.
async function clickCanvas(page) {
  await page.locator('[data-testid="map-editor-canvas"]').click({ position: { x: 5, y: 5 } });
}

test('a relationship line and a boundary are stored, drawn after reload, deleted and undone', async (t) => {
  for (const lang of LANGUAGES) {
    await t.test(lang.locale, async () => {
      const files = vaultWith('r.tavi', mapFile(node('Root', [node('Alpha'), node('Beta'), node('Gamma')])), {
        '.tavik/settings.json': JSON.stringify({ version: 1, locale: lang.locale }),
      });
      await withApp({ files }, async ({ page, vault, shot }) => {
        const file = join(vault, 'r.tavi');
        await editorReady(page);

        // Relationship line Alpha -> Gamma: node menu, then a click on the target.
        await nodeEl(page, 'Alpha').click({ button: 'right' });
        await page.getByTestId('node-menu-relation-line').getByText(lang.lineMenu).click();
        await nodeEl(page, 'Gamma').click();
        let doc = await fileWhere(file, (d) => targetsOf(d, 'Alpha').length === 1);
        const gamma = dataOf(doc, 'Gamma').uid;
        assert.ok(gamma, 'the target keeps its id in the file');
        assert.deepEqual(targetsOf(doc, 'Alpha'), [gamma]);
        assert.equal(dataOf(doc, 'Alpha').associativeLinePoint.length, 1);
        assert.ok(await page.locator(LINES).count() > 0);

        // One undo takes the line away, redo brings it back.
        await clickCanvas(page);
        await page.keyboard.press('Control+Z');
        await fileWhere(file, (d) => targetsOf(d, 'Alpha').length === 0);
        await page.waitForFunction((sel) => document.querySelectorAll(sel).length === 0, LINES, { timeout: 5000 });
        await page.keyboard.press('Control+Y');
        await fileWhere(file, (d) => targetsOf(d, 'Alpha').length === 1);

        // Escape cancels a line being drawn: nothing is stored.
        await nodeEl(page, 'Beta').click({ button: 'right' });
        await page.getByTestId('node-menu-relation-line').click();
        await page.keyboard.press('Escape');
        await nodeEl(page, 'Gamma').click();
        await activeCount(page, 1);

        // Boundary around the two selected siblings Alpha and Beta (menu by keyboard keeps
        // the selection).
        await clickCanvas(page);
        await nodeEl(page, 'Alpha').click();
        await activeCount(page, 1);
        await nodeEl(page, 'Beta').click({ modifiers: ['Control'] });
        await activeCount(page, 2);
        await page.keyboard.press('Shift+F10');
        await page.getByTestId('node-menu-add-boundary').getByText(lang.boundaryMenu).click();
        doc = await fileWhere(file, (d) => !!frameOf(d, 'Alpha') && !!frameOf(d, 'Beta'));
        assert.equal(frameOf(doc, 'Alpha').groupId, frameOf(doc, 'Beta').groupId);
        assert.equal(frameOf(doc, 'Gamma'), null);
        assert.equal(targetsOf(doc, 'Beta').length, 0, 'the cancelled line was not stored');
        assert.equal(await page.locator(FRAMES).count(), 1);

        await clickCanvas(page);
        await page.keyboard.press('Control+Z');
        doc = await fileWhere(file, (d) => !frameOf(d, 'Alpha') && !frameOf(d, 'Beta'));
        assert.equal(targetsOf(doc, 'Alpha').length, 1, 'the undo took the boundary only');
        await page.keyboard.press('Control+Y');
        await fileWhere(file, (d) => !!frameOf(d, 'Alpha') && !!frameOf(d, 'Beta'));
        await shot(`relations-${lang.locale}`);

        // Both are drawn again from the file after a reload.
        await page.reload();
        await editorReady(page);
        // The skin step may draw the map again, which drops a boundary's selection.
        await page.waitForSelector('[data-skin-applied]', { timeout: 15000 });
        await page.locator(FRAMES).first().waitFor();
        assert.equal(await page.locator(FRAMES).count(), 1);
        assert.ok(await page.locator(LINES).count() > 0);

        // A selected boundary goes with the delete key, and comes back with undo.
        await selectFrame(page);
        await page.keyboard.press('Delete');
        doc = await fileWhere(file, (d) => !frameOf(d, 'Alpha') && !frameOf(d, 'Beta'));
        assert.ok(dataOf(doc, 'Alpha') && dataOf(doc, 'Beta'), 'the nodes stay');
        await page.waitForFunction((sel) => document.querySelectorAll(sel).length === 0, FRAMES, { timeout: 5000 });
        await clickCanvas(page);
        await page.keyboard.press('Control+Z');
        await fileWhere(file, (d) => !!frameOf(d, 'Alpha') && !!frameOf(d, 'Beta'));

        // So does a selected line (its wide invisible twin takes the click).
        await page.locator(LINES).nth(1).dispatchEvent('click');
        await page.keyboard.press('Delete');
        doc = await fileWhere(file, (d) => targetsOf(d, 'Alpha').length === 0);
        assert.ok(dataOf(doc, 'Gamma'), 'the target node stays');
        await clickCanvas(page);
        await page.keyboard.press('Control+Z');
        await fileWhere(file, (d) => targetsOf(d, 'Alpha').length === 1);

        // The node menu removes a boundary too.
        await nodeEl(page, 'Beta').click({ button: 'right' });
        await page.getByTestId('node-menu-remove-boundary').getByText(lang.removeBoundary).click();
        doc = await fileWhere(file, (d) => !frameOf(d, 'Beta'));
        assert.ok(frameOf(doc, 'Alpha'), 'the sibling keeps its own boundary');
      });
    });
  }
});

// Labels come from map files others made: editing one shows its text, never its markup.
test('the labels of a line and a boundary are edited as text, markup in them stays inert', async () => {
  const label = '<img src=x onerror="window.__labelRan=1">a & b';
  const root = node('Root', [
    node('Alpha', [], { uid: 'a', outerFrame: { groupId: 'g', text: label }, associativeLineTargets: ['c'], associativeLineText: { c: label } }),
    node('Gamma', [], { uid: 'c' }),
  ]);
  await withApp({ files: vaultWith('x.tavi', mapFile(root)) }, async ({ page }) => {
    await editorReady(page);
    await page.locator(FRAMES).first().waitFor();
    const cases = [
      ['relationship line', '.associative-line-text-edit-warp', async () => {
        const hit = page.locator(LINES).nth(1);
        await hit.dispatchEvent('click');
        await hit.dispatchEvent('dblclick');
      }],
      ['boundary', '.outer-frame-text-edit-warp', () => page.locator('.smm-outer-frame-container g').first().dispatchEvent('dblclick')],
    ];
    for (const [what, box, open] of cases) {
      await open();
      const edit = page.locator(box);
      await edit.waitFor();
      assert.equal(await edit.innerText(), label, what);
      assert.equal(await edit.locator('img').count(), 0, what);
      await clickCanvas(page);
    }
  });
});
