// Where the time of opening a large map goes: records a Chromium trace (the timeline
// categories, over CDP) from the navigation until the map's first node is in the canvas
// and prints, for the page's main thread, the time and count per kind of work (layout,
// style, script, parsing, painting) and the longest tasks. The count of layouts is the
// figure to watch: measuring node texts one by one forced one layout per node. Not a
// test. Run:
//   TAVIK_BINARY=build/tavik PROFILE_NODES=2000 node bench/editor/load_profile.mjs
// PROFILE_OUT=trace.json keeps the trace (opens in Chromium's performance panel).
// PROFILE_CPU=1 also samples the scripts (Chromium's profiler) and prints the functions
// with the most self time; a page built with `npx vite build --minify false` gives
// readable names.
import { writeFileSync } from 'node:fs';
import { startServe, launchBrowser } from '../../e2e/lib/harness.mjs';
import { oneMapVault } from './common.mjs';

const count = Number(process.env.PROFILE_NODES || 2000);

const vault = oneMapVault(count);
const server = await startServe(['--vault', vault]);
const browser = await launchBrowser();
try {
  const page = browser.context.pages()[0] ?? (await browser.context.newPage());
  await page.addInitScript(() => {
    new MutationObserver((_, mo) => {
      if (document.querySelector('[data-testid="map-editor-canvas"] .smm-node')) {
        performance.mark('first-node');
        mo.disconnect();
      }
    }).observe(document, { childList: true, subtree: true });
  });
  const cdp = await browser.context.newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', ({ value }) => events.push(...value));
  const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  const cpu = Boolean(process.env.PROFILE_CPU);
  if (cpu) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 500 });
    await cdp.send('Profiler.start');
  }
  await cdp.send('Tracing.start', {
    categories: 'devtools.timeline,disabled-by-default-devtools.timeline,blink.user_timing,v8.execute',
    transferMode: 'ReportEvents',
  });
  await page.goto(server.url);
  await page.waitForSelector('[data-testid="map-editor-canvas"] .smm-node', { timeout: 120000 });
  await page.waitForFunction(() => performance.getEntriesByName('first-node').length > 0, null, { timeout: 120000 });
  await page.waitForTimeout(300);
  await cdp.send('Tracing.end');
  await done;
  const profile = cpu ? (await cdp.send('Profiler.stop')).profile : null;
  if (process.env.PROFILE_OUT) writeFileSync(process.env.PROFILE_OUT, JSON.stringify({ traceEvents: events }));

  // The page's main thread: the renderer thread that ran the first-node mark.
  const mark = events.find((e) => e.name === 'first-node' && e.cat.includes('user_timing'));
  if (!mark) throw new Error('no first-node mark in the trace');
  const main = (e) => e.pid === mark.pid && e.tid === mark.tid;
  const nav = events
    .filter((e) => main(e) && (e.name === 'navigationStart' || e.name === 'fetchStart'))
    .reduce((a, e) => Math.min(a, e.ts), Infinity);
  const start = Number.isFinite(nav) ? nav : Math.min(...events.filter(main).map((e) => e.ts));
  const end = mark.ts;
  const inRange = events.filter((e) => main(e) && e.ph === 'X' && e.ts >= start && e.ts <= end);
  const KINDS = {
    Layout: 'layout',
    UpdateLayoutTree: 'style recalculation',
    ParseHTML: 'HTML parsing',
    ParseAuthorStyleSheet: 'style sheet parsing',
    EvaluateScript: 'script (evaluation)',
    FunctionCall: 'script (calls)',
    TimerFire: 'script (timers)',
    FireAnimationFrame: 'script (animation frames)',
    'v8.compile': 'script compiling',
    Paint: 'paint',
    PrePaint: 'paint',
    Layerize: 'paint',
  };
  const per = new Map();
  for (const e of inRange) {
    const kind = KINDS[e.name];
    if (!kind) continue;
    const row = per.get(e.name) ?? { event: e.name, kind, count: 0, ms: 0 };
    row.count++;
    row.ms += (e.dur ?? 0) / 1000;
    per.set(e.name, row);
  }
  const tasks = inRange.filter((e) => e.name === 'RunTask').sort((a, b) => b.dur - a.dur).slice(0, 5);
  console.log(`${count} nodes: first node ${((end - start) / 1000).toFixed(0)} ms after the navigation started`);
  console.table([...per.values()].sort((a, b) => b.ms - a.ms).map((r) => ({ ...r, ms: Math.round(r.ms) })));
  console.log('longest tasks (ms after navigation start, duration):');
  for (const t of tasks) console.log(`  at ${((t.ts - start) / 1000).toFixed(0)} ms: ${(t.dur / 1000).toFixed(0)} ms`);
  if (profile) {
    const byId = new Map(profile.nodes.map((n) => [n.id, n]));
    const self = new Map();
    profile.samples.forEach((id, i) => {
      const n = byId.get(id);
      const l = `${n.callFrame.functionName || '(anon)'} ${n.callFrame.url.split('/').pop()}:${n.callFrame.lineNumber + 1}`;
      self.set(l, (self.get(l) ?? 0) + (profile.timeDeltas[i] ?? 0));
    });
    console.log('most self time (scripts and what they call into, whole profile):');
    for (const [l, us] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.log(`${(us / 1000).toFixed(0).padStart(7)} ms  ${l}`);
  }
} finally {
  await browser.close();
  await server.stop();
}
