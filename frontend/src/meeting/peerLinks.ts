// The WebRTC side of a meeting: one peer connection per other member, and the local
// microphone, camera and screen. Every connection carries exactly one audio and one
// video transceiver, negotiated once; switching a source on or off, or the screen taking
// the camera's place, only swaps the track on those senders (`replaceTrack`), so no
// offer or answer is ever exchanged again after the first.
import { markRaw, reactive } from 'vue';
import { meetingErrorCode } from './errors';
import type { Description, PeerId } from './protocol';
import type { PeerLinks } from './session';

// What the browser provides; tests hand in fakes, since jsdom has no WebRTC.
export interface MediaEnv {
  createPeer(config: RTCConfiguration): RTCPeerConnection;
  newStream(): MediaStream;
  getUserMedia(c: MediaStreamConstraints): Promise<MediaStream>;
  getDisplayMedia(c: DisplayMediaStreamOptions): Promise<MediaStream>;
}

export type Source = 'mic' | 'camera' | 'screen';
type Kind = 'audio' | 'video';

// Whether this page can hold a meeting at all. The desktop window's web view has no
// peer connections; there the meeting is opened in the system browser instead.
export function canRunMeeting(g: object = globalThis): boolean {
  return typeof (g as { RTCPeerConnection?: unknown }).RTCPeerConnection === 'function';
}

export function browserMediaEnv(): MediaEnv {
  return {
    createPeer: (config) => new RTCPeerConnection(config),
    newStream: () => new MediaStream(),
    getUserMedia: (c) => navigator.mediaDevices.getUserMedia(c),
    getDisplayMedia: (c) => navigator.mediaDevices.getDisplayMedia(c),
  };
}

// The kind a transceiver carries. Its sender may hold no track, but its receiver always
// has one, of the negotiated kind.
export function transceiverKind(t: RTCRtpTransceiver): Kind | null {
  const kind = t.receiver.track?.kind ?? t.sender.track?.kind;
  return kind === 'audio' || kind === 'video' ? kind : null;
}

export interface LocalTracks {
  mic: MediaStreamTrack | null;
  camera: MediaStreamTrack | null;
  screen: MediaStreamTrack | null;
}

// The track that goes out for a kind: a shared screen has the video sender to itself,
// whether the camera is on or not.
export function outgoingTrack(local: LocalTracks, kind: Kind): MediaStreamTrack | null {
  return kind === 'audio' ? local.mic : (local.screen ?? local.camera);
}

export interface RemoteTile {
  id: PeerId;
  stream: MediaStream;
  // Bumped on every track that arrives, so views re-attach the stream.
  tracks: number;
}

interface Peer {
  pc: RTCPeerConnection;
  remote: MediaStream;
  // Candidates that came before the peer's description: a connection refuses them until
  // it has one, and the relay gives no order between an offer's work and later messages.
  earlyIce: RTCIceCandidateInit[];
}

const CONSTRAINTS: Record<Source, MediaStreamConstraints> = {
  mic: { audio: true, video: false },
  camera: { audio: false, video: true },
  screen: {},
};

export class WebRtcPeerLinks implements PeerLinks {
  readonly view = reactive({
    mic: false,
    camera: false,
    screen: false,
    // The code of the last failed media request ('' when none).
    error: '',
    // What this page sends as video, for its own tile.
    preview: null as MediaStream | null,
    remotes: [] as RemoteTile[],
  });
  private peers = new Map<PeerId, Peer>();
  private local: LocalTracks = { mic: null, camera: null, screen: null };
  // The stream the senders name, so the far side sees our audio and video as one member's.
  private localStream: MediaStream;
  // Bumped on every switch of a source and on leaving: a capture that finishes after
  // either is stale and its tracks are stopped.
  private requests: Record<Source, number> = { mic: 0, camera: 0, screen: 0 };

  constructor(private readonly env: MediaEnv = browserMediaEnv()) {
    this.localStream = markRaw(env.newStream());
  }

  create(id: PeerId, iceServers: RTCIceServer[], sendIce: (c: RTCIceCandidateInit) => void): void {
    this.close(id);
    const pc = this.env.createPeer({ iceServers });
    const remote = markRaw(this.env.newStream());
    const peer: Peer = { pc, remote, earlyIce: [] };
    pc.onicecandidate = (e) => {
      if (e.candidate && this.peers.get(id) === peer) sendIce(e.candidate.toJSON());
    };
    pc.ontrack = (e) => {
      if (this.peers.get(id) !== peer) return;
      if (!remote.getTracks().includes(e.track)) remote.addTrack(e.track);
      const tile = this.view.remotes.find((r) => r.id === id);
      if (tile) tile.tracks += 1;
    };
    this.peers.set(id, peer);
    this.view.remotes.push({ id, stream: remote, tracks: 0 });
  }

  async offer(id: PeerId): Promise<Description> {
    const { pc } = this.peer(id);
    for (const kind of ['audio', 'video'] as const) {
      // The transceiver exists from now on, so a switch made while the offer is being
      // made reaches it through `route`.
      pc.addTransceiver(outgoingTrack(this.local, kind) ?? kind, { direction: 'sendrecv', streams: [this.localStream] });
    }
    await pc.setLocalDescription(await pc.createOffer());
    return { type: 'offer', sdp: pc.localDescription?.sdp ?? '' };
  }

  async answer(id: PeerId, offer: Description): Promise<Description> {
    const peer = this.peer(id);
    const { pc } = peer;
    await pc.setRemoteDescription(offer);
    await this.flushIce(peer);
    for (const t of pc.getTransceivers()) {
      const kind = transceiverKind(t);
      if (!kind) continue;
      t.direction = 'sendrecv';
      t.sender.setStreams?.(this.localStream);
      await t.sender.replaceTrack(outgoingTrack(this.local, kind));
    }
    await pc.setLocalDescription(await pc.createAnswer());
    return { type: 'answer', sdp: pc.localDescription?.sdp ?? '' };
  }

  async acceptAnswer(id: PeerId, answer: Description): Promise<void> {
    const peer = this.peer(id);
    await peer.pc.setRemoteDescription(answer);
    await this.flushIce(peer);
  }

  async addIce(id: PeerId, candidate: RTCIceCandidateInit): Promise<void> {
    const peer = this.peer(id);
    if (!peer.pc.remoteDescription) {
      peer.earlyIce.push(candidate);
      return;
    }
    await peer.pc.addIceCandidate(candidate);
  }

  private async flushIce(peer: Peer): Promise<void> {
    for (const c of peer.earlyIce.splice(0)) await peer.pc.addIceCandidate(c).catch(() => undefined);
  }

  close(id: PeerId): void {
    const peer = this.peers.get(id);
    if (!peer) return;
    this.peers.delete(id);
    peer.pc.close();
    const i = this.view.remotes.findIndex((r) => r.id === id);
    if (i >= 0) this.view.remotes.splice(i, 1);
  }

  // Leaving: every connection closed, every local source off, pending captures stale.
  closeAll(): void {
    for (const id of [...this.peers.keys()]) this.close(id);
    for (const source of ['mic', 'camera', 'screen'] as const) {
      this.requests[source] += 1;
      this.local[source]?.stop();
      this.local[source] = null;
      this.view[source] = false;
    }
    this.view.error = '';
    this.refreshPreview();
  }

  // Switches one source on (asking the browser for it) or off. Resolves when done; a
  // refused or failed request leaves the source off and its code in `view.error`.
  async setSource(source: Source, on: boolean): Promise<void> {
    const ticket = ++this.requests[source];
    if (!on) {
      this.replace(source, null);
      return;
    }
    if (this.local[source]) return;
    let stream: MediaStream;
    try {
      stream =
        source === 'screen'
          ? await this.env.getDisplayMedia({ video: true, audio: false })
          : await this.env.getUserMedia(CONSTRAINTS[source]);
    } catch (e) {
      if (ticket === this.requests[source]) this.view.error = meetingErrorCode(e) || 'MEDIA_FAILED';
      return;
    }
    const tracks = stream.getTracks();
    const want = source === 'mic' ? 'audio' : 'video';
    const track = tracks.find((t) => t.kind === want) ?? null;
    for (const t of tracks) if (t !== track) t.stop();
    if (ticket !== this.requests[source] || !track) {
      // Switched off again, or left the meeting, while the browser was asking.
      track?.stop();
      return;
    }
    this.view.error = '';
    if (source === 'screen') {
      // Sharing ended from the browser's own bar: the camera comes back.
      track.addEventListener('ended', () => {
        if (this.local.screen === track) void this.setSource('screen', false);
      });
    }
    this.replace(source, track);
  }

  private replace(source: Source, track: MediaStreamTrack | null): void {
    const old = this.local[source];
    if (old === track) return;
    old?.stop();
    this.local[source] = track ? markRaw(track) : null;
    this.view[source] = track !== null;
    this.route();
    this.refreshPreview();
  }

  // Puts the current tracks on every connection's senders, without renegotiation.
  private route(): void {
    for (const { pc } of this.peers.values()) {
      for (const t of pc.getTransceivers()) {
        const kind = transceiverKind(t);
        if (!kind || t.currentDirection === 'stopped') continue;
        const out = outgoingTrack(this.local, kind);
        if (t.sender.track === out) continue;
        // A connection that closed meanwhile refuses; the others still get the track.
        t.sender.replaceTrack(out).catch(() => undefined);
      }
    }
  }

  private refreshPreview(): void {
    const video = outgoingTrack(this.local, 'video');
    if (!video) {
      this.view.preview = null;
      return;
    }
    if (this.view.preview?.getVideoTracks()[0] === video) return;
    const stream = markRaw(this.env.newStream());
    stream.addTrack(video);
    this.view.preview = stream;
  }

  private peer(id: PeerId): Peer {
    const p = this.peers.get(id);
    if (!p) throw new Error(`no connection to member ${id}`);
    return p;
  }
}
