// Several people in one meeting: our own `tavik-cloud`, accounts made on it, and for each
// person a `tavik serve` with its own configuration folder, D-Bus session and keyring (the
// token entry is one per user), a page of one shared Chromium signed in through the
// account dialog. Extra room members can be plain WebSocket clients of the service.
import { spawn } from 'node:child_process';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { cloudBinary, launchBrowser, makeVault, mapJSON, startCloud, startServe } from './harness.mjs';

export const PASSWORD = 'meeting password 1';
const slow = { timeout: 60000 };

// Adds an account with a display name, as an operator would (`tavik-cloud user add`).
export async function addAccount(cloud, { email, name }) {
  const proc = spawn(cloudBinary, ['user', 'add', '--data', cloud.data, '--email', email, '--name', name], {
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const out = [];
  proc.stdout.on('data', (d) => out.push(String(d)));
  proc.stderr.on('data', (d) => out.push(String(d)));
  proc.stdin.end(`${PASSWORD}\n`);
  const code = await new Promise((r) => proc.on('exit', r));
  assert.equal(code, 0, out.join(''));
  return { email, name };
}

// Signs the page in through the account dialog and waits until the meeting entry shows.
export async function signIn(page, cloud, account) {
  await page.waitForSelector('#startup-screen', { state: 'detached', timeout: 15000 });
  await page.getByTestId('sidebar-account').click();
  await page.getByTestId('cloud-dialog').waitFor();
  await page.getByTestId('cloud-server').fill(cloud.url);
  await page.getByTestId('cloud-account').fill(account.email);
  await page.getByTestId('cloud-password').fill(PASSWORD);
  await page.getByTestId('cloud-login').click();
  await page.getByTestId('cloud-account-view').waitFor(slow);
  await page.keyboard.press('Escape');
  await page.getByTestId('cloud-dialog').waitFor({ state: 'detached' });
  await page.getByTestId('sidebar-meeting').waitFor(slow);
}

export async function openMeeting(page) {
  await page.getByTestId('sidebar-meeting').click();
  await page.getByTestId('meeting-lobby').waitFor();
}

// The whole setup. `people` are { email, name }; `run` receives { cloud, people, browser }
// where each person has { page, server, account }.
export async function withMeeting({ people, browserArgs = [], cloudConfig = {} }, run) {
  const cloud = await startCloud(cloudConfig);
  const servers = [];
  let browser = null;
  try {
    const accounts = [];
    for (const p of people) accounts.push(await addAccount(cloud, p));
    for (const _ of people) {
      servers.push(await startServe(['--vault', makeVault({ 'a.tavi': mapJSON('a') })], { keyring: true }));
    }
    browser = await launchBrowser({ args: browserArgs });
    const members = [];
    for (const [i, server] of servers.entries()) {
      const page = i === 0 ? (browser.context.pages()[0] ?? (await browser.context.newPage())) : await browser.context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(String(e)));
      await page.goto(server.url);
      await page.waitForFunction(() => document.documentElement.dataset.ready, null, { timeout: 30000 });
      assert.equal(await page.evaluate(() => document.documentElement.dataset.ready), '1', server.log.join(''));
      await signIn(page, cloud, accounts[i]);
      members.push({ page, server, account: accounts[i], errors });
    }
    await run({ cloud, people: members, browser });
  } catch (e) {
    // What the services said is most of what explains a failed meeting.
    console.error(`tavik-cloud log:\n${cloud.log.join('')}`);
    for (const [i, s] of servers.entries()) console.error(`tavik serve ${i} log:\n${s.log.join('')}`);
    throw e;
  } finally {
    await browser?.close();
    for (const s of servers) await s.stop();
    await cloud.stop();
  }
}

async function tokenOf(cloud, account) {
  const r = await fetch(`${cloud.url}/auth/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ account: account.email, password: PASSWORD }),
  });
  assert.equal(r.status, 200, await r.clone().text());
  return (await r.json()).token;
}

// A room member that is only a WebSocket client. Resolves once its "welcome" came, or
// rejects with the refused handshake's status and body.
export async function socketMember(cloud, account, room) {
  const token = await tokenOf(cloud, account);
  const url = `${cloud.url.replace(/^http/, 'ws')}/meet/rooms/${room}/ws`;
  const ws = new WebSocket(url, { headers: { Authorization: `Bearer ${token}` } });
  const messages = [];
  const welcome = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no welcome in 20 s')), 20000);
    ws.on('message', (data) => {
      const m = JSON.parse(String(data));
      messages.push(m);
      if (m.type === 'welcome') {
        clearTimeout(timer);
        resolve(m);
      }
    });
    ws.on('unexpected-response', (_req, res) => {
      clearTimeout(timer);
      let body = '';
      res.on('data', (d) => (body += d));
      res.on('end', () => reject(Object.assign(new Error(`refused ${res.statusCode}`), { status: res.statusCode, body })));
    });
    ws.on('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
  });
  await welcome;
  return {
    messages,
    send: (m) => ws.send(JSON.stringify(m)),
    close: () =>
      new Promise((r) => {
        if (ws.readyState === WebSocket.CLOSED) return r();
        ws.once('close', r);
        ws.close();
      }),
  };
}
