// AI on the canvas as a person meets it in `tavik serve`, with the scripted model service:
// a whole map generated from a topic, and the node menu's quick actions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { node, mapFile, vaultWith, editorReady, fileWhere, walk, plain, mapTexts } from '../lib/maps.mjs';
import { withApp } from '../lib/harness.mjs';
import { startFakeModel, callBinding, useFakeModel } from '../lib/fake-model.mjs';


const chatBodies = (fake) => fake.requests.filter((r) => r.path === '/v1/chat/completions').map((r) => JSON.parse(r.body));

// Counts the WriteMapChecked and WriteMap calls the page makes.
function countWrites(page) {
  const writes = [];
  page.on('request', (r) => {
    if (/\/api\/call\/WriteMap(Checked)?$/.test(new URL(r.url()).pathname)) writes.push(r.postData());
  });
  return writes;
}

// Records every distinct count of nodes on the canvas, in order.
async function recordNodeCounts(page) {
  await page.evaluate(() => {
    const seen = [];
    window.__nodeCounts = seen;
    const host = document.querySelector('[data-testid="map-editor-canvas"]');
    const note = () => {
      const n = host.querySelectorAll('.smm-node').length;
      if (seen.at(-1) !== n) seen.push(n);
    };
    note();
    new MutationObserver(note).observe(host, { childList: true, subtree: true });
  });
}

async function openNodeMenu(page, text) {
  await page.locator('.smm-node', { hasText: text }).first().click({ button: 'right' });
  await page.getByTestId('node-menu').waitFor();
}

async function undo(page) {
  await page.locator('.smm-node').first().click();
  await page.keyboard.press('Control+z');
}

const GENERATED = [
  '```markdown\n',
  '# Cells\n',
  '## Parts\n',
  '### Core\n',
  '- 要点\n',
  '- 要点\n',
  '## Types <img src=x onerror="window.__pwned=1">\n',
  '- Plant <script>window.__pwned=2</script>\n',
  '- Animal\n',
  '```',
];

test('generating a map: nodes one by one, one write at the end, unique UIDs, only text, one undo', async () => {
  const fake = await startFakeModel();
  fake.state.reply = GENERATED;
  fake.state.pieceDelayMs = 120;
  const before = mapFile(node('Old root', [node('Old child')]));
  const files = vaultWith('g.tavi', before);
  try {
    await withApp({ files, keyring: true }, async ({ page, vault, consoleErrors, shot }) => {
      await editorReady(page);
      await useFakeModel(page, fake);
      const writes = countWrites(page);
      await recordNodeCounts(page);

      await page.getByTestId('toolbar-ai-generate').click();
      await page.getByTestId('ai-generate-topic').fill('Cells');
      await page.getByTestId('ai-generate-start').click();
      // The map has content: replacing it needs a yes.
      await page
        .getByTestId('ai-replace-text')
        .getByText('Generating replaces everything in this map. The previous version can be restored from version history. Continue?')
        .waitFor();
      await page.getByTestId('ai-replace-ok').click();
      await page.getByTestId('ai-generate-status').getByText('Generated 8 nodes').waitFor({ timeout: 20000 });
      await shot('ai-generated');

      // The request: the topic as the user message under the generation prompt.
      const [req] = chatBodies(fake);
      assert.equal(req.messages.length, 2);
      assert.equal(req.messages[0].role, 'system');
      assert.match(req.messages[0].content, /^你是一个思维导图助手。请把用户的主题整理成层级清晰的思维导图。/);
      assert.deepEqual(req.messages[1], { role: 'user', content: 'Cells' });

      // Revealed one at a time: after the old map was replaced, every count from the
      // lone root up to the whole tree was on the canvas.
      const counts = await page.evaluate(() => window.__nodeCounts);
      const from = counts.lastIndexOf(1);
      assert.ok(from > 0, `counts ${counts}`);
      assert.deepEqual(counts.slice(from), [1, 2, 3, 4, 5, 6, 7, 8], `counts ${counts}`);

      const doc = await fileWhere(join(vault, 'g.tavi'), (d) => walk(d.root).length === 8);
      assert.deepEqual(mapTexts(doc), ['Cells', 'Parts', 'Core', '要点', '要点', 'Types', 'Plant window.__pwned=2', 'Animal']);
      const uids = walk(doc.root).map((n) => n.data.uid);
      assert.ok(uids.every((u) => typeof u === 'string' && u.length > 0), `uids ${uids}`);
      assert.equal(new Set(uids).size, uids.length, `uids ${uids}`);
      // Only text: no element from the answer reached the canvas or the file.
      const raw = readFileSync(join(vault, 'g.tavi'), 'utf8');
      assert.doesNotMatch(raw, /<img|<script|onerror/i);
      assert.equal(await page.locator('[data-testid="map-editor-canvas"] img, [data-testid="map-editor-canvas"] script').count(), 0);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      // Saved once, when the whole map was there.
      await new Promise((r) => setTimeout(r, 1500));
      assert.equal(writes.length, 1, `writes: ${writes.length}`);
      assert.equal(walk(JSON.parse(JSON.parse(writes[0]).at(-1)).root).length, 8);

      // One undo brings the previous map back, and it is saved.
      await page.getByTestId('ai-generate-dialog').getByText('Close', { exact: true }).click();
      await undo(page);
      const restored = await fileWhere(join(vault, 'g.tavi'), (d) => d.root.data.text.includes('Old root'));
      assert.deepEqual(mapTexts(restored), ['Old root', 'Old child']);
      assert.deepEqual(consoleErrors, []);
    });
  } finally {
    await fake.stop();
  }
});

test('stopping a generation keeps the nodes shown so far, saved once, and one undo restores the map', async () => {
  const fake = await startFakeModel();
  fake.state.reply = ['# Plan\n', '## One\n', '## Two\n', '## Three\n', ...Array.from({ length: 20 }, (_, i) => `## Late ${i}\n`)];
  fake.state.pieceDelayMs = 300;
  const files = vaultWith('s.tavi', mapFile(node('Before', [node('Kept before')])));
  try {
    await withApp({ files, keyring: true }, async ({ page, vault, consoleErrors }) => {
      await editorReady(page);
      await useFakeModel(page, fake);
      const writes = countWrites(page);
      await page.getByTestId('toolbar-ai-generate').click();
      await page.getByTestId('ai-generate-topic').fill('Plan');
      await page.getByTestId('ai-generate-start').click();
      await page.getByTestId('ai-replace-ok').click();
      await page.locator('.smm-node', { hasText: 'Two' }).first().waitFor({ timeout: 15000 });
      await page.getByTestId('ai-generate-stop').click();
      const status = await page.getByTestId('ai-generate-status').getByText(/^Generation stopped; \d+ nodes kept$/).innerText();
      const kept = Number(/(\d+) nodes/.exec(status)[1]);
      assert.ok(kept >= 3 && kept < 24, status);
      const doc = await fileWhere(join(vault, 's.tavi'), (d) => d.root.data.text.includes('Plan'));
      assert.equal(walk(doc.root).length, kept);
      // Nothing arrives after the stop.
      await new Promise((r) => setTimeout(r, 1500));
      assert.equal(await page.locator('.smm-node').count(), kept);
      assert.equal(writes.length, 1);

      await page.getByTestId('ai-generate-dialog').getByText('Close', { exact: true }).click();
      await undo(page);
      const restored = await fileWhere(join(vault, 's.tavi'), (d) => d.root.data.text.includes('Before'));
      assert.deepEqual(mapTexts(restored), ['Before', 'Kept before']);
      assert.deepEqual(consoleErrors, []);
    });
  } finally {
    await fake.stop();
  }
});

test('generation without a configured model shows the setup error and opens AI settings', async () => {
  const files = vaultWith('e.tavi', mapFile(node('中心主题')));
  await withApp({ files, keyring: true }, async ({ page, vault }) => {
    await editorReady(page);
    await page.getByTestId('toolbar-ai-generate').click();
    await page.getByTestId('ai-generate-topic').fill('Anything');
    // An empty map is replaced without asking.
    await page.getByTestId('ai-generate-start').click();
    await page.getByTestId('ai-generate-error').getByText('AI is not fully configured. Finish the setup in AI settings first.').waitFor();
    assert.equal(await page.getByTestId('ai-generate-action').innerText(), 'Open AI settings');
    await page.getByTestId('ai-models-dialog').waitFor();
    assert.equal(await page.getByTestId('ai-replace-text').count(), 0);
    assert.equal(JSON.parse(readFileSync(join(vault, 'e.tavi'), 'utf8')).root.data.text, '中心主题');
  });
});

test('quick actions: expand, summarise and polish each change the map in one undo step', async () => {
  const fake = await startFakeModel();
  const files = vaultWith('q.tavi', mapFile(node('Biology', [node('Cells', [node('Nucleus'), node('Membrane')])])));
  try {
    await withApp({ files, keyring: true }, async ({ page, vault, consoleErrors }) => {
      await editorReady(page);
      await useFakeModel(page, fake);
      const file = join(vault, 'q.tavi');

      // Expand: the list lines become children of the node.
      fake.state.reply = ['Sure:\n- Ribosome\n', '* Mitochondrion\n- <img src=x onerror="window.__pwned=1">Golgi\nnot a branch'];
      await openNodeMenu(page, 'Cells');
      await page.getByTestId('node-menu-ai-expand').click();
      await page.getByText('Added 3 branches', { exact: true }).first().waitFor();
      let doc = await fileWhere(file, (d) => d.root.children[0].children.length === 5);
      // The model's markup stays words: escaped in the file, never an element.
      assert.deepEqual(doc.root.children[0].children.map((c) => plain(c.data.text)), [
        'Nucleus',
        'Membrane',
        'Ribosome',
        'Mitochondrion',
        '&lt;img src=x onerror="window.__pwned=1"&gt;Golgi',
      ]);
      assert.equal(await page.locator('[data-testid="map-editor-canvas"] img').count(), 0);
      const expandReq = chatBodies(fake).at(-1);
      assert.equal(expandReq.messages[1].content, '<node-data>\n节点：Cells\n上下文：所属路径：Biology；已有分支：Nucleus、Membrane\n</node-data>');
      await undo(page);
      doc = await fileWhere(file, (d) => d.root.children[0].children.length === 2);

      // Summarise: the first line, without its quotes, over the node's children.
      fake.state.reply = '「Parts of a cell」\nextra line';
      await openNodeMenu(page, 'Cells');
      await page.getByTestId('node-menu-ai-summarize').click();
      await page.getByText('Summary created: Parts of a cell', { exact: true }).first().waitFor();
      doc = await fileWhere(file, (d) => JSON.stringify(d.root.children[0].data.generalization ?? null).includes('Parts of a cell'));
      const [summary] = doc.root.children[0].data.generalization;
      assert.equal(plain(summary.text), 'Parts of a cell');
      assert.deepEqual(summary.range, [0, 1]);
      assert.equal(chatBodies(fake).at(-1).messages[1].content, '<node-data>\nCells\n  Nucleus\n  Membrane\n</node-data>');
      await undo(page);
      doc = await fileWhere(file, (d) => !(d.root.children[0].data.generalization ?? []).length);

      // A leaf has nothing to summarise; nothing is sent.
      const sent = chatBodies(fake).length;
      await openNodeMenu(page, 'Nucleus');
      await page.getByTestId('node-menu-ai-summarize').click();
      await page.getByText('This node has no children to summarize', { exact: true }).first().waitFor();
      assert.equal(chatBodies(fake).length, sent);

      // Polish: the node's text is replaced.
      fake.state.reply = '```\n"Cell parts & roles"\n```';
      await openNodeMenu(page, 'Cells');
      await page.getByTestId('node-menu-ai-polish').click();
      await page.getByText('Text polished', { exact: true }).first().waitFor();
      doc = await fileWhere(file, (d) => plain(d.root.children[0].data.text) === 'Cell parts &amp; roles');
      await undo(page);
      doc = await fileWhere(file, (d) => plain(d.root.children[0].data.text) === 'Cells');
      assert.equal(doc.root.children[0].children.length, 2);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.deepEqual(consoleErrors, []);
    });
  } finally {
    await fake.stop();
  }
});
