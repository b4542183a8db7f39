import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { withApp, mapJSON } from '../lib/harness.mjs';
import { startFakeModel } from '../lib/fake-model.mjs';

// Every file below `dir` that contains `needle`.
function filesContaining(dir, needle) {
  const hits = [];
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    const st = statSync(p);
    if (st.isDirectory()) hits.push(...filesContaining(p, needle));
    else if (readFileSync(p).includes(needle)) hits.push(p);
  }
  return hits;
}

const rows = (page) => page.getByTestId('ai-endpoint-row');
const toast = (page, text) => page.getByText(text, { exact: true }).first().waitFor();

test('AI models: an endpoint from a preset, its models, the model in use, a cleared key, and the vault connection test', async () => {
  const fake = await startFakeModel();
  const secret = 'sk-e2e-4b1d7';
  try {
    await withApp({ files: { 'first.tavi': mapJSON('first') }, keyring: true }, async ({ page, vault, server, consoleErrors, shot }) => {
      await page.waitForSelector('#startup-screen', { state: 'detached', timeout: 15000 });
      await page.getByTestId('sidebar-ai-settings').click();
      const dialog = page.getByTestId('ai-models-dialog');
      await dialog.waitFor();
      await rows(page).first().waitFor();
      assert.equal(await rows(page).count(), 1); // the default service

      // A preset fills name and address; both stay editable.
      await page.getByTestId('ai-add-preset').click();
      await page.getByText('Ollama (this computer)', { exact: true }).click();
      const row = rows(page).nth(1);
      assert.equal(await row.getByTestId('ai-ep-name').locator('input').inputValue(), 'Ollama (this computer)');
      assert.equal(await row.getByTestId('ai-ep-url').locator('input').inputValue(), 'http://127.0.0.1:11434/v1');
      assert.equal(await row.getByTestId('ai-ep-fetch').isDisabled(), true); // not saved yet
      await row.getByTestId('ai-ep-url').locator('input').fill(fake.base + '/');
      await row.getByTestId('ai-ep-key').locator('input').fill(secret);
      await row.getByTestId('ai-ep-save').click();
      await toast(page, 'Saved');

      // Saved: the address in its normal form, the key only as "configured".
      const saved = rows(page).nth(1);
      await saved.getByTestId('ai-ep-clear').waitFor();
      assert.equal(await saved.getByTestId('ai-ep-url').locator('input').inputValue(), fake.base);
      assert.equal(await saved.getByTestId('ai-ep-key').locator('input').inputValue(), '');
      assert.equal(
        await saved.getByTestId('ai-ep-key').locator('input').getAttribute('placeholder'),
        'Configured; leave blank to keep',
      );

      await saved.getByTestId('ai-ep-fetch').click();
      await toast(page, 'Fetched 2 models');
      assert.equal(await saved.getByTestId('ai-ep-models').locator('textarea').inputValue(), 'm-alpha\nm-beta');
      const listed = fake.requests.filter((r) => r.path === '/v1/models');
      assert.equal(listed.at(-1).authorization, `Bearer ${secret}`);
      await saved.getByTestId('ai-ep-save').click();
      await toast(page, 'Saved');

      // The model in use.
      await page.getByTestId('ai-model-in-use').click();
      await page.getByText('Ollama (this computer) · m-beta', { exact: true }).click();
      const endpointsFile = JSON.parse(readFileSync(join(server.home, 'config', 'tavik', 'ai-endpoints.json'), 'utf8'));
      const ours = endpointsFile.endpoints.find((e) => e.baseURL === fake.base);
      assert.deepEqual(ours.models, ['m-alpha', 'm-beta']);
      await page.waitForFunction(
        (id) => fetch('/api/call/GetAIModels', { method: 'POST', body: '[]', headers: { 'Content-Type': 'application/json' } })
          .then((r) => r.json())
          .then((j) => j.result.selected.endpointId === id && j.result.selected.model === 'm-beta'),
        ours.id,
        { timeout: 5000 },
      );
      await shot('ai-settings-endpoint');

      // Clearing the key acts on the saved address even with an unsaved edit in the row.
      await rows(page).nth(1).getByTestId('ai-ep-url').locator('input').fill('https://elsewhere.example.com/v1');
      await rows(page).nth(1).getByTestId('ai-ep-clear').click();
      await toast(page, 'Key removed');
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="ai-ep-clear"]').length === 0);
      assert.equal(await rows(page).nth(1).getByTestId('ai-ep-url').locator('input').inputValue(), fake.base);
      await rows(page).nth(1).getByTestId('ai-ep-fetch').click();
      await toast(page, 'Fetched 2 models');
      assert.equal(fake.requests.filter((r) => r.path === '/v1/models').at(-1).authorization, null);

      // The vault's own settings and the connection test.
      await page.getByTestId('ai-vault-url').locator('input').fill(fake.base);
      await page.getByTestId('ai-vault-model').locator('input').fill('m-alpha');
      await page.getByTestId('ai-vault-save').click();
      await toast(page, 'Saved');
      await page.getByTestId('ai-vault-test').click();
      await page.getByTestId('ai-vault-test-result').getByText('The service answered').waitFor();
      const chat = fake.requests.filter((r) => r.path === '/v1/chat/completions').at(-1);
      assert.equal(JSON.parse(chat.body).model, 'm-alpha');
      fake.state.status = 401;
      await page.getByTestId('ai-vault-test').click();
      await page.getByTestId('ai-vault-test-result').getByText(/^Connection failed: /).waitFor();
      await shot('ai-settings-test');

      // The key was never written to a file.
      assert.deepEqual(filesContaining(server.home, secret), []);
      assert.deepEqual(filesContaining(vault, secret), []);
      assert.ok(!server.log.join('').includes(secret));
      assert.deepEqual(consoleErrors, []);
    });
  } finally {
    await fake.stop();
  }
});

test('map settings: the vault section saves layout and shortcuts and keeps the stored language', async () => {
  const files = {
    'first.tavi': mapJSON('first'),
    '.tavik/settings.json': JSON.stringify({ version: 1, locale: 'en-US', panelWidth: 420, layout: 'logicalStructure' }),
  };
  await withApp({ files }, async ({ page, vault, consoleErrors }) => {
    await page.waitForSelector('#startup-screen', { state: 'detached', timeout: 15000 });
    await page.getByTestId('sidebar-preferences').click();
    await page.getByTestId('map-settings-layout').waitFor();
    await page.getByTestId('map-settings-layout').click();
    await page.getByText('Mind map', { exact: true }).click();
    // Two spellings of one key are refused and nothing is written.
    await page.getByTestId('map-settings-insert-child').locator('input').fill('ctrl + k');
    await page.getByTestId('map-settings-insert-sibling').locator('input').fill('Control+K');
    await page.getByTestId('map-settings-save').click();
    await page.getByText('Shortcut conflict: insertChild and insertSibling', { exact: true }).waitFor();
    assert.equal(JSON.parse(readFileSync(join(vault, '.tavik', 'settings.json'), 'utf8')).layout, 'logicalStructure');

    await page.getByTestId('map-settings-insert-sibling').locator('input').fill('Enter');
    await page.getByTestId('map-settings-save').click();
    await page.getByTestId('map-settings-save').waitFor({ state: 'detached' });
    const saved = JSON.parse(readFileSync(join(vault, '.tavik', 'settings.json'), 'utf8'));
    assert.equal(saved.layout, 'mindMap');
    assert.equal(saved.shortcuts.insertChild, 'Ctrl+K');
    assert.equal(saved.locale, 'en-US');
    assert.equal(saved.panelWidth, 420);
    assert.deepEqual(consoleErrors, []);
  });
});
