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
