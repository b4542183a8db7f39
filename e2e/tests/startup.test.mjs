import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withApp, mapJSON, makeVault } from '../lib/harness.mjs';

test('the start-up screen goes away and the page reports the open vault', async () => {
  await withApp({ files: { 'first.tavi': mapJSON('first') } }, async ({ page, vault, shot }) => {
    await page.waitForSelector('#startup-screen', { state: 'detached', timeout: 15000 });
    const state = await page.evaluate(() => window.__tavikState);
    assert.equal(state.vaultRoot, vault);
    assert.deepEqual(state.tree.children.map((c) => c.name), ['first.tavi']);
    await shot('startup');
  });
});

test('`--port 0` serves on a free port of its choosing', async () => {
  const vault = makeVault({ 'first.tavi': mapJSON('first') });
  await withApp({ vault, serveArgs: ['--vault', vault, '--port', '0'] }, async ({ page, server }) => {
    await page.waitForSelector('#startup-screen', { state: 'detached', timeout: 15000 });
    const port = Number(new URL(server.url).port);
    assert.ok(port > 0, server.url);
  });
});

test('an invite link opened in the browser shows the meeting screen with its room', async () => {
  await withApp({ files: { 'first.tavi': mapJSON('first') } }, async ({ page, server }) => {
    await page.waitForSelector('#startup-screen', { state: 'detached', timeout: 15000 });
    const origin = new URL(server.url).origin;
    await page.goto(`${origin}/meet/123456789`);
    await page.waitForSelector('[data-testid="meeting-screen"]', { timeout: 15000 });
    const input = page.locator('[data-testid="meeting-join-input"] input');
    assert.equal(await input.inputValue(), '123456789');
    // The fragment is dropped once read, so a reload does not ask again.
    assert.equal(new URL(page.url()).hash, '');
  });
});
