// Three people meet through our own cloud service, each from a `tavik serve` signed in to
// an account of their own: starting a room, joining by link and by number, chat and the
// whiteboard both ways, the board handed to a late joiner, leaving and rejoining, the
// full room, and the lobby's refusals.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts } from '../lib/harness.mjs';
import { openMeeting, socketMember, withMeeting, addAccount } from '../lib/meeting.mjs';

const wait = { timeout: 20000 };

async function joinWith(page, text) {
  await openMeeting(page);
  await page.getByTestId('meeting-consent').click();
  await page.getByTestId('meeting-join-input').locator('input').fill(text);
  await page.getByTestId('meeting-join').click();
}

const memberCount = (page) => page.getByTestId('meeting-member').count();
async function waitMembers(page, n) {
  try {
    await page.waitForFunction((n) => document.querySelectorAll('[data-testid="meeting-member"]').length === n, n, wait);
  } catch (e) {
    const seen = await page.getByTestId('meeting-member').allTextContents();
    const error = await page.getByTestId('meeting-error').allTextContents();
    throw new Error(`waiting for ${n} members, the page lists ${JSON.stringify(seen)}, error ${JSON.stringify(error)}: ${e.message}`);
  }
}
async function waitStrokes(page, n) {
  await page.waitForFunction((n) => document.querySelector('[data-testid="meeting-canvas"]')?.dataset.strokes === String(n), n, wait);
}

// Drags across the board from (x0, y0) to (x1, y1), given as fractions of its size.
async function drawLine(page, x0, y0, x1, y1) {
  const box = await page.getByTestId('meeting-canvas').boundingBox();
  const at = (fx, fy) => [box.x + fx * box.width, box.y + fy * box.height];
  await page.mouse.move(...at(x0, y0));
  await page.mouse.down();
  for (let i = 1; i <= 8; i++) await page.mouse.move(...at(x0 + ((x1 - x0) * i) / 8, y0 + ((y1 - y0) * i) / 8));
  await page.mouse.up();
}

// Pixels of the board's own canvas close to `hex`.
function boardPixels(page, hex) {
  return page.evaluate((hex) => {
    const c = document.querySelector('[data-testid="meeting-canvas"]');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const want = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
    let n = 0;
    for (let i = 0; i < d.length; i += 4) {
      if (d[i + 3] > 200 && want.every((v, k) => Math.abs(d[i + k] - v) < 24)) n++;
    }
    return n;
  }, hex);
}

async function chatTexts(page) {
  return page.getByTestId('meeting-chat-message').evaluateAll((els) =>
    els.map((e) => [e.querySelector('[data-testid="meeting-chat-from"]').textContent, e.querySelector('[data-testid="meeting-chat-text"]').textContent]),
  );
}

async function errorText(page) {
  const el = page.getByTestId('meeting-error');
  await el.waitFor(wait);
  return (await el.textContent()).trim();
}

test('three people meet: link and number, chat and whiteboard both ways, late joiner, leave and rejoin, full room', async () => {
  const people = [
    { email: 'ana@example.com', name: 'Ana <b>bold</b>' },
    { email: 'ben@example.com', name: 'Ben' },
    { email: 'cleo@example.com', name: 'Cleo' },
  ];
  await withMeeting({ people }, async ({ cloud, people: [a, b, c] }) => {
    // Ana starts a room: the number in groups of three, the invite link and its QR code.
    await openMeeting(a.page);
    assert.match(await a.page.getByTestId('meeting-consent-text').textContent(), /other members see your account name/);
    await a.page.getByTestId('meeting-start').click();
    await a.page.getByTestId('meeting-started').waitFor(wait);
    const shown = await a.page.getByTestId('meeting-room-number').textContent();
    assert.match(shown, /^\d{3} \d{3} \d{3}$/);
    const room = shown.replace(/ /g, '');
    const link = await a.page.getByTestId('meeting-invite-link').textContent();
    assert.equal(link, `${new URL(a.server.url).origin}/meet/${room}`);
    assert.equal(await a.page.getByTestId('meeting-qr').getAttribute('data-link'), link);
    assert.ok(await a.page.getByTestId('meeting-qr').evaluate((c) => c.width > 100), 'the QR code is drawn');
    await a.page.screenshot({ path: join(artifacts, 'meeting-started.png') });

    // Joining waits for the consent.
    assert.equal(await a.page.getByTestId('meeting-join-started').isDisabled(), true);
    await a.page.getByTestId('meeting-consent').click();
    await a.page.getByTestId('meeting-join-started').click();
    await a.page.locator('[data-testid="meeting-room"][data-state="joined"]').waitFor(wait);
    assert.equal(await a.page.getByTestId('meeting-room-title').textContent(), `Room ${shown}`);

    // Ben pastes the invite link.
    await joinWith(b.page, link);
    await b.page.locator('[data-testid="meeting-room"][data-state="joined"]').waitFor(wait);
    await waitMembers(a.page, 2);
    await waitMembers(b.page, 2);
    // A name is text, never markup.
    const names = await b.page.getByTestId('meeting-member').allTextContents();
    assert.deepEqual(names, ['you', 'Ana <b>bold</b>']);
    assert.equal(await b.page.locator('[data-testid="meeting-members"] b').count(), 0);
    assert.deepEqual(await a.page.getByTestId('meeting-member').allTextContents(), ['you', 'Ben']);

    // Chat both ways; markup in a message stays text.
    await a.page.getByTestId('meeting-chat-input').locator('input').fill('hello <i>Ben</i>');
    await a.page.getByTestId('meeting-chat-send').click();
    await b.page.waitForFunction(() => document.querySelectorAll('[data-testid="meeting-chat-message"]').length === 1, null, wait);
    assert.deepEqual(await chatTexts(b.page), [['Ana <b>bold</b>', 'hello <i>Ben</i>']]);
    assert.equal(await b.page.locator('[data-testid="meeting-chat"] i').count(), 0);
    await b.page.getByTestId('meeting-chat-input').locator('input').fill('hi Ana');
    await b.page.getByTestId('meeting-chat-input').locator('input').press('Enter');
    await a.page.waitForFunction(() => document.querySelectorAll('[data-testid="meeting-chat-message"]').length === 2, null, wait);
    assert.deepEqual(await chatTexts(a.page), [
      ['you', 'hello <i>Ben</i>'],
      ['Ben', 'hi Ana'],
    ]);

    // Whiteboard both ways: Ana's thick black line, Ben's red one.
    await a.page.getByTestId('meeting-width-8').click();
    await drawLine(a.page, 0.1, 0.2, 0.5, 0.2);
    await waitStrokes(b.page, 1);
    await b.page.getByTestId('meeting-color-c0433f').click();
    await drawLine(b.page, 0.2, 0.7, 0.8, 0.7);
    await waitStrokes(a.page, 2);
    await waitStrokes(b.page, 2);
    assert.ok((await boardPixels(a.page, '#c0433f')) > 50, "Ben's red line is drawn on Ana's board");
    assert.ok((await boardPixels(b.page, '#222222')) > 50, "Ana's black line is drawn on Ben's board");

    // Cleo comes later, typing the number with spaces: the strokes arrive in "welcome".
    await joinWith(c.page, shown);
    await c.page.locator('[data-testid="meeting-room"][data-state="joined"]').waitFor(wait);
    await waitStrokes(c.page, 2);
    assert.ok((await boardPixels(c.page, '#c0433f')) > 50);
    await c.page.screenshot({ path: join(artifacts, 'meeting-room.png') });
    await waitMembers(a.page, 3);
    // The eraser takes the stroke under the pointer, everywhere.
    await c.page.getByTestId('meeting-eraser').click();
    const box = await c.page.getByTestId('meeting-canvas').boundingBox();
    await c.page.mouse.click(box.x + 0.5 * box.width, box.y + 0.7 * box.height);
    await waitStrokes(a.page, 1);
    await waitStrokes(b.page, 1);
    assert.equal(await boardPixels(a.page, '#c0433f'), 0);

    // Ben leaves: the others see him go; he rejoins and gets the board again.
    await b.page.getByTestId('meeting-leave').click();
    await b.page.getByTestId('meeting-left').waitFor(wait);
    await waitMembers(a.page, 2);
    await b.page.getByTestId('meeting-rejoin').click();
    await b.page.locator('[data-testid="meeting-room"][data-state="joined"]').waitFor(wait);
    await waitStrokes(b.page, 1);
    await waitMembers(a.page, 3);
    await waitMembers(b.page, 3);
    await b.page.getByTestId('meeting-chat-input').locator('input').fill('back again');
    await b.page.getByTestId('meeting-chat-send').click();
    await c.page.waitForFunction(() => [...document.querySelectorAll('[data-testid="meeting-chat-text"]')].some((e) => e.textContent === 'back again'), null, wait);

    // Clear empties every board.
    await a.page.getByTestId('meeting-clear').click();
    await waitStrokes(b.page, 0);
    await waitStrokes(c.page, 0);

    // Five plain clients fill the room to eight; Cleo leaves, one more takes her place,
    // and her rejoin meets the full room.
    const filler = await addAccount(cloud, { email: 'filler@example.com', name: 'Filler' });
    const sockets = [];
    try {
      for (let i = 0; i < 5; i++) sockets.push(await socketMember(cloud, filler, room));
      await waitMembers(a.page, 8);
      await c.page.getByTestId('meeting-leave').click();
      await waitMembers(a.page, 7);
      sockets.push(await socketMember(cloud, filler, room));
      await waitMembers(a.page, 8);
      await c.page.getByTestId('meeting-rejoin').click();
      assert.equal(await errorText(c.page), 'The room is full. Up to eight people can join.');
      assert.equal(await c.page.getByTestId('meeting-room').getAttribute('data-state'), 'closed');
      // A plain client is refused the same way.
      await assert.rejects(socketMember(cloud, filler, room), (e) => e.status === 409 && /ROOM_FULL/.test(e.body));
    } finally {
      for (const s of sockets) await s.close();
    }
    await waitMembers(a.page, 2);

    // Back in the lobby: the refusals before any relay opens.
    await c.page.getByTestId('meeting-other-room').click();
    await c.page.getByTestId('meeting-lobby').waitFor();
    await c.page.getByTestId('meeting-join-input').locator('input').fill('1234 5678');
    await c.page.getByTestId('meeting-join').click();
    assert.equal(await errorText(c.page), 'A room number has nine digits');
    const unknown = room === '000000001' ? '000000002' : '000000001';
    await c.page.getByTestId('meeting-join-input').locator('input').fill(unknown);
    await c.page.getByTestId('meeting-join').click();
    await c.page.getByTestId('meeting-error').filter({ hasText: 'This room does not exist or has ended' }).waitFor(wait);

    for (const p of [a, b, c]) assert.deepEqual(p.errors, []);
    assert.ok((await memberCount(a.page)) === 2);
  });
});
