import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, existsSync, readdirSync, unlinkSync } from 'node:fs';
import { join } from 'node:path';
import { withApp, mapJSON, makeVault, startCloud } from '../lib/harness.mjs';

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

// A second device of the same account, talking to the service directly.
async function otherDevice(base, account, password) {
  const login = await fetch(`${base}/auth/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ account, password }),
  });
  assert.equal(login.status, 200, await login.clone().text());
  const { token } = await login.json();
  const auth = { Authorization: `Bearer ${token}` };
  return {
    async list() {
      const r = await fetch(`${base}/vaults`, { headers: auth });
      assert.equal(r.status, 200);
      return (await r.json()).vaults;
    },
    async download(name) {
      const r = await fetch(`${base}/vaults/${encodeURIComponent(name)}`, { headers: auth });
      assert.equal(r.status, 200);
      return { version: Number(r.headers.get('x-vault-version')), data: Buffer.from(await r.arrayBuffer()) };
    },
    async upload(name, data, ifMatch) {
      const r = await fetch(`${base}/vaults/${encodeURIComponent(name)}`, {
        method: 'PUT',
        headers: { ...auth, 'If-Match': String(ifMatch), 'Content-Type': 'application/octet-stream' },
        body: data,
      });
      assert.equal(r.status, 200, await r.clone().text());
      return r.json();
    },
  };
}

// Generous bounds: registration hashes the password with Argon2 and a backup packs and
// sends the vault, both slow on a machine busy with other work.
const slow = { timeout: 60000 };
const toast = (page, text) => page.locator('.n-message', { hasText: text }).first().waitFor(slow);

// The whole dialog against our own service, with the token kept in a real keyring.
test('sign in, back up, restore with the confirmation and the counts; a newer backup and a linked vault of another name', async () => {
  const cloud = await startCloud();
  const vault = makeVault({ 'a.tavi': mapJSON('a'), 'b.tavi': mapJSON('b') });
  const email = 'learner@example.com';
  const password = 'correct horse battery';
  try {
    await withApp({ vault, keyring: true }, async ({ page, shot }) => {
      await openDialog(page);
      await page.getByTestId('cloud-server').fill(cloud.url);
      await page.getByTestId('cloud-account').fill(email);
      await page.getByTestId('cloud-password').fill(password);
      await page.getByTestId('cloud-consent').click();
      await page.getByTestId('cloud-age-adult').click();
      await page.getByTestId('cloud-register').click();
      await page.getByTestId('cloud-account-view').waitFor(slow);
      assert.equal(await page.getByTestId('cloud-account-line').textContent(), email);
      assert.match(await page.getByTestId('cloud-issued-number').textContent(), /Your account number is \d{9}\./);
      assert.equal(await page.getByTestId('cloud-quota').textContent(), '0.0 / 1024.0 MB');

      // The vault is not linked yet: the backup goes to its folder name without asking.
      const remote = vault.split('/').pop();
      await page.getByTestId('cloud-backup').click();
      await toast(page, 'Backed up to the cloud (version 1)');
      const device = await otherDevice(cloud.url, email, password);
      assert.deepEqual(
        (await device.list()).map((v) => [v.name, v.version]),
        [[remote, 1]],
      );
      await page.locator(`[data-testid="cloud-vault"][data-name="${remote}"]`).waitFor();
      await shot('cloud-backed-up');

      // Change and add files, then restore: the backup comes back, the local versions are kept aside.
      writeFileSync(join(vault, 'a.tavi'), mapJSON('changed'));
      writeFileSync(join(vault, 'c.tavi'), mapJSON('new'));
      const restoreButton = page.locator(`[data-testid="cloud-vault"][data-name="${remote}"] [data-testid="cloud-restore"]`);
      await restoreButton.click();
      await page.getByTestId('confirm-text').waitFor();
      assert.match(await page.getByTestId('confirm-text').textContent(), new RegExp(`Cloud backup ${remote} will fully replace the visible files`));
      await page.getByTestId('confirm-ok').click();
      await toast(page, `Restored ${remote} from the cloud: 1 files written, 1 files removed, 2 local versions backed up to`);
      assert.equal(readFileSync(join(vault, 'a.tavi'), 'utf8'), mapJSON('a'));
      assert.equal(existsSync(join(vault, 'c.tavi')), false);
      const kept = readdirSync(join(vault, '.tavik', 'sync-backup'));
      assert.equal(kept.length, 1);
      assert.equal(readFileSync(join(vault, '.tavik', 'sync-backup', kept[0], 'a.tavi'), 'utf8'), mapJSON('changed'));
      assert.equal(readFileSync(join(vault, '.tavik', 'sync-backup', kept[0], 'c.tavi'), 'utf8'), mapJSON('new'));

      // Only a missing file comes back: nothing local needed keeping.
      unlinkSync(join(vault, 'b.tavi'));
      await restoreButton.click();
      await page.getByTestId('confirm-ok').click();
      await toast(page, `Restored ${remote} from the cloud: 1 files written, 0 files removed, no local backup was needed`);
      assert.equal(readFileSync(join(vault, 'b.tavi'), 'utf8'), mapJSON('b'));

      // Another device backs up meanwhile: this one is told to restore first, and nothing is sent.
      const current = await device.download(remote);
      assert.equal(current.version, 1);
      await device.upload(remote, current.data, 1);
      await page.getByTestId('cloud-backup').click();
      await toast(page, 'The cloud has a newer backup; restore it before backing up');
      assert.equal((await device.list())[0].version, 2);

      // Linked to another remote name: the backup asks before going there; cancelled, nothing is sent.
      const statePath = join(vault, '.tavik', 'sync-state.json');
      const state = JSON.parse(readFileSync(statePath, 'utf8'));
      assert.equal(state.remoteName, remote);
      writeFileSync(statePath, JSON.stringify({ ...state, remoteName: 'Elsewhere' }));
      await page.getByTestId('cloud-backup').click();
      await page.getByTestId('confirm-text').waitFor();
      assert.equal(
        await page.getByTestId('confirm-text').textContent(),
        `This vault is linked to cloud vault Elsewhere; the backup will go there instead of creating a new one named ${remote}`,
      );
      await page.getByTestId('confirm-cancel').click();
      await page.getByTestId('confirm-text').waitFor({ state: 'detached' });
      assert.deepEqual(
        (await device.list()).map((v) => v.name),
        [remote],
      );

      // Signing out forgets the account on this device; the service still knows it.
      await page.getByTestId('cloud-logout').click();
      await page.getByTestId('cloud-signin').waitFor(slow);
    });
  } finally {
    await cloud.stop();
  }
});
