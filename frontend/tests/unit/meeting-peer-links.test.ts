import { describe, expect, it } from 'vitest';
import { canRunMeeting, outgoingTrack, WebRtcPeerLinks, type MediaEnv, type Source } from '@/meeting/peerLinks';

// Just enough of WebRTC to watch what the layer does with senders and descriptions.
class Track {
  stopped = false;
  private listeners: (() => void)[] = [];
  constructor(
    readonly kind: 'audio' | 'video',
    readonly label: string,
  ) {}
  stop() {
    this.stopped = true;
  }
  addEventListener(_type: 'ended', f: () => void) {
    this.listeners.push(f);
  }
  end() {
    this.stopped = true;
    for (const f of this.listeners) f();
  }
}

class Stream {
  tracks: Track[];
  constructor(tracks: Track[] = []) {
    this.tracks = [...tracks];
  }
  getTracks() {
    return [...this.tracks];
  }
  getVideoTracks() {
    return this.tracks.filter((t) => t.kind === 'video');
  }
  addTrack(t: Track) {
    this.tracks.push(t);
  }
  removeTrack(t: Track) {
    this.tracks = this.tracks.filter((x) => x !== t);
  }
}

class Transceiver {
  direction: string;
  currentDirection: string | null = null;
  sender: { track: Track | null; replaceTrack(t: Track | null): Promise<void>; setStreams(): void };
  receiver: { track: Track };
  constructor(kind: 'audio' | 'video', track: Track | null, direction: string) {
    this.direction = direction;
    this.receiver = { track: new Track(kind, `remote ${kind}`) };
    const sender = {
      track,
      replaceTrack: async (t: Track | null) => {
        sender.track = t;
      },
      setStreams: () => undefined,
    };
    this.sender = sender;
  }
}

class PeerConnection {
  transceivers: Transceiver[] = [];
  negotiations = 0;
  closed = false;
  localDescription: { type: string; sdp: string } | null = null;
  remoteDescription: { type: string; sdp: string } | null = null;
  onicecandidate: ((e: { candidate: { toJSON(): object } | null }) => void) | null = null;
  ontrack: ((e: { track: Track }) => void) | null = null;
  constructor(readonly config: RTCConfiguration) {}
  addTransceiver(trackOrKind: Track | 'audio' | 'video', init: { direction: string }) {
    const kind = typeof trackOrKind === 'string' ? trackOrKind : trackOrKind.kind;
    const t = new Transceiver(kind, typeof trackOrKind === 'string' ? null : trackOrKind, init.direction);
    this.transceivers.push(t);
    return t;
  }
  getTransceivers() {
    return this.transceivers;
  }
  sdp() {
    return this.transceivers.map((t) => `m=${t.receiver.track.kind}`).join(' ');
  }
  async createOffer() {
    this.negotiations += 1;
    return { type: 'offer', sdp: this.sdp() };
  }
  async createAnswer() {
    this.negotiations += 1;
    return { type: 'answer', sdp: this.sdp() };
  }
  async setLocalDescription(d: { type: string; sdp: string }) {
    this.localDescription = d;
  }
  async setRemoteDescription(d: { type: string; sdp: string }) {
    this.remoteDescription = d;
    // A remote offer brings one receive-only transceiver per media section.
    if (d.type === 'offer') {
      for (const m of d.sdp.split(' ')) this.transceivers.push(new Transceiver(m.slice(2) as 'audio' | 'video', null, 'recvonly'));
    }
  }
  ice: string[] = [];
  async addIceCandidate(c: { candidate: string }) {
    if (!this.remoteDescription) throw new Error('no remote description');
    this.ice.push(c.candidate);
  }
  close() {
    this.closed = true;
  }
  senders() {
    return Object.fromEntries(this.transceivers.map((t) => [t.receiver.track.kind, t.sender.track?.label ?? null]));
  }
}

function setup() {
  const pcs: PeerConnection[] = [];
  const captures: { source: Source; resolve(s: Stream): void; reject(e: unknown): void }[] = [];
  const capture = (source: Source) =>
    new Promise<MediaStream>((resolve, reject) => {
      captures.push({ source, resolve: (s) => resolve(s as unknown as MediaStream), reject });
    });
  const env: MediaEnv = {
    createPeer: (config) => {
      const pc = new PeerConnection(config);
      pcs.push(pc);
      return pc as unknown as RTCPeerConnection;
    },
    newStream: () => new Stream() as unknown as MediaStream,
    getUserMedia: (c) => capture(c.audio ? 'mic' : 'camera'),
    getDisplayMedia: () => capture('screen'),
  };
  const links = new WebRtcPeerLinks(env);
  // Switches a source on and lets the browser grant it with `tracks`.
  const grant = async (source: Source, ...tracks: Track[]) => {
    const done = links.setSource(source, true);
    captures.shift()!.resolve(new Stream(tracks));
    await done;
  };
  return { links, pcs, captures, grant };
}

const videoOf = (links: WebRtcPeerLinks) => (links.view.preview?.getVideoTracks()[0] as unknown as Track | undefined)?.label ?? null;

describe('peer links', () => {
  it('offers one audio and one video section carrying the tracks that are on, and sends its ICE candidates', async () => {
    const { links, pcs, grant } = setup();
    const mic = new Track('audio', 'mic');
    await grant('mic', mic);
    const ice: object[] = [];
    links.create(2, [{ urls: 'stun:127.0.0.1' }], (c) => ice.push(c));
    const d = await links.offer(2);
    expect(d).toEqual({ type: 'offer', sdp: 'm=audio m=video' });
    expect(pcs[0].config).toEqual({ iceServers: [{ urls: 'stun:127.0.0.1' }] });
    expect(pcs[0].transceivers.map((t) => t.direction)).toEqual(['sendrecv', 'sendrecv']);
    expect(pcs[0].senders()).toEqual({ audio: 'mic', video: null });
    pcs[0].onicecandidate!({ candidate: { toJSON: () => ({ candidate: 'c1' }) } });
    pcs[0].onicecandidate!({ candidate: null });
    expect(ice).toEqual([{ candidate: 'c1' }]);
    await links.acceptAnswer(2, { type: 'answer', sdp: 'x' });
    expect(pcs[0].remoteDescription).toEqual({ type: 'answer', sdp: 'x' });
  });

  it('answers by sending on every offered section with the current tracks', async () => {
    const { links, pcs, grant } = setup();
    await grant('camera', new Track('video', 'cam'));
    links.create(3, [], () => undefined);
    const d = await links.answer(3, { type: 'offer', sdp: 'm=audio m=video' });
    expect(d.type).toBe('answer');
    expect(pcs[0].transceivers.map((t) => t.direction)).toEqual(['sendrecv', 'sendrecv']);
    expect(pcs[0].senders()).toEqual({ audio: null, video: 'cam' });
  });

  it('swaps tracks on every connection without negotiating again: the screen replaces the camera, which comes back after', async () => {
    const { links, pcs, grant } = setup();
    links.create(2, [], () => undefined);
    links.create(3, [], () => undefined);
    await links.offer(2);
    await links.answer(3, { type: 'offer', sdp: 'm=audio m=video' });
    const cam = new Track('video', 'cam');
    const screen = new Track('video', 'screen');
    const steps: [string, () => Promise<void>, Record<string, string | null>, string | null][] = [
      ['camera on', () => grant('camera', cam), { audio: null, video: 'cam' }, 'cam'],
      ['screen on', () => grant('screen', screen), { audio: null, video: 'screen' }, 'screen'],
      ['mic on', () => grant('mic', new Track('audio', 'mic')), { audio: 'mic', video: 'screen' }, 'screen'],
      ['screen off', () => links.setSource('screen', false), { audio: 'mic', video: 'cam' }, 'cam'],
      ['camera off', () => links.setSource('camera', false), { audio: 'mic', video: null }, null],
    ];
    for (const [step, act, senders, preview] of steps) {
      await act();
      for (const pc of pcs) expect(pc.senders(), step).toEqual(senders);
      expect(videoOf(links), step).toBe(preview);
    }
    expect(screen.stopped && cam.stopped).toBe(true);
    expect(pcs.map((pc) => pc.negotiations)).toEqual([1, 1]);
  });

  it('turning the camera on while sharing keeps the screen on the sender', async () => {
    const { links, pcs, grant } = setup();
    links.create(2, [], () => undefined);
    await links.offer(2);
    await grant('screen', new Track('video', 'screen'));
    await grant('camera', new Track('video', 'cam'));
    expect(pcs[0].senders().video).toBe('screen');
    expect(links.view).toMatchObject({ camera: true, screen: true });
  });

  it('brings the camera back when the browser ends the screen capture by itself', async () => {
    const { links, pcs, grant } = setup();
    links.create(2, [], () => undefined);
    await links.offer(2);
    await grant('camera', new Track('video', 'cam'));
    const screen = new Track('video', 'screen');
    await grant('screen', screen);
    screen.end();
    await Promise.resolve();
    expect(links.view.screen).toBe(false);
    expect(pcs[0].senders().video).toBe('cam');
  });

  it.each([
    ['the user left', (l: WebRtcPeerLinks) => l.closeAll()],
    ['the user switched it off again', (l: WebRtcPeerLinks) => void l.setSource('camera', false)],
  ])('stops a capture that finishes after %s', async (_n, meanwhile) => {
    const { links, pcs, captures } = setup();
    links.create(2, [], () => undefined);
    await links.offer(2);
    const done = links.setSource('camera', true);
    meanwhile(links);
    const late = new Track('video', 'cam');
    captures.shift()!.resolve(new Stream([late]));
    await done;
    expect(late.stopped).toBe(true);
    expect(links.view.camera).toBe(false);
    for (const pc of pcs) expect(pc.senders().video).toBe(null);
  });

  it('keeps only the requested kind of a capture', async () => {
    const { links, grant } = setup();
    const extra = new Track('audio', 'tab audio');
    await grant('screen', new Track('video', 'screen'), extra);
    expect(extra.stopped).toBe(true);
    expect(videoOf(links)).toBe('screen');
  });

  it.each([
    ['NotAllowedError', 'MEDIA_DENIED'],
    ['NotFoundError', 'MEDIA_NOT_FOUND'],
    ['AbortError', 'MEDIA_FAILED'],
  ])('a refused request (%s) leaves the source off with code %s', async (name, code) => {
    const { links, captures } = setup();
    const done = links.setSource('mic', true);
    captures.shift()!.reject(Object.assign(new Error('no'), { name }));
    await done;
    expect(links.view).toMatchObject({ mic: false, error: code });
  });

  it('gathers incoming tracks per member and forgets a member that left; leaving stops every local track', async () => {
    const { links, pcs, grant } = setup();
    const mic = new Track('audio', 'mic');
    await grant('mic', mic);
    links.create(2, [], () => undefined);
    links.create(3, [], () => undefined);
    const a = new Track('video', 'v2');
    pcs[0].ontrack!({ track: a });
    pcs[0].ontrack!({ track: a });
    pcs[0].ontrack!({ track: new Track('audio', 'a2') });
    expect(links.view.remotes.map((r) => [r.id, r.stream.getTracks().length])).toEqual([
      [2, 2],
      [3, 0],
    ]);
    links.close(2);
    expect(pcs[0].closed).toBe(true);
    expect(links.view.remotes.map((r) => r.id)).toEqual([3]);
    // A member who reconnects gets a fresh connection in place of the old one.
    links.create(3, [], () => undefined);
    expect(pcs[1].closed).toBe(true);
    expect(links.view.remotes.map((r) => r.id)).toEqual([3]);
    links.closeAll();
    expect(pcs.every((pc) => pc.closed)).toBe(true);
    expect(mic.stopped).toBe(true);
    expect(links.view).toMatchObject({ mic: false, remotes: [], preview: null });
  });

  it.each([
    ['answering', (l: WebRtcPeerLinks) => l.answer(2, { type: 'offer', sdp: 'm=audio m=video' })],
    [
      'offering',
      async (l: WebRtcPeerLinks) => {
        await l.offer(2);
        await l.acceptAnswer(2, { type: 'answer', sdp: 'm=audio m=video' });
      },
    ],
  ])('keeps candidates that come before the description until it is set (%s)', async (_n, settle) => {
    const { links, pcs } = setup();
    links.create(2, [], () => undefined);
    await links.addIce(2, { candidate: 'early' });
    expect(pcs[0].ice).toEqual([]);
    await settle(links);
    await links.addIce(2, { candidate: 'late' });
    expect(pcs[0].ice).toEqual(['early', 'late']);
  });

  it('refuses work for a member it has no connection to', async () => {
    const { links } = setup();
    await expect(links.offer(7)).rejects.toThrow();
    await expect(links.addIce(7, { candidate: 'c' })).rejects.toThrow();
  });

  it('sees whether the page can hold a meeting', () => {
    expect(canRunMeeting({})).toBe(false);
    expect(canRunMeeting({ RTCPeerConnection: class {} })).toBe(true);
  });

  it('sends the screen before the camera', () => {
    const cam = new Track('video', 'c') as unknown as MediaStreamTrack;
    const scr = new Track('video', 's') as unknown as MediaStreamTrack;
    expect(outgoingTrack({ mic: null, camera: cam, screen: scr }, 'video')).toBe(scr);
    expect(outgoingTrack({ mic: null, camera: cam, screen: null }, 'video')).toBe(cam);
    expect(outgoingTrack({ mic: null, camera: cam, screen: scr }, 'audio')).toBe(null);
  });
});
