// Map files and waits shared by the browser tests.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';

export function node(text, children = [], extra = {}) {
  return { data: { text, ...extra }, children };
}

export function mapFile(root, template = 'default') {
  return JSON.stringify({ version: 1, root, layout: 'logicalStructure', theme: { template, config: {} } }, null, 2);
}

// A vault whose workspace opens `path`.
export function vaultWith(path, content, more = {}) {
  return {
    [path]: content,
    '.tavik/workspace.json': JSON.stringify({ tabs: [path], active: path, views: {} }),
    ...more,
  };
}

export async function editorReady(page) {
  await page.waitForSelector('[data-testid="map-editor-canvas"] .smm-node', { timeout: 20000 });
}

// Polls the file until `accept(parsed, text)` holds (bounded).
export async function fileWhere(path, accept, timeoutMs = 8000) {
  const end = Date.now() + timeoutMs;
  let last = '';
  while (Date.now() < end) {
    last = existsSync(path) ? readFileSync(path, 'utf8') : '';
    try {
      if (last && accept(JSON.parse(last), last)) return JSON.parse(last);
    } catch {
      /* partly written or not JSON yet */
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`file ${path} never reached the expected state; last content:\n${last}`);
}
