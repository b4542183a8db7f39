// Where the time of Tab-inserting a child goes on a large map: records a CPU profile of
// EDITS Tabs (Chromium's profiler over CDP) and prints the functions with the most self
// and total time. Not a test. Run:
//   TAVIK_BINARY=build/tavik PROFILE_NODES=2000 node bench/editor/edit_profile.mjs
import { writeFileSync } from 'node:fs';
import { startServe, launchBrowser } from '../../e2e/lib/harness.mjs';
import { oneMapVault } from './common.mjs';

const count = Number(process.env.PROFILE_NODES || 2000);
const EDITS = Number(process.env.PROFILE_EDITS || 20);

const vault = oneMapVault(count);
const server = await startServe(['--vault', vault]);
const browser = await launchBrowser();
try {
  const page = browser.context.pages()[0] ?? (await browser.context.newPage());
  await page.goto(server.url);
  await page.waitForSelector('[data-testid="map-editor-canvas"] .smm-node', { timeout: 120000 });
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1', null, { timeout: 60000 });
  await page.waitForTimeout(1500);
  await page.locator('.smm-node', { hasText: /^Root$/ }).first().click();
  await page.keyboard.press('ArrowRight');
  await page.waitForTimeout(300);
  const cdp = await browser.context.newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  await cdp.send('Profiler.start');
  for (let i = 0; i < EDITS; i++) {
    await page.keyboard.press('Tab');
    await page.waitForTimeout(100);
    await page.keyboard.press('Enter');
    await page.waitForTimeout(50);
    await page.keyboard.press('ArrowLeft');
    await page.waitForTimeout(50);
  }
  const { profile } = await cdp.send('Profiler.stop');
  if (process.env.PROFILE_OUT) writeFileSync(process.env.PROFILE_OUT, JSON.stringify(profile));
  // Self time per node, then total (self + descendants) per function.
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map();
  const dt = profile.timeDeltas;
  profile.samples.forEach((id, i) => self.set(id, (self.get(id) ?? 0) + (dt[i] ?? 0)));
  const label = (n) => `${n.callFrame.functionName || '(anon)'} ${n.callFrame.url.split('/').pop()}:${n.callFrame.lineNumber + 1}`;
  const selfBy = new Map();
  const totalBy = new Map();
  const totalOf = (n) => {
    let t = self.get(n.id) ?? 0;
    for (const c of n.children ?? []) t += totalOf(byId.get(c));
    n.total = t;
    return t;
  };
  const root = profile.nodes[0];
  totalOf(root);
  const walk = (n, seen) => {
    const l = label(n);
    selfBy.set(l, (selfBy.get(l) ?? 0) + (self.get(n.id) ?? 0));
    // A function counted once per stack, so recursion does not double its total.
    if (!seen.has(l)) totalBy.set(l, (totalBy.get(l) ?? 0) + n.total);
    const next = new Set(seen).add(l);
    for (const c of n.children ?? []) walk(byId.get(c), next);
  };
  walk(root, new Set());
  const top = (m) => [...m].sort((a, b) => b[1] - a[1]).slice(0, 30).map(([l, us]) => `${(us / 1000).toFixed(0).padStart(7)} ms  ${l}`).join('\n');
  console.log(`${EDITS} Tabs on ${count} nodes, ${((profile.endTime - profile.startTime) / 1000).toFixed(0)} ms profiled\n--- self\n${top(selfBy)}\n--- total\n${top(totalBy)}`);
} finally {
  await browser.close();
  await server.stop();
}
