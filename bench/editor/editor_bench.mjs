// Opens generated maps of 500, 2,000 and 5,000 nodes in `tavik serve` and reports:
// - load: from the start of navigation, with the map as the active tab, until its nodes
//   are on screen (in the canvas and the start-up screen leaving), and the page start-up
//   part of it (until the shell knows which map to show);
// - open: from a click on the map in the tree of a started page (another map active) until
//   its nodes are on screen;
// - the keystroke-to-render latency of 50 edits (each a Tab that inserts a child node),
//   from the key event to the frame after the canvas changed;
// - the save that follows: from the end of the last edit (which names its node uniquely)
//   until the file holds that node, so including the 800 ms autosave delay.
// All page times are read from the page's own clock; fromGotoMs is the earlier measure
// (bench clock from the navigation request until the first node is found).
// Run: TAVIK_BINARY=build/tavik node bench/editor/editor_bench.mjs
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeVault, startServe, launchBrowser } from '../../e2e/lib/harness.mjs';
import { mapContent } from './common.mjs';

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};

// Page-side marks, from the start of navigation: when the shell shows the canvas host
// (the active map is known), when the first node is in the canvas and when the start-up
// screen starts leaving.
function installMarks() {
  const marks = (window.__benchMarks = {});
  const mo = new MutationObserver(() => {
    const now = performance.now();
    if (marks.host === undefined && document.querySelector('[data-testid="canvas-host"]')) marks.host = now;
    if (marks.node === undefined && document.querySelector('[data-testid="map-editor-canvas"] .smm-node')) marks.node = now;
    if (marks.shown === undefined && (document.querySelector('#startup-screen.is-leaving') || (document.readyState !== 'loading' && !document.getElementById('startup-screen')))) marks.shown = now;
  });
  mo.observe(document, { childList: true, subtree: true, attributes: true });
}

const rows = [];
const sizes = (process.env.BENCH_SIZES || '500,2000,5000').split(',').map(Number);
for (const count of sizes) {
  console.error(`map of ${count} nodes`);
  const content = mapContent(count);
  const small = JSON.stringify({ version: 1, root: { data: { text: 'Small' }, children: [] }, layout: 'logicalStructure', theme: { template: 'default', config: {} } });
  const vault = makeVault({
    'bench.tavi': content,
    'small.tavi': small,
    '.tavik/workspace.json': JSON.stringify({ tabs: ['bench.tavi'], active: 'bench.tavi', views: {} }),
  });
  const server = await startServe(['--vault', vault]);
  const browser = await launchBrowser();
  try {
    const page = browser.context.pages()[0] ?? (await browser.context.newPage());
    await page.addInitScript(installMarks);
    // Load with the map as the active tab.
    const t0 = Date.now();
    await page.goto(server.url);
    await page.waitForSelector('[data-testid="map-editor-canvas"] .smm-node', { timeout: 120000 });
    // The earlier figure: the bench's clock from the navigation request (browser's own
    // start of the page included) until the first node is found.
    const fromGoto = Date.now() - t0;
    await page.waitForFunction(() => window.__benchMarks?.node !== undefined && window.__benchMarks?.shown !== undefined, null, { timeout: 120000 });
    const m = await page.evaluate(() => window.__benchMarks);
    const startup = m.host;
    const load = Math.max(m.node, m.shown);
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1', null, { timeout: 60000 });

    // Open from the tree: switch to the small map, then click the big one.
    await page.locator('[data-testid="tree-node"][data-path="small.tavi"]').click();
    await page.waitForSelector('[data-testid="map-editor-canvas"] .smm-node:has-text("Small")', { timeout: 60000 });
    await page.waitForTimeout(1000);
    await page.evaluate(() => {
      const host = document.querySelector('[data-testid="canvas-host"]');
      window.__benchOpen = new Promise((resolve) => {
        let start = null;
        document.addEventListener('click', () => (start ??= performance.now()), { capture: true, once: true });
        const mo = new MutationObserver(() => {
          if (start === null) return;
          if ([...host.querySelectorAll('.smm-node')].some((n) => n.textContent === 'Root')) {
            mo.disconnect();
            requestAnimationFrame(() => resolve(performance.now() - start));
          }
        });
        mo.observe(host, { childList: true, subtree: true });
      });
    });
    await page.locator('[data-testid="tree-node"][data-path="bench.tavi"]').click();
    const open = await page.evaluate(() => window.__benchOpen);
    await page.waitForTimeout(1500);

    // Select the root (centred), then the branch nearest to it on the right.
    await page.locator('.smm-node', { hasText: /^Root$/ }).first().click();
    await page.keyboard.press('ArrowRight');
    await page.waitForTimeout(200);
    const latencies = [];
    const EDITS = 50;
    let editEnd = 0;
    for (let i = 0; i < EDITS; i++) {
      // Armed in the page: the clock starts when the key event arrives and stops at the
      // frame after the canvas changed.
      await page.evaluate(() => {
        const root = document.querySelector('[data-testid="map-editor-canvas"] svg');
        window.__benchResult = new Promise((resolve) => {
          let start = null;
          const onKey = () => {
            start = performance.now();
          };
          window.addEventListener('keydown', onKey, { capture: true, once: true });
          const mo = new MutationObserver(() => {
            if (start === null) return;
            mo.disconnect();
            requestAnimationFrame(() => resolve(performance.now() - start));
          });
          mo.observe(root, { childList: true, subtree: true, attributes: true });
          setTimeout(() => {
            mo.disconnect();
            resolve(null);
          }, 5000);
        });
      });
      await page.keyboard.press('Tab');
      const ms = await page.evaluate(() => window.__benchResult);
      if (ms === null) throw new Error(`edit ${i} of the ${count}-node map rendered nothing`);
      latencies.push(ms);
      // The new node opens for editing (when it is on screen); Enter ends that.
      await page.keyboard.press('Enter');
      if (i === EDITS - 1) editEnd = Date.now();
      await page.waitForTimeout(50);
      await page.keyboard.press('ArrowLeft');
      await page.waitForTimeout(20);
    }
    // The save that follows. Edits here only add nodes, and every Tab adds one, so the last
    // edit is on disk the first time the file holds as many nodes as it finally does; that
    // final number is read once the file has stayed unchanged for 3 s.
    const countNodes = (n) => 1 + (n.children ?? []).reduce((a, c) => a + countNodes(c), 0);
    const firstSeen = new Map();
    let last = '';
    let lastChange = Date.now();
    while (Date.now() - editEnd < 30000 && Date.now() - lastChange < 3000) {
      const text = readFileSync(join(vault, 'bench.tavi'), 'utf8');
      if (text !== last) {
        last = text;
        lastChange = Date.now();
        try {
          const n = countNodes(JSON.parse(text).root);
          if (!firstSeen.has(n)) firstSeen.set(n, Date.now() - editEnd);
        } catch {
          /* mid-write */
        }
      }
      await new Promise((r) => setTimeout(r, 20));
    }
    const finalCount = Math.max(...firstSeen.keys());
    const saved = firstSeen.size && Number.isFinite(finalCount) ? firstSeen.get(finalCount) : null;
    if (saved === null || saved < 0) console.error(`no save of the ${count}-node map seen after the last edit`);
    rows.push({
      nodes: count,
      startupMs: Math.round(startup),
      loadMs: Math.round(load),
      fromGotoMs: fromGoto,
      openFromTreeMs: Math.round(open),
      editMedianMs: pct(latencies, 50).toFixed(1),
      editP95Ms: pct(latencies, 95).toFixed(1),
      saveMs: saved,
    });
  } finally {
    await browser.close();
    await server.stop();
  }
}
console.table(rows);
