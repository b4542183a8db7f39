// Two people see each other: each page from its own `tavik serve` and account, Chromium's
// fake camera and screen, peer connections negotiated through the relay of our own cloud
// service. Frames are counted on the <video> elements themselves, and the senders are
// read from the page's peer connections (recorded by an init script) to see the screen
// take the camera's place and give it back without a new offer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts } from '../lib/harness.mjs';
import { openMeeting, withMeeting } from '../lib/meeting.mjs';

const wait = { timeout: 30000 };
const FAKE_MEDIA = ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'];

// Keeps every peer connection the page makes, so the test can look at its senders.
function recordPeerConnections() {
  const Native = window.RTCPeerConnection;
  window.__peers = [];
  window.RTCPeerConnection = class extends Native {
    constructor(...args) {
      super(...args);
      window.__peers.push(this);
    }
  };
}

// Waits until the remote tile's video has shown `want` new frames; returns its size.
async function framesArrive(page, want = 10) {
  const tile = page.locator('[data-testid="meeting-tile"] video').first();
  await tile.waitFor(wait);
  return tile.evaluate(
    (video, want) =>
      new Promise((resolve, reject) => {
        let seen = 0;
        const timer = setTimeout(() => reject(new Error(`only ${seen} frames in 30 s (readyState ${video.readyState})`)), 30000);
        const next = () =>
          video.requestVideoFrameCallback(() => {
            if (++seen >= want) {
              clearTimeout(timer);
              resolve({ frames: seen, width: video.videoWidth, height: video.videoHeight });
            } else next();
          });
        next();
      }),
    want,
  );
}

// The video sender of the page's one live connection: its track's label and the local
// description, which stays the same as long as nothing is renegotiated.
function videoSender(page) {
  return page.evaluate(() => {
    const pcs = window.__peers.filter((pc) => pc.connectionState !== 'closed');
    if (pcs.length !== 1) return { connections: pcs.length };
    const pc = pcs[0];
    const sender = pc.getTransceivers().find((t) => t.receiver.track.kind === 'video')?.sender;
    return {
      connections: 1,
      label: sender?.track?.label ?? null,
      state: sender?.track?.readyState ?? null,
      sdp: pc.localDescription?.sdp ?? '',
      signaling: pc.signalingState,
    };
  });
}

// Waits until the video sender carries the track labelled `is`, or any live track not
// labelled `not`: replaceTrack finishes a little after the switch shows the new state.
async function senderBecomes(page, { is, not }) {
  await page.waitForFunction(
    ([is, not]) => {
      const pc = window.__peers.find((p) => p.connectionState !== 'closed');
      const track = pc?.getTransceivers().find((t) => t.receiver.track.kind === 'video')?.sender.track;
      if (!track || track.readyState !== 'live') return false;
      return is !== undefined ? track.label === is : track.label !== not;
    },
    [is, not],
    wait,
  );
  return videoSender(page);
}

async function switchSource(page, source, on) {
  const sw = page.getByTestId(`meeting-switch-${source}`);
  await sw.click();
  await page.waitForFunction(
    ([source, on]) => document.querySelector(`[data-testid="meeting-switch-${source}"]`)?.classList.contains('n-switch--active') === on,
    [source, on],
    wait,
  );
}

test('two people see each other; sharing the screen replaces the camera on the sender and the camera comes back', async () => {
  const people = [
    { email: 'ana@example.com', name: 'Ana' },
    { email: 'ben@example.com', name: 'Ben' },
  ];
  await withMeeting({ people, browserArgs: FAKE_MEDIA }, async ({ people: [a, b], browser }) => {
    // Signed in already (the account lives in each backend); reloaded with the recorder.
    await browser.context.addInitScript(recordPeerConnections);
    for (const p of [a, b]) {
      await p.page.reload();
      await p.page.waitForFunction(() => document.documentElement.dataset.ready === '1', null, wait);
      await p.page.getByTestId('sidebar-meeting').waitFor(wait);
    }
    // Ana starts a room and joins it; Ben joins by its number.
    await openMeeting(a.page);
    await a.page.getByTestId('meeting-start').click();
    await a.page.getByTestId('meeting-started').waitFor(wait);
    const room = (await a.page.getByTestId('meeting-room-number').textContent()).replace(/ /g, '');
    await a.page.getByTestId('meeting-consent').click();
    await a.page.getByTestId('meeting-join-started').click();
    await a.page.locator('[data-testid="meeting-room"][data-state="joined"]').waitFor(wait);
    await openMeeting(b.page);
    await b.page.getByTestId('meeting-consent').click();
    await b.page.getByTestId('meeting-join-input').locator('input').fill(room);
    await b.page.getByTestId('meeting-join').click();
    await b.page.locator('[data-testid="meeting-room"][data-state="joined"]').waitFor(wait);

    // Both cameras and microphones on, after the connection was negotiated without them.
    for (const p of [a, b]) {
      await p.page.locator('[data-testid="meeting-tile"]').waitFor(wait);
      await switchSource(p.page, 'camera', true);
      await switchSource(p.page, 'mic', true);
    }
    for (const [p, other] of [
      [a, 'Ben'],
      [b, 'Ana'],
    ]) {
      const got = await framesArrive(p.page);
      assert.ok(got.width > 0 && got.height > 0, `video of ${other} has a size: ${JSON.stringify(got)}`);
      assert.equal(await p.page.locator('[data-testid="meeting-tile"] figcaption').textContent(), other);
      // The audio track exists from the negotiation on; it unmutes once sound arrives.
      await p.page.waitForFunction(
        () => document.querySelector('[data-testid="meeting-tile"] video')?.srcObject?.getAudioTracks()[0]?.muted === false,
        null,
        wait,
      );
    }
    await a.page.screenshot({ path: join(artifacts, 'meeting-media.png') });

    const camera = await videoSender(a.page);
    assert.equal(camera.connections, 1);
    assert.ok(camera.label && camera.state === 'live', `Ana's camera is on the sender: ${JSON.stringify(camera)}`);

    // The screen takes the camera's place on the same sender; nothing is renegotiated.
    await switchSource(a.page, 'screen', true);
    const screen = await senderBecomes(a.page, { not: camera.label });
    assert.equal(screen.sdp, camera.sdp, 'no new offer');
    assert.equal(screen.signaling, 'stable');
    const preview = await a.page.locator('[data-testid="meeting-tile-local"] video').evaluate((v) => v.srcObject.getVideoTracks()[0].label);
    assert.equal(preview, screen.label, 'Ana sees what she sends');
    await framesArrive(b.page);

    // Sharing ends: the camera, still on, comes back.
    await switchSource(a.page, 'screen', false);
    const back = await senderBecomes(a.page, { is: camera.label });
    assert.equal(back.sdp, camera.sdp, 'still no new offer');
    await framesArrive(b.page);

    // Leaving stops the camera and closes the connection; the other side loses the tile.
    await a.page.getByTestId('meeting-leave').click();
    await a.page.locator('[data-testid="meeting-room"][data-state="closed"]').waitFor(wait);
    assert.equal((await videoSender(a.page)).connections, 0);
    await b.page.locator('[data-testid="meeting-tile"]').waitFor({ state: 'detached', ...wait });
    for (const p of [a, b]) assert.deepEqual(p.errors, []);

    // A page without peer connections finds out for itself; outside the desktop window
    // it has no browser to hand over to and says that media cannot work here.
    await browser.context.addInitScript(() => delete window.RTCPeerConnection);
    await a.page.reload();
    await a.page.waitForFunction(() => document.documentElement.dataset.ready === '1', null, wait);
    await openMeeting(a.page);
    await a.page.getByTestId('meeting-no-media').waitFor(wait);
    assert.equal(await a.page.getByTestId('meeting-open-browser').count(), 0);
  });
});
