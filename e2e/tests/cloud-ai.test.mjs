import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withApp, mapJSON, startCloud } from '../lib/harness.mjs';
import { startFakeModel } from '../lib/fake-model.mjs';

// Generous bounds: registration hashes the password with Argon2 on a busy machine.
const slow = { timeout: 60000 };

// One streamed chat on the account's cloud AI from a second device of the account; it
// counts against the same daily calls.
async function cloudCall(base, account, password) {
  const login = await fetch(`${base}/auth/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ account, password }),
  });
  assert.equal(login.status, 200, await login.clone().text());
  const { token } = await login.json();
  const r = await fetch(`${base}/ai/chat`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}`, Accept: 'text/event-stream', 'Content-Type': 'application/json' },
    body: JSON.stringify({ messages: [{ role: 'user', content: 'hi' }] }),
  });
  return { status: r.status, body: await r.text() };
}

async function quotaLine(page) {
  await page.getByTestId('sidebar-ai-settings').click();
  const dialog = page.getByTestId('ai-models-dialog');
  await dialog.waitFor();
  const line = page.getByTestId('ai-cloud-line');
  return { dialog, line };
}

test('the AI dialog shows the cloud AI quota of the signed-in account, and a used-up daily limit says so', async () => {
  const fake = await startFakeModel();
  const cloud = await startCloud({ aiBaseURL: fake.base, aiModel: 'cloud-model', aiCallsPerDay: 2 });
  const email = 'quota@example.com';
  const password = 'correct horse battery';
  try {
    await withApp({ files: { 'a.tavi': mapJSON('a') }, keyring: true }, async ({ page, shot }) => {
      await page.waitForSelector('#startup-screen', { state: 'detached', timeout: 15000 });

      // Signed out: the cloud section asks for a sign-in.
      let { line } = await quotaLine(page);
      await page.getByText('Sign in to cloud backup to use', { exact: true }).waitFor();
      await page.keyboard.press('Escape');
      await page.getByTestId('ai-models-dialog').waitFor({ state: 'detached' });

      await page.locator('[data-testid="sidebar"] >> text=Account').first().click();
      await page.getByTestId('cloud-dialog').waitFor();
      await page.getByTestId('cloud-server').fill(cloud.url);
      await page.getByTestId('cloud-account').fill(email);
      await page.getByTestId('cloud-password').fill(password);
      await page.getByTestId('cloud-consent').click();
      await page.getByTestId('cloud-age-adult').click();
      await page.getByTestId('cloud-register').click();
      await page.getByTestId('cloud-account-view').waitFor(slow);
      await page.keyboard.press('Escape');
      await page.getByTestId('cloud-dialog').waitFor({ state: 'detached' });

      // Signed in, nothing used yet; then one call of two.
      ({ line } = await quotaLine(page));
      await page.locator('[data-testid="ai-cloud-line"]', { hasText: '0% used this month · 0 calls' }).waitFor();
      await page.keyboard.press('Escape');
      await page.getByTestId('ai-models-dialog').waitFor({ state: 'detached' });
      const first = await cloudCall(cloud.url, email, password);
      assert.equal(first.status, 200, first.body);
      assert.match(first.body, /Hel/);

      ({ line } = await quotaLine(page));
      await page.locator('[data-testid="ai-cloud-line"]', { hasText: '50% used this month · 1 calls' }).waitFor();
      await page.keyboard.press('Escape');
      await page.getByTestId('ai-models-dialog').waitFor({ state: 'detached' });

      // The second call uses the day up: the line names the daily limit and when it ends.
      assert.equal((await cloudCall(cloud.url, email, password)).status, 200);
      const refused = await cloudCall(cloud.url, email, password);
      assert.equal(refused.status, 429, refused.body);
      ({ line } = await quotaLine(page));
      await page.locator('[data-testid="ai-cloud-line"]', { hasText: 'Daily protection limit reached' }).waitFor();
      const text = await line.textContent();
      assert.match(
        text,
        /^Daily protection limit reached · 100% used this month · 2 calls · available again .*\d{1,2}:\d{2}.*UTC$/,
      );
      await shot('cloud-ai-quota-used-up');
      assert.equal(fake.requests.filter((r) => r.path === '/v1/chat/completions').length, 2);
    });
  } finally {
    await cloud.stop();
    await fake.stop();
  }
});
