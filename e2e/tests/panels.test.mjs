import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { withApp, mapJSON, makeVault } from '../lib/harness.mjs';

async function ready(page) {
  await page.waitForSelector('#startup-screen', { state: 'detached', timeout: 15000 });
}

const node = (page, path) => page.locator(`[data-testid="tree-node"][data-path="${path}"]`);
const tab = (page, path) => page.locator(`[data-testid="tab"][data-path="${path}"]`);

async function nodeMenu(page, path, item) {
  await node(page, path).hover();
  await node(page, path).getByTestId('tree-node-menu').click();
  await page.getByTestId(`tree-menu-${item}`).click();
}

// A map whose second node links to another map of the vault.
function linkingMap(text, target) {
  return JSON.stringify({
    root: {
      data: { text, uid: 'root-1' },
      children: [{ data: { text: `see ${target}`, uid: 'link-1', hyperlink: target }, children: [] }],
    },
  });
}

test('a map made from a template appears in the tree, opens in a tab and can be renamed', async () => {
  await withApp({ files: { 'first.tavi': mapJSON('first') } }, async ({ page, vault, consoleErrors, shot }) => {
    await ready(page);
    await page.getByTestId('tree-open-examples').click();
    await page.getByTestId('library-template-review').click();
    const dialog = page.getByTestId('create-map-dialog');
    await dialog.waitFor();
    assert.equal(await page.getByTestId('template-option-review').getAttribute('aria-checked'), 'true');
    await page.getByTestId('create-map-name').fill('Unit 3');
    await page.getByTestId('create-map-submit').click();

    await node(page, 'Unit 3.tavi').waitFor();
    await tab(page, 'Unit 3.tavi').waitFor();
    await page.getByText('Created', { exact: true }).waitFor();
    // The English tree of the template, since the page runs in English.
    await page.getByTestId('map-canvas').getByText('Key points').waitFor();
    assert.ok(existsSync(join(vault, 'Unit 3.tavi')));
    await shot('panels-created');

    await nodeMenu(page, 'Unit 3.tavi', 'rename');
    const input = page.getByTestId('prompt-input');
    assert.equal(await input.inputValue(), 'Unit 3');
    await input.fill('Unit 4');
    await page.getByTestId('prompt-confirm').click();
    await page.getByText('Renamed', { exact: true }).waitFor();
    await node(page, 'Unit 4.tavi').waitFor();
    await tab(page, 'Unit 4.tavi').waitFor();
    assert.equal(await tab(page, 'Unit 3.tavi').count(), 0);
    assert.ok(existsSync(join(vault, 'Unit 4.tavi')));
    assert.ok(!existsSync(join(vault, 'Unit 3.tavi')));
    assert.deepEqual(consoleErrors, []);
  });
});

// The example library offers the examples written in the page's language and copies
// them into that language's folder, pictures and sounds included.
const EXAMPLES = [
  {
    locale: 'en-US',
    ids: ['showcase-en-app-design', 'showcase-en-markov-chain', 'showcase-en-llm', 'showcase-en-math'],
    file: 'Examples/Markov Chains.tavi',
    rootText: 'Markov Chains',
  },
  {
    locale: 'zh-CN',
    ids: ['showcase-app-design', 'showcase-markov-chain', 'showcase-llm', 'showcase-math'],
    file: '示例/马尔可夫链.tavi',
    rootText: '马尔可夫链',
  },
];

for (const ex of EXAMPLES) {
  test(`the example library shows and adds the ${ex.locale} examples`, async () => {
    const files = { 'first.tavi': mapJSON('first'), '.tavik/settings.json': JSON.stringify({ version: 1, locale: ex.locale }) };
    await withApp({ files }, async ({ page, vault, consoleErrors }) => {
      await ready(page);
      assert.equal(await page.evaluate(() => document.documentElement.lang), ex.locale);
      await page.getByTestId('tree-open-examples').click();
      const library = page.getByTestId('template-library');
      await library.locator('[data-testid^="library-example-"]').first().waitFor();
      const shown = await library
        .locator('[data-testid^="library-example-"]')
        .evaluateAll((els) => els.map((e) => e.dataset.testid.replace('library-example-', '')));
      assert.deepEqual(shown, ex.ids);

      const markov = ex.ids.find((id) => id.endsWith('markov-chain'));
      await page.getByTestId(`library-example-${markov}`).getByRole('button').click();
      // The tree shows the language's example folder once the copy is done.
      await node(page, ex.file.split('/')[0]).waitFor();
      const doc = JSON.parse(readFileSync(join(vault, ex.file), 'utf8'));
      assert.equal(doc.root.data.text, `<p>${ex.rootText}</p>`);
      // The map's pictures and sound were copied with it.
      const assets = [];
      const walk = (n) => {
        if (n.data.image?.startsWith('assets/')) assets.push(n.data.image);
        if (n.data.media?.path?.startsWith('assets/')) assets.push(n.data.media.path);
        (n.children ?? []).forEach(walk);
      };
      walk(doc.root);
      assert.ok(assets.length >= 3, `assets: ${assets}`);
      for (const a of assets) assert.ok(existsSync(join(vault, a)), a);
      assert.deepEqual(consoleErrors, []);
    });
  });
}

test('a new map with a name already taken is refused in the dialog', async () => {
  await withApp({ files: { 'notes/plan.tavi': mapJSON('plan') } }, async ({ page, vault }) => {
    await ready(page);
    await nodeMenu(page, 'notes', 'newMap');
    await page.getByTestId('create-map-name').fill('PLAN');
    await page.getByTestId('create-map-submit').click();
    const error = page.getByTestId('create-map-error');
    await error.waitFor();
    assert.equal(await error.innerText(), 'Something with this name already exists here');
    // A name the backend refuses shows the backend's reason.
    await page.getByTestId('create-map-name').fill('.hidden');
    await page.getByTestId('create-map-submit').click();
    await page.getByTestId('create-map-error').getByText('hidden').waitFor();
    assert.equal(readFileSync(join(vault, 'notes/plan.tavi'), 'utf8'), mapJSON('plan'));
  });
});

test('renaming a linked map rewrites the link and says how many maps changed', async () => {
  const files = { 'a.tavi': linkingMap('a', 'b.tavi'), 'b.tavi': mapJSON('b') };
  await withApp({ files }, async ({ page, vault }) => {
    await ready(page);
    await nodeMenu(page, 'b.tavi', 'rename');
    await page.getByTestId('prompt-input').fill('c');
    await page.getByTestId('prompt-confirm').click();
    await page.getByText('Renamed and updated 1 link', { exact: true }).waitFor();
    await node(page, 'c.tavi').waitFor();
    assert.match(readFileSync(join(vault, 'a.tavi'), 'utf8'), /"hyperlink":\s*"c\.tavi"/);
  });
});

test('the backlinks panel lists a linking map under one title and opens it', async () => {
  const files = {
    'a.tavi': linkingMap('a', 'b.tavi'),
    'b.tavi': mapJSON('b'),
    '.tavik/workspace.json': JSON.stringify({ tabs: ['b.tavi'], active: 'b.tavi', views: {} }),
  };
  await withApp({ files }, async ({ page }) => {
    await ready(page);
    await page.getByTestId('toolbar-backlinks').click();
    const link = page.locator('[data-testid="backlink"][data-path="a.tavi"]');
    await link.waitFor();
    assert.equal(await page.getByText('Maps that mention this', { exact: true }).count(), 1);
    await link.click();
    await tab(page, 'a.tavi').waitFor();
  });
});

test('search finds a node and opens its map', async () => {
  const files = { 'first.tavi': mapJSON('first', ['alpha']), 'notes/second.tavi': mapJSON('second', ['Gamma ray', 'delta']) };
  await withApp({ files }, async ({ page, shot }) => {
    await ready(page);
    await page.getByTestId('toolbar-search').click();
    await page.getByTestId('search-input').fill('gamma');
    await page.getByTestId('search-count').getByText('1 result', { exact: true }).waitFor();
    const hit = page.getByTestId('search-hit');
    assert.equal(await hit.getAttribute('data-path'), 'notes/second.tavi');
    assert.equal(await hit.locator('mark').innerText(), 'Gamma');
    await shot('panels-search');
    await hit.click();
    await tab(page, 'notes/second.tavi').waitFor();
    await page.getByTestId('map-canvas').getByText('delta').waitFor();

    await page.getByTestId('toolbar-search').click();
    await page.getByTestId('search-input').fill('nothing like this');
    await page.getByTestId('search-input').press('Enter');
    await page.getByTestId('search-empty').getByText('No matching content').waitFor();

    // By keyboard: Down reaches the hits, Up goes back to the words, Enter opens.
    await page.getByTestId('search-input').fill('alpha');
    await page.getByTestId('search-count').getByText('1 result', { exact: true }).waitFor();
    await page.getByTestId('search-input').press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'search-hit');
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'search-input');
    await page.keyboard.press('Enter');
    await tab(page, 'first.tavi').waitFor();
    await page.getByTestId('search-panel').waitFor({ state: 'detached' });
  });
});

test('a map deleted to the trash comes back from the trash', async () => {
  const files = { 'keep.tavi': mapJSON('keep'), 'notes/gone.tavi': mapJSON('gone', ['child']) };
  await withApp({ files }, async ({ page, vault, shot }) => {
    await ready(page);
    await node(page, 'notes').click();
    await node(page, 'notes/gone.tavi').click();
    await tab(page, 'notes/gone.tavi').waitFor();

    await nodeMenu(page, 'notes/gone.tavi', 'delete');
    await page.getByText('Delete "gone"? It can be restored from Trash.').waitFor();
    await page.getByTestId('confirm-delete').click();
    await page.getByText('Moved to Trash', { exact: true }).waitFor();
    await node(page, 'notes/gone.tavi').waitFor({ state: 'detached' });
    assert.equal(await tab(page, 'notes/gone.tavi').count(), 0);
    assert.ok(!existsSync(join(vault, 'notes/gone.tavi')));

    await page.getByTestId('tree-open-trash').click();
    const entry = page.locator('[data-testid="trash-entry"][data-path="notes/gone.tavi"]');
    await entry.waitFor();
    await shot('panels-trash');
    await entry.getByTestId('trash-restore').click();
    await page.getByText('Restored to notes/gone.tavi', { exact: true }).waitFor();
    await page.getByTestId('trash-empty-state').waitFor();
    await page.keyboard.press('Escape');
    await node(page, 'notes/gone.tavi').waitFor();
    assert.equal(readFileSync(join(vault, 'notes/gone.tavi'), 'utf8'), mapJSON('gone', ['child']));
  });
});

test('a map restored from the trash opens in the tab that showed it missing', async () => {
  const files = {
    'gone.tavi': mapJSON('gone', ['still here']),
    'keep.tavi': mapJSON('keep'),
    '.tavik/workspace.json': JSON.stringify({ tabs: ['gone.tavi', 'keep.tavi'], active: 'gone.tavi', views: {} }),
  };
  await withApp({ files }, async ({ page }) => {
    await ready(page);
    await page.getByTestId('map-canvas').getByText('still here').waitFor();
    // Another window of the app moves it to the trash; this page opens again with its tab.
    await page.evaluate(async () => {
      const res = await fetch('/api/call/DeleteMap', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(['gone.tavi']),
      });
      const answer = await res.json();
      if (!('result' in answer)) throw new Error(`DeleteMap failed: ${answer.error}`);
    });
    await page.reload();
    await ready(page);
    await page.getByTestId('map-failed').waitFor();

    await page.getByTestId('tree-open-trash').click();
    await page.locator('[data-testid="trash-entry"][data-path="gone.tavi"]').getByTestId('trash-restore').click();
    await page.getByText('Restored to gone.tavi', { exact: true }).waitFor();
    await page.keyboard.press('Escape');
    await page.getByTestId('map-canvas').getByText('still here').waitFor({ timeout: 10000 });
    assert.equal(await page.getByTestId('map-failed').count(), 0);
  });
});

test('folders: made, refused while holding a map, emptied by a move, then deleted', async () => {
  await withApp({ files: { 'notes/a.tavi': mapJSON('a') } }, async ({ page, vault }) => {
    await ready(page);
    await page.getByTestId('tree-new-folder').click();
    await page.getByTestId('prompt-input').fill('drafts');
    await page.getByTestId('prompt-confirm').click();
    await node(page, 'drafts').waitFor();
    assert.ok(existsSync(join(vault, 'drafts')));

    await nodeMenu(page, 'notes', 'delete');
    await page.getByText('Only empty folders can be deleted; clear its contents first').waitFor();
    assert.ok(existsSync(join(vault, 'notes/a.tavi')));

    await node(page, 'notes').click();
    await nodeMenu(page, 'notes/a.tavi', 'move');
    await page.getByTestId('move-dialog').locator('.n-base-selection').click();
    await page.locator('.n-base-select-option', { hasText: 'drafts' }).click();
    await page.getByTestId('move-confirm').click();
    await node(page, 'drafts/a.tavi').waitFor();
    assert.ok(existsSync(join(vault, 'drafts/a.tavi')));
    assert.ok(!existsSync(join(vault, 'notes/a.tavi')));

    await nodeMenu(page, 'notes', 'delete');
    await page.getByText('Delete the empty folder "notes"?').waitFor();
    await page.getByTestId('confirm-delete').click();
    await node(page, 'notes').waitFor({ state: 'detached' });
    assert.ok(!existsSync(join(vault, 'notes')));
  });
});

test('an earlier version from the history replaces the shown map', async () => {
  await withApp({ files: { 'plan.tavi': mapJSON('plan', ['first idea']) } }, async ({ page, vault }) => {
    await ready(page);
    // Another program rewrites the map; the overwritten version goes to the history.
    await page.evaluate(async (content) => {
      const res = await fetch('/api/call/WriteMap', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(['plan.tavi', content]),
      });
      const answer = await res.json();
      if (!('result' in answer)) throw new Error(`WriteMap failed: ${answer.error}`);
    }, mapJSON('plan', ['second idea']));
    await node(page, 'plan.tavi').click();
    await page.getByTestId('map-canvas').getByText('second idea').waitFor();

    await page.getByTestId('toolbar-history').click();
    const entry = page.getByTestId('history-entry');
    await entry.first().waitFor();
    assert.equal(await entry.count(), 1);
    await entry.getByTestId('history-restore').click();
    await page.locator('.n-popconfirm__action').getByRole('button', { name: 'Restore' }).click();
    await page.getByText('Map restored', { exact: true }).waitFor();
    await page.getByTestId('map-canvas').getByText('first idea').waitFor();
    // The app's own restore is no outside change (its reload happens before "Map restored").
    assert.equal(await page.getByText('File changed externally and was reloaded').count(), 0);
    assert.equal(readFileSync(join(vault, 'plan.tavi'), 'utf8'), mapJSON('plan', ['first idea']));
    // The replaced version is kept too.
    await entry.nth(1).waitFor();
  });
});

test('spaces: a new space is created and opened, then the first one again', async () => {
  // Without a vault the server falls back to the space "default".
  await withApp({ serveArgs: [] }, async ({ page, consoleErrors, shot }) => {
    await ready(page);
    await page.getByTestId('space-current').getByText('default').waitFor();
    // Give the first space a map so that coming back to it shows.
    await page.getByTestId('tree-new-map').click();
    await page.getByTestId('create-map-name').fill('in default');
    await page.getByTestId('create-map-submit').click();
    await node(page, 'in default.tavi').waitFor();

    await page.getByTestId('space-picker').click();
    await page.getByTestId('space-create').click();
    await page.getByTestId('prompt-input').fill('Second');
    await page.getByTestId('prompt-confirm').click();
    await page.getByText('Space created', { exact: true }).waitFor();

    await page.getByTestId('space-picker').click();
    await page.getByTestId('space-option').filter({ hasText: 'Second' }).click();
    await page.getByText('Space opened', { exact: true }).waitFor();
    await page.getByTestId('space-current').getByText('Second').waitFor();
    await page.getByTestId('tree-empty').waitFor();
    await shot('panels-space');

    await page.getByTestId('space-picker').click();
    await page.getByTestId('space-option').filter({ hasText: 'default' }).click();
    await page.getByTestId('space-current').getByText('default').waitFor();
    await node(page, 'in default.tavi').waitFor();
    assert.deepEqual(consoleErrors, []);
  });
});

test('an outside folder typed by path opens as the vault', async () => {
  const outside = makeVault({ 'outside.tavi': mapJSON('outside') });
  await withApp({ files: { 'inside.tavi': mapJSON('inside') } }, async ({ page }) => {
    await ready(page);
    await page.getByTestId('space-picker').click();
    await page.getByTestId('space-open-folder').click();
    await page.getByTestId('prompt-input').fill(outside);
    await page.getByTestId('prompt-confirm').click();
    await page.getByText('Space opened', { exact: true }).waitFor();
    await node(page, 'outside.tavi').waitFor();
    assert.equal(await node(page, 'inside.tavi').count(), 0);

    // A folder that cannot be opened keeps the dialog with the reason.
    await page.getByTestId('space-picker').click();
    await page.getByTestId('space-open-folder').click();
    await page.getByTestId('prompt-input').fill(join(outside, 'outside.tavi'));
    await page.getByTestId('prompt-confirm').click();
    await page.getByText(/^Failed to open the space: /).waitFor();
    await node(page, 'outside.tavi').waitFor();
  });
});
