import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileWhere } from '../lib/maps.mjs';
import { withApp, mapJSON } from '../lib/harness.mjs';

const files = {
  'first.tavi': mapJSON('first', ['alpha', 'beta']),
  'notes/second.tavi': mapJSON('second', ['gamma']),
};

async function ready(page) {
  await page.waitForSelector('#startup-screen', { state: 'detached', timeout: 15000 });
}

async function reload(page) {
  await page.reload();
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1', null, { timeout: 30000 });
  await ready(page);
}

async function editNode(page, from, to) {
  await page.locator('.smm-node', { hasText: from }).first().dblclick();
  await page.waitForSelector('.ql-editor', { timeout: 5000 });
  await page.keyboard.press('Control+A');
  await page.keyboard.type(to);
  await page.keyboard.press('Enter');
}

function workspaceFile(vault) {
  return JSON.parse(readFileSync(join(vault, '.tavik', 'workspace.json'), 'utf8'));
}

test('a map chosen in the tree opens in a tab, and the tabs come back after a reload', async () => {
  await withApp({ files }, async ({ page, vault, consoleErrors }) => {
    await ready(page);
    assert.equal(await page.locator('[data-testid="tab"]').count(), 0);
    await page.getByTestId('start-screen').waitFor();

    await page.locator('[data-testid="tree-node"][data-path="first.tavi"]').click();
    await page.locator('[data-testid="tab"][data-path="first.tavi"]').waitFor();
    await page.getByTestId('map-canvas').getByText('alpha').waitFor();
    assert.equal(await page.getByTestId('toolbar-title').innerText(), 'first');
    assert.equal(await page.getByTestId('start-screen').count(), 0);

    // A second map: its own tab, after the first, and active.
    await page.locator('[data-testid="tree-node"]', { hasText: 'notes' }).click();
    await page.locator('[data-testid="tree-node"][data-path="notes/second.tavi"]').click();
    await page.getByTestId('map-canvas').getByText('gamma').waitFor();
    const paths = await page.locator('[data-testid="tab"]').evaluateAll((els) => els.map((e) => e.dataset.path));
    assert.deepEqual(paths, ['first.tavi', 'notes/second.tavi']);
    assert.equal(await page.locator('[data-testid="tab"].is-active').getAttribute('data-path'), 'notes/second.tavi');

    // The workspace record on disk follows the tabs.
    const record = workspaceFile(vault);
    assert.deepEqual(record.tabs, ['first.tavi', 'notes/second.tavi']);
    assert.equal(record.active, 'notes/second.tavi');

    await reload(page);
    await page.getByTestId('map-canvas').getByText('gamma').waitFor();
    const again = await page.locator('[data-testid="tab"]').evaluateAll((els) => els.map((e) => e.dataset.path));
    assert.deepEqual(again, ['first.tavi', 'notes/second.tavi']);

    // Closing the active tab activates the one now at its place (here the last one).
    await page.locator('[data-testid="tab"][data-path="notes/second.tavi"] [data-testid="tab-close"]').click();
    await page.getByTestId('map-canvas').getByText('alpha').waitFor();
    assert.equal(await page.locator('[data-testid="tab"].is-active').getAttribute('data-path'), 'first.tavi');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="tab"]').length === 1);
    assert.deepEqual(workspaceFile(vault).tabs, ['first.tavi']);
    assert.deepEqual(consoleErrors, []);
  });
});

test('a map changed by another program reloads in place', async () => {
  await withApp({ files }, async ({ page, vault }) => {
    await ready(page);
    await page.locator('[data-testid="tree-node"][data-path="first.tavi"]').click();
    await page.getByTestId('map-canvas').getByText('alpha').waitFor();
    writeFileSync(join(vault, 'first.tavi'), mapJSON('first', ['alpha', 'delta']));
    await page.getByTestId('map-canvas').getByText('delta').waitFor({ timeout: 10000 });
    await page.getByText('File changed externally and was reloaded').waitFor();
    // Still the same tab, no second one.
    assert.equal(await page.locator('[data-testid="tab"]').count(), 1);
  });
});

test('an edit is saved without reloading itself; a conflicting change on disk asks, and keeping wins', async () => {
  const open = { ...files, '.tavik/workspace.json': JSON.stringify({ tabs: ['first.tavi'], active: 'first.tavi', views: {} }) };
  await withApp({ files: open }, async ({ page, vault }) => {
    await ready(page);
    await page.waitForSelector('.smm-node', { timeout: 20000 });
    const file = join(vault, 'first.tavi');

    await editNode(page, 'alpha', 'mine');
    await fileWhere(file, (d) => d.root.children[0].data.text.includes('mine'));
    await page.waitForFunction(() => /^Saved \S/.test(document.querySelector('[data-testid="save-status"]').textContent));
    // The watcher's notice of that save comes 300 ms later and must change nothing.
    await page.waitForTimeout(1200);
    assert.equal(await page.getByText('File changed externally and was reloaded').count(), 0);
    assert.equal(await page.getByTestId('conflict-keep').count(), 0);

    // Another program writes while an edit is waiting for its save.
    await editNode(page, 'beta', 'local');
    writeFileSync(file, mapJSON('first', ['theirs', 'beta']));
    await page.getByTestId('conflict-keep').click({ timeout: 10000 });
    const kept = await fileWhere(file, (d) => d.root.children.some((c) => c.data.text.includes('local')));
    assert.ok(kept.root.children[0].data.text.includes('mine'));
    await page.getByTestId('toolbar-dirty').waitFor({ state: 'detached' });
  });
});

test('Ctrl+Z on the canvas undoes exactly one step through the editor', async () => {
  const open = { ...files, '.tavik/workspace.json': JSON.stringify({ tabs: ['first.tavi'], active: 'first.tavi', views: {} }) };
  await withApp({ files: open }, async ({ page, vault }) => {
    await ready(page);
    await page.waitForSelector('.smm-node', { timeout: 20000 });
    const file = join(vault, 'first.tavi');
    await editNode(page, 'alpha', 'one');
    await editNode(page, 'beta', 'two');
    await fileWhere(file, (d) => d.root.children[1].data.text.includes('two'));
    await page.locator('.smm-node', { hasText: 'first' }).first().click();
    await page.keyboard.press('Control+Z');
    const doc = await fileWhere(file, (d) => !d.root.children[1].data.text.includes('two'));
    assert.ok(doc.root.children[0].data.text.includes('one'), JSON.stringify(doc.root.children));
  });
});

test('a map that is not JSON is not opened for editing and offers a retry', async () => {
  await withApp({ files: { 'broken.tavi': '{ not json' } }, async ({ page }) => {
    await ready(page);
    await page.locator('[data-testid="tree-node"][data-path="broken.tavi"]').click();
    const failed = page.getByTestId('map-failed');
    await failed.waitFor();
    assert.match(await failed.innerText(), /Unable to open this map/);
    await page.getByTestId('map-retry').click();
    await failed.waitFor();
    assert.equal(await page.getByTestId('map-canvas').count(), 0);
  });
});

test('switching the language changes the texts at once and survives a reload', async () => {
  await withApp({ files }, async ({ page, vault, shot }) => {
    await ready(page);
    await page.locator('[data-testid="tree-node"][data-path="first.tavi"]').click();
    await page.getByTestId('map-canvas').getByText('alpha').waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en-US');
    assert.equal(await page.getByTestId('save-status').innerText(), 'Saved');
    await shot('main');

    await page.getByTestId('sidebar-language').click();
    await page.getByText('简体中文', { exact: true }).click();
    await page.getByText('界面语言已更新').waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-CN');
    assert.equal(await page.getByTestId('save-status').innerText(), '已保存');
    assert.match(await page.getByTestId('sidebar-preferences').innerText(), /偏好设置/);
    const stored = JSON.parse(readFileSync(join(vault, '.tavik', 'settings.json'), 'utf8'));
    assert.equal(stored.locale, 'zh-CN');

    // The browser still prefers English: the stored choice wins after a reload.
    await reload(page);
    await page.getByTestId('map-canvas').getByText('alpha').waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-CN');
    assert.match(await page.getByTestId('sidebar-preferences').innerText(), /偏好设置/);
    await shot('main-zh');

    // The start screen in Chinese too.
    await page.locator('[data-testid="tab"] [data-testid="tab-close"]').click();
    await page.getByTestId('start-tagline').waitFor();
    assert.equal(await page.getByTestId('start-tagline').innerText(), '用思维导图整理课程、笔记和复习提纲');
  });
});

test('under tavik serve the account entry opens the cloud account dialog', async () => {
  await withApp({ files }, async ({ page }) => {
    await ready(page);
    const caps = await page.evaluate(() => window.__tavikState.capabilities);
    // tavik serve is no desktop window: the account entry stands where cloud backup would.
    assert.equal(caps.desktopWindow, false);
    assert.equal(await page.getByTestId('sidebar-cloud-backup').count(), 0);
    await page.getByTestId('sidebar-account').click();
    await page.getByTestId('cloud-dialog').getByTestId('cloud-signin').waitFor();
    assert.equal(await page.getByTestId('not-available').count(), 0);
  });
});

test('the sidebar slides over the canvas in a narrow window and Escape closes it', async () => {
  await withApp({ files }, async ({ page }) => {
    await ready(page);
    await page.setViewportSize({ width: 800, height: 700 });
    const shell = page.getByTestId('shell');
    await page.waitForFunction(() => document.querySelector('[data-testid="shell"]').classList.contains('tier-sm'));
    assert.equal(await page.getByTestId('sidebar-scrim').count(), 0);
    await page.getByTestId('toolbar-menu').click();
    await page.getByTestId('sidebar-scrim').waitFor();
    assert.match(await shell.getAttribute('class'), /sidebar-open/);
    await page.keyboard.press('Escape');
    await page.getByTestId('sidebar-scrim').waitFor({ state: 'detached' });

    // A phone-sized window gets the handheld bars instead of toolbar and tabs.
    await page.setViewportSize({ width: 420, height: 800 });
    await page.getByTestId('handheld-top').waitFor();
    await page.getByTestId('handheld-bottom').waitFor();
    assert.equal(await page.getByTestId('toolbar').count(), 0);
  });
});
