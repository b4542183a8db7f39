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

// The RGBA bytes of a part of the page as drawn: a screenshot, decoded in the page.
export async function pixelsOf(page, clip) {
  const shot = await page.screenshot({ clip });
  return page.evaluate(async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const c = document.createElement('canvas');
    [c.width, c.height] = [img.width, img.height];
    const ctx = c.getContext('2d');
    ctx.drawImage(img, 0, 0);
    return Array.from(ctx.getImageData(0, 0, c.width, c.height).data);
  }, shot.toString('base64'));
}

// How many of the RGBA pixels satisfy `match(r, g, b)`.
export function countPixels(px, match) {
  let n = 0;
  for (let i = 0; i < px.length; i += 4) if (match(px[i], px[i + 1], px[i + 2])) n++;
  return n;
}

// Every node of a map document's tree, depth first.
export function walk(n, out = []) {
  out.push(n);
  for (const c of n.children ?? []) walk(c, out);
  return out;
}

// A node text without its markup.
export const plain = (html) => html.replace(/<[^>]*>/g, '');

// The node texts of a map document without their markup, depth first.
export const mapTexts = (doc) => walk(doc.root).map((n) => plain(n.data.text));
