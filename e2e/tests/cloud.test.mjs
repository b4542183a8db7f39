import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFileSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { withApp, mapJSON, makeVault } from '../lib/harness.mjs';

// A scripted cloud service on 127.0.0.1 speaking the service's HTTP wire: one account,
// backups stored with versions, If-Match checked.
async function fakeCloud() {
  const vaults = new Map();
  const user = { id: 42, number: 100042, email: 'a@example.com', features: [], termsVersion: '2026-10-07' };
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      const json = (status, value) => {
        res.writeHead(status, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(value));
      };
      const url = new URL(req.url, 'http://x');
      if (req.method === 'POST' && url.pathname.startsWith('/auth/')) {
        if (url.pathname === '/auth/logout') return json(200, {});
        const b = JSON.parse(body.toString());
        if (b.password !== 'pw') return json(401, { error: { code: 'BAD_CREDENTIALS', message: 'wrong password' } });
        return json(200, { token: 'tok', user });
      }
      if (req.headers.authorization !== 'Bearer tok') return json(401, { error: { code: 'AUTH_EXPIRED', message: 'log in' } });
      if (req.method === 'GET' && url.pathname === '/vaults') {
        let used = 0;
        const list = [...vaults].map(([name, v]) => {
          used += v.data.length;
          return { name, size: v.data.length, version: v.version, updatedAt: 1 };
        });
        return json(200, { quota: { used, limit: 104857600 }, vaults: list });
      }
      const name = decodeURIComponent(url.pathname.replace(/^\/vaults\//, ''));
      if (req.method === 'PUT') {
        const cur = vaults.get(name) ?? { version: 0, data: Buffer.alloc(0) };
        if (req.headers['if-match'] !== String(cur.version)) {
          return json(409, { error: { code: 'VERSION_CONFLICT', message: 'newer backup' } });
        }
        vaults.set(name, { version: cur.version + 1, data: body });
        return json(200, { name, size: body.length, version: cur.version + 1, updatedAt: 1 });
      }
      if (req.method === 'GET' && vaults.has(name)) {
        const v = vaults.get(name);
        res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'X-Vault-Version': String(v.version) });
        return res.end(v.data);
      }
      json(404, { error: { code: 'NOT_FOUND', message: 'no such backup' } });
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}`, vaults, close: () => server.close() };
}

async function openDialog(page) {
  await page.waitForSelector('#startup-screen', { state: 'detached', timeout: 15000 });
  await page.locator('[data-testid="sidebar"] >> text=Account').first().click();
  await page.getByTestId('cloud-dialog').waitFor();
}

test('the sign-in form asks for the server and refuses plain http to another machine', async () => {
  await withApp({ files: { 'a.tavi': mapJSON('a') } }, async ({ page }) => {
    await openDialog(page);
    await page.getByTestId('cloud-signin').waitFor();
    await page.getByTestId('cloud-server').fill('http://cloud.example.com');
    await page.getByTestId('cloud-account').fill('a@example.com');
    await page.getByTestId('cloud-password').fill('pw');
    assert.equal(await page.getByTestId('cloud-register').isDisabled(), true, 'registration waits for the consent');
    await page.getByTestId('cloud-consent').click();
    await page.getByTestId('cloud-age-adult').click();
    assert.equal(await page.getByTestId('cloud-register').isDisabled(), false);
    await page.getByTestId('cloud-login').click();
    await page.locator('.n-message >> text=/Operation failed: .*must use https/').waitFor({ timeout: 10000 });
  });
});

// Signing in stores the token in the Secret Service: this flow needs a keyring session,
// e.g. TAVIK_E2E_KEYRING=1 under dbus-run-session with an unlocked gnome-keyring.
test(
  'sign in, back up, restore with the confirmation and the counts; a linked vault of another name asks first',
  { skip: process.env.TAVIK_E2E_KEYRING ? false : 'needs a keyring session (TAVIK_E2E_KEYRING=1 under dbus-run-session)' },
  async () => {
    const cloud = await fakeCloud();
    const vault = makeVault({ 'a.tavi': mapJSON('a'), 'b.tavi': mapJSON('b') });
    try {
      await withApp({ vault }, async ({ page }) => {
        await openDialog(page);
        await page.getByTestId('cloud-server').fill(cloud.url);
        await page.getByTestId('cloud-account').fill('a@example.com');
        await page.getByTestId('cloud-password').fill('pw');
        await page.getByTestId('cloud-login').click();
        await page.getByTestId('cloud-account-view').waitFor();
        assert.equal(await page.getByTestId('cloud-account-line').textContent(), 'a@example.com');

        await page.getByTestId('cloud-backup').click();
        await page.locator('.n-message >> text=Backed up to the cloud (version 1)').waitFor();
        const remote = vault.split('/').pop();
        assert.equal(cloud.vaults.get(remote).version, 1);

        // Change and add files, then restore: the backup comes back, the change is kept aside.
        writeFileSync(join(vault, 'a.tavi'), mapJSON('changed'));
        writeFileSync(join(vault, 'c.tavi'), mapJSON('new'));
        await page.locator(`[data-testid="cloud-vault"][data-name="${remote}"] [data-testid="cloud-restore"]`).click();
        await page.getByTestId('confirm-text').waitFor();
        assert.match(await page.getByTestId('confirm-text').textContent(), /will fully replace the visible files/);
        await page.getByTestId('confirm-ok').click();
        await page
          .locator(`.n-message >> text=/Restored ${remote} from the cloud: 1 files written, 1 files removed, 2 local versions backed up to/`)
          .waitFor();
        assert.equal(readFileSync(join(vault, 'a.tavi'), 'utf8'), mapJSON('a'));
        assert.equal(existsSync(join(vault, 'c.tavi')), false);

        // Bound to another remote name: the backup asks before going there.
        const state = JSON.parse(readFileSync(join(vault, '.tavik/sync-state.json'), 'utf8'));
        writeFileSync(join(vault, '.tavik/sync-state.json'), JSON.stringify({ ...state, remoteName: 'Elsewhere' }));
        await page.getByTestId('cloud-backup').click();
        await page.getByTestId('confirm-text').waitFor();
        assert.match(await page.getByTestId('confirm-text').textContent(), /linked to cloud vault Elsewhere/);
        await page.getByTestId('confirm-cancel').click();
      });
    } finally {
      cloud.close();
    }
  },
);
