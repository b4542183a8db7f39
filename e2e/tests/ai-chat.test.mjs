// The chat panel as a person meets it in `tavik serve`, with the scripted model service:
// a question about the open map, what the assistant read, its suggested changes applied
// as one undo step, and answers that try to load remote images.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { node, mapFile, vaultWith, editorReady, fileWhere, mapTexts } from '../lib/maps.mjs';
import { withApp } from '../lib/harness.mjs';
import { startFakeModel, callBinding, useFakeModel } from '../lib/fake-model.mjs';



const toolCall = (id, name, args) => ({ id, type: 'function', function: { name, arguments: JSON.stringify(args) } });

const LANGS = [
  {
    locale: 'en-US',
    reading: 'Reading a map',
    proposing: 'Proposing changes',
    apply: 'Apply 2 selected',
    applied: 'Applied 2 changes to the map',
    rename: 'm.tavi: Rename “Animls” to “Animals”',
    conflict: 'The target nodes changed, so no changes from this batch were applied',
    config: 'AI is not fully configured. Finish the setup in AI settings first.',
    openSettings: 'Open AI settings',
    rejected: '2 suggested changes could not be used',
  },
  {
    locale: 'zh-CN',
    reading: '读取导图',
    proposing: '提出修改建议',
    apply: '应用选中的 2 项',
    applied: '已对导图应用 2 处修改',
    rename: 'm.tavi：将“Animls”改为“Animals”',
    conflict: '目标节点已变化，本批修改均未应用',
    config: 'AI 尚未配置完成，请先在 AI 设置中完成设置。',
    openSettings: '打开 AI 设置',
    rejected: '有 2 条修改建议无法使用',
  },
];

const MAP = () => mapFile(node('Biology', [node('Cells', [], { uid: 'c1' }), node('Plants', [node('Leaf', [], { uid: 'l1' })], { uid: 'p1' }), node('Animls', [], { uid: 'a1' })], { uid: 'r' }));

for (const lang of LANGS) {
  test(`asking about the open map, then applying two of three suggestions as one undo step (${lang.locale})`, async () => {
    const fake = await startFakeModel();
    fake.state.rounds = [
      { tool_calls: [toolCall('call-1', 'read_map', { path: 'm.tavi' })] },
      {
        tool_calls: [
          toolCall('call-2', 'propose_changes', {
            summary: 'Three tidy-ups for the map',
            path: 'm.tavi',
            operations: [
              { op: 'rename', uid: 'a1', text: 'Animals' },
              { op: 'add', parent: 'p1', text: 'Roots' },
              { op: 'rename', uid: 'c1', text: 'Cell biology' },
            ],
          }),
        ],
      },
    ];
    const files = vaultWith('m.tavi', MAP(), { '.tavik/settings.json': JSON.stringify({ version: 1, locale: lang.locale }) });
    try {
      await withApp({ files, keyring: true }, async ({ page, vault, consoleErrors, shot }) => {
        // Wide enough for the chat to sit beside the canvas.
        await page.setViewportSize({ width: 1700, height: 950 });
        await editorReady(page);
        await useFakeModel(page, fake);
        await page.getByTestId('toolbar-chat').click();
        await page.getByTestId('chat-input').fill('Tidy up the spelling of this map');
        await page.getByTestId('chat-send').click();

        const answer = page.getByTestId('chat-answer').last();
        await answer.getByText('Three tidy-ups for the map').waitFor({ timeout: 20000 });
        // What it did, in order, each finished.
        const acts = page.getByTestId('chat-activity');
        await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="chat-activity"]')].every((e) => e.dataset.status === 'done'));
        const lines = await acts.allInnerTexts();
        assert.equal(lines.length, 4, lines.join('\n'));
        assert.match(lines[1], new RegExp(lang.reading));
        assert.match(lines[3], new RegExp(lang.proposing));
        // The nodes it read, as links.
        const sources = await page.getByTestId('chat-source').allInnerTexts();
        for (const want of ['Cells', 'Leaf', 'Animls']) assert.ok(sources.some((s) => s.includes(want)), `sources ${sources}`);

        const suggestions = page.getByTestId('chat-suggestion');
        assert.equal(await suggestions.count(), 3);
        assert.equal((await suggestions.nth(0).innerText()).replace(/\s+/g, ' ').trim(), `1.1 ${lang.rename}`);
        await shot(`chat-suggestions-${lang.locale}`);
        await suggestions.nth(0).locator('input').check();
        await suggestions.nth(1).locator('input').check();
        // The picked ones are marked on the canvas by answer and number.
        await page.waitForFunction(() => document.querySelectorAll('[data-testid="chat-preview"]').length === 2);
        assert.deepEqual((await page.getByTestId('chat-preview').allInnerTexts()).sort(), ['1.1', '1.2']);
        await page.getByTestId('chat-apply').getByText(lang.apply).click();
        await page.getByText(lang.applied).waitFor();
        const applied = await fileWhere(join(vault, 'm.tavi'), (d) => mapTexts(d).includes('Roots'));
        assert.deepEqual(mapTexts(applied), ['Biology', 'Cells', 'Plants', 'Leaf', 'Roots', 'Animals']);
        // Used up: the applied ones cannot be picked again; the third still can.
        assert.equal(await suggestions.nth(0).locator('input').isDisabled(), true);
        assert.equal(await suggestions.nth(2).locator('input').isDisabled(), false);
        await page.waitForFunction(() => document.querySelectorAll('[data-testid="chat-preview"]').length === 0);

        // One undo takes both changes back.
        await page.locator('.smm-node', { hasText: 'Biology' }).first().click();
        await page.keyboard.press('Control+z');
        const undone = await fileWhere(join(vault, 'm.tavi'), (d) => !mapTexts(d).includes('Roots'));
        assert.deepEqual(mapTexts(undone), ['Biology', 'Cells', 'Plants', 'Leaf', 'Animls']);

        // The third suggestion's node is renamed meanwhile: applying it changes nothing.
        await page.locator('.smm-node', { hasText: 'Cells' }).first().dblclick();
        await page.keyboard.press('Control+a');
        await page.keyboard.type('Cellular');
        await page.locator('.smm-node', { hasText: 'Biology' }).first().click();
        await fileWhere(join(vault, 'm.tavi'), (d) => mapTexts(d).includes('Cellular'));
        await suggestions.nth(2).locator('input').check();
        await page.getByTestId('chat-apply').click();
        await page.getByText(lang.conflict).waitFor();
        assert.deepEqual(mapTexts(await fileWhere(join(vault, 'm.tavi'), () => true)), ['Biology', 'Cellular', 'Plants', 'Leaf', 'Animls']);
        assert.deepEqual(consoleErrors, []);
      });
    } finally {
      await fake.stop();
    }
  });
}

test('an answer with remote images loads nothing and shows them as links; the chat is kept', async () => {
  const fake = await startFakeModel();
  fake.state.rounds = [
    { content: 'Here <img src="https://img.example.test/raw.png?leak=1"> and ![chart](https://img.example.test/chart.png) and <b onclick="window.__pwned=1">bold</b>' },
  ];
  const files = vaultWith('m.tavi', MAP());
  try {
    await withApp({ files, keyring: true }, async ({ page, vault, consoleErrors }) => {
      await editorReady(page);
      await useFakeModel(page, fake);
      const outside = [];
      page.on('request', (r) => {
        if (new URL(r.url()).hostname !== new URL(page.url()).hostname) outside.push(r.url());
      });
      await page.getByTestId('toolbar-chat').click();
      await page.getByTestId('chat-scope-vault').check();
      await page.getByTestId('chat-input').fill('Show me a chart');
      await page.getByTestId('chat-send').click();
      const answer = page.getByTestId('chat-answer').last();
      await answer.getByText('[chart]').waitFor({ timeout: 20000 });
      assert.equal(await page.locator('[data-testid="chat-panel"] img').count(), 0);
      assert.equal(await answer.locator('[onclick],[src],[href]').count(), 0);
      await answer.getByText(/bold/).click();
      await new Promise((r) => setTimeout(r, 500));
      assert.deepEqual(outside, []);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);

      // The conversation is saved for the vault and comes back after a reload.
      const saved = await fileWhere(join(vault, '.tavik', 'chat.json'), (d) => d[0]?.messages?.length === 2 && !d[0].messages[1].pending);
      assert.equal(saved[0].title, 'Show me a chart');
      assert.equal(saved[0].messages[0].scope, 'vault');
      await page.reload();
      await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
      await page.getByTestId('toolbar-chat').click();
      await page.getByTestId('chat-answer').getByText('[chart]').waitFor();
      assert.deepEqual(consoleErrors, []);
    });
  } finally {
    await fake.stop();
  }
});

for (const lang of LANGS) {
  test(`asking about selected nodes: the operation block of the streamed answer is checked against them (${lang.locale})`, async () => {
    const fake = await startFakeModel();
    fake.state.reply = [
      'Sure, here is a better name.\n',
      '```\n<tavik:ops>\n[{"op":"rename","path":"m.tavi","uid":"l1","text":"Leaves"},\n',
      ' {"op":"delete","path":"m.tavi","uid":"c1"}, oops]\n</tavik:ops>\n```\n',
    ];
    const files = vaultWith('m.tavi', MAP(), { '.tavik/settings.json': JSON.stringify({ version: 1, locale: lang.locale }) });
    try {
      await withApp({ files, keyring: true }, async ({ page, vault, consoleErrors }) => {
        await page.setViewportSize({ width: 1700, height: 950 });
        await editorReady(page);
        await useFakeModel(page, fake);
        await page.getByTestId('toolbar-chat').click();
        await page.locator('.smm-node', { hasText: 'Plants' }).first().click();
        await page.getByTestId('chat-selection').getByText('Plants').waitFor();
        await page.getByTestId('chat-input').fill('Name the leaf better');
        await page.getByTestId('chat-send').click();
        await page.getByTestId('chat-rejected').getByText(lang.rejected).waitFor({ timeout: 20000 });

        // The selected subtree went out with its UIDs, inside the context envelope.
        const [req] = fake.requests.filter((r) => r.path === '/v1/chat/completions').map((r) => JSON.parse(r.body));
        const question = req.messages.at(-1).content;
        assert.match(question, /<selected-context>/);
        assert.match(question, /\[uid=l1\] Leaf/);
        assert.match(question, /<user-request>\nName the leaf better\n<\/user-request>/);
        // Only the rename of a node the model was shown survives; the block is not shown.
        const answer = page.getByTestId('chat-answer').last();
        assert.equal((await answer.innerText()).trim(), 'Sure, here is a better name.');
        assert.equal(await page.getByTestId('chat-suggestion').count(), 1);
        await page.getByTestId('chat-suggestion').locator('input').check();
        await page.getByTestId('chat-apply').click();
        const doc = await fileWhere(join(vault, 'm.tavi'), (d) => mapTexts(d).includes('Leaves'));
        assert.deepEqual(mapTexts(doc), ['Biology', 'Cells', 'Plants', 'Leaves', 'Animls']);
        assert.deepEqual(consoleErrors, []);
      });
    } finally {
      await fake.stop();
    }
  });

  test(`without a configured model the chat says so and offers the settings (${lang.locale})`, async () => {
    const files = vaultWith('m.tavi', MAP(), { '.tavik/settings.json': JSON.stringify({ version: 1, locale: lang.locale }) });
    await withApp({ files, keyring: true }, async ({ page }) => {
      await editorReady(page);
      await page.getByTestId('toolbar-chat').click();
      await page.getByTestId('chat-input').fill('Hello?');
      await page.getByTestId('chat-send').click();
      await page.getByTestId('chat-error').getByText(lang.config).waitFor({ timeout: 20000 });
      await page.getByTestId('chat-error-action').getByText(lang.openSettings).click();
      await page.getByTestId('ai-models-dialog').waitFor();
    });
  });
}

test('in the whole vault, a source found in another map opens that map at its node', async () => {
  const fake = await startFakeModel();
  fake.state.rounds = [{ tool_calls: [toolCall('call-1', 'search_nodes', { query: 'Far' })] }, { content: 'It is in the other map.' }];
  const other = mapFile(node('Elsewhere', [node('Near', [], { uid: 'n1' }), node('Far node', [], { uid: 'f1' })], { uid: 'r2' }));
  const files = vaultWith('m.tavi', MAP(), { 'other.tavi': other });
  try {
    await withApp({ files, keyring: true }, async ({ page, consoleErrors }) => {
      await page.setViewportSize({ width: 1700, height: 950 });
      await editorReady(page);
      await useFakeModel(page, fake);
      await page.getByTestId('toolbar-chat').click();
      await page.getByTestId('chat-scope-vault').check();
      await page.getByTestId('chat-input').fill('Where is the far node?');
      await page.getByTestId('chat-send').click();
      await page.getByTestId('chat-answer').getByText('It is in the other map.').waitFor({ timeout: 20000 });
      const activities = await page.getByTestId('chat-activity').allInnerTexts();
      assert.match(activities.join('\n'), /Searching nodes · for “Far” · 1 result · done/);
      await page.getByTestId('chat-source').filter({ hasText: 'Far node' }).click();
      await page.waitForFunction(() => [...document.querySelectorAll('.smm-node.active')].some((n) => n.textContent.includes('Far node')), null, { timeout: 10000 });
      assert.deepEqual(consoleErrors, []);
    });
  } finally {
    await fake.stop();
  }
});
