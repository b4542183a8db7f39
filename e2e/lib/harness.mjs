// Runs the page the way a person meets it: `tavik serve` on a throw-away vault and
// configuration folder, driven by Debian's Chromium through playwright-core.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const tavikBinary = process.env.TAVIK_BINARY || join(repo, 'build', 'tavik');
export const cloudBinary = process.env.TAVIK_CLOUD_BINARY || join(repo, 'build', 'tavik-cloud');
export const artifacts = process.env.E2E_ARTIFACTS || join(repo, 'build', 'e2e-artifacts');
mkdirSync(artifacts, { recursive: true });

// Writes `files` (relative path → string or Buffer) below a new temporary folder.
export function makeVault(files = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'tavik-e2e-vault-'));
  for (const [rel, content] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, rel)), { recursive: true });
    writeFileSync(join(dir, rel), content);
  }
  return dir;
}

export function mapJSON(text, children = []) {
  const node = (t, kids) => ({ data: { text: t }, children: kids.map((k) => node(k, [])) });
  return JSON.stringify({ root: node(text, children) });
}

// Starts `tavik serve` with the given arguments; resolves with { url, stop }. With
// `keyring`, the server runs in a private D-Bus session with its own unlocked
// gnome-keyring (scripts/with-keyring), so saved API keys never reach the user's keyring.
export async function startServe(args, { home, keyring = false } = {}) {
  const base = home || mkdtempSync(join(tmpdir(), 'tavik-e2e-home-'));
  const env = {
    ...process.env,
    XDG_CONFIG_HOME: join(base, 'config'),
    XDG_DATA_HOME: join(base, 'data'),
    XDG_CACHE_HOME: join(base, 'cache'),
  };
  const command = keyring ? [join(repo, 'scripts', 'with-keyring'), tavikBinary] : [tavikBinary];
  // Its own process group, so that stopping reaches the server inside the wrapper too.
  const proc = spawn(command[0], [...command.slice(1), 'serve', ...args], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: keyring,
  });
  const signal = (sig) => {
    try {
      if (keyring) process.kill(-proc.pid, sig);
      else proc.kill(sig);
    } catch {
      // already gone
    }
  };
  const log = [];
  proc.stderr.on('data', (d) => log.push(String(d)));
  const url = await new Promise((resolveURL, reject) => {
    const timer = setTimeout(() => reject(new Error('tavik serve printed no address in 20 s:\n' + log.join(''))), 20000);
    proc.on('exit', (code) => reject(new Error(`tavik serve exited with ${code}:\n${log.join('')}`)));
    createInterface({ input: proc.stdout }).once('line', (line) => {
      clearTimeout(timer);
      resolveURL(line.trim());
    });
  });
  return {
    url,
    home: base,
    log,
    stop: async () => {
      if (proc.exitCode !== null) return;
      signal('SIGTERM');
      await new Promise((r) => {
        const t = setTimeout(() => {
          signal('SIGKILL');
          r();
        }, 5000);
        proc.on('exit', () => {
          clearTimeout(t);
          r();
        });
      });
    },
  };
}

// Starts our own cloud service, `tavik-cloud serve`, on a free port of 127.0.0.1 with a
// throw-away data folder; `config` is its configuration. Resolves with { url, data, stop }.
export async function startCloud(config = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'tavik-e2e-cloud-'));
  const configFile = join(dir, 'config.json');
  writeFileSync(configFile, JSON.stringify(config));
  const proc = spawn(cloudBinary, ['serve', '--data', join(dir, 'data'), '--listen', '127.0.0.1:0', '--config', configFile], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const log = [];
  proc.stderr.on('data', (d) => log.push(String(d)));
  // A service that dies in the middle of a test says so in its log.
  proc.on('exit', (code, sig) => log.push(`[tavik-cloud exited: ${code ?? sig}]\n`));
  const url = await new Promise((resolveURL, reject) => {
    const timer = setTimeout(() => reject(new Error('tavik-cloud printed no address in 20 s:\n' + log.join(''))), 20000);
    proc.on('exit', (code) => reject(new Error(`tavik-cloud exited with ${code}:\n${log.join('')}`)));
    createInterface({ input: proc.stdout }).once('line', (line) => {
      clearTimeout(timer);
      resolveURL(line.trim());
    });
  });
  return {
    url,
    data: join(dir, 'data'),
    log,
    stop: async () => {
      if (proc.exitCode === null) {
        proc.kill('SIGTERM');
        await new Promise((r) => {
          const t = setTimeout(() => {
            proc.kill('SIGKILL');
            r();
          }, 15000);
          proc.on('exit', () => {
            clearTimeout(t);
            r();
          });
        });
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// `args` adds Chromium switches (fake media devices for the meeting tests, say).
export async function launchBrowser({ args = [] } = {}) {
  const userDataDir = mkdtempSync(join(tmpdir(), 'tavik-e2e-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1366, height: 860 },
    locale: 'en-US',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--autoplay-policy=no-user-gesture-required',
      ...args,
    ],
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// One test's whole setup: a vault, the server, a browser page at the app's address that
// has finished starting up. `run` receives { page, vault, server, shot }; `beforeStart(page)`
// may set up routes before the page loads.
export async function withApp(options, run) {
  const vault = options.vault ?? makeVault(options.files ?? {});
  const server = await startServe(options.serveArgs ?? ['--vault', vault], { keyring: options.keyring });
  const browser = await launchBrowser();
  const page = browser.context.pages()[0] ?? (await browser.context.newPage());
  const consoleErrors = [];
  page.on('pageerror', (e) => consoleErrors.push(String(e)));
  try {
    await options.beforeStart?.(page);
    await page.goto(server.url);
    await page.waitForFunction(() => document.documentElement.dataset.ready, null, { timeout: 30000 });
    const ready = await page.evaluate(() => document.documentElement.dataset.ready);
    if (ready !== '1') throw new Error(`page start-up failed: ${ready}\n${server.log.join('')}`);
    await run({
      page,
      vault,
      server,
      consoleErrors,
      shot: (name) => page.screenshot({ path: join(artifacts, `${name}.png`) }),
    });
  } finally {
    await browser.close();
    await server.stop();
  }
}
