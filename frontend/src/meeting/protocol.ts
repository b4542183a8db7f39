// What the page makes of each message from the meeting relay. The relay passes text
// through unchanged, so anything here may come from another member: membership news
// ("welcome", "peer-joined", "peer-left") is believed only when the service sent it (no
// `from`), peer messages only from a member we know who is not ourselves, and an answer
// only from a peer we are waiting on. The page acts on the returned `Reaction`; a
// message it must not act on comes back as "ignore" with the reason.
import { validateBoardOp, type BoardOp } from './board';

export type PeerId = number;

export interface Signal {
  type: string;
  to?: unknown;
  from?: unknown;
  payload?: unknown;
  at?: unknown;
}

export interface Member {
  id: PeerId;
  name: string;
}

export interface ChatMessage {
  from: PeerId;
  text: string;
  at: number;
}

export interface Description {
  type: 'offer' | 'answer';
  sdp: string;
}

export type Reaction =
  | { kind: 'ignore'; reason: IgnoreReason }
  | { kind: 'welcome'; self: PeerId; peers: Member[]; board: unknown[]; offerTo: PeerId[] }
  | { kind: 'peer-joined'; peer: Member; replaces: boolean }
  | { kind: 'peer-left'; id: PeerId }
  | { kind: 'offer'; from: PeerId; description: Description }
  | { kind: 'answer'; from: PeerId; description: Description }
  | { kind: 'ice'; from: PeerId; candidate: RTCIceCandidateInit }
  | { kind: 'chat'; message: ChatMessage }
  | { kind: 'board'; from: PeerId; op: BoardOp };

export type IgnoreReason =
  | 'malformed' // not JSON, not an object, or a payload of the wrong shape
  | 'unknown-type'
  | 'not-joined' // before "welcome" the page knows no members
  | 'forged' // service news carrying `from`, or a peer message without one
  | 'self'
  | 'unknown-peer'
  | 'no-offer' // an answer nobody asked for, or a second one
  | 'glare'; // an offer from a peer we offered to ourselves

export const MAX_CHAT_CHARS = 500;

// Message text as the relay delivered it → the message, or null when it is not one.
export function parseSignal(text: string): Signal | null {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return null;
  const rec = v as Record<string, unknown>;
  return typeof rec.type === 'string' ? (rec as unknown as Signal) : null;
}

function isPeerId(v: unknown): v is PeerId {
  return typeof v === 'number' && Number.isSafeInteger(v);
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function member(v: unknown): Member | null {
  if (!isRecord(v) || !isPeerId(v.id)) return null;
  return { id: v.id, name: typeof v.name === 'string' ? v.name : '' };
}

function description(v: unknown, type: Description['type']): Description | null {
  return isRecord(v) && v.type === type && typeof v.sdp === 'string' ? { type, sdp: v.sdp } : null;
}

function candidate(v: unknown): RTCIceCandidateInit | null {
  if (!isRecord(v) || typeof v.candidate !== 'string') return null;
  const out: RTCIceCandidateInit = { candidate: v.candidate };
  if (typeof v.sdpMid === 'string' || v.sdpMid === null) out.sdpMid = v.sdpMid;
  if (isPeerId(v.sdpMLineIndex) || v.sdpMLineIndex === null) out.sdpMLineIndex = v.sdpMLineIndex;
  if (typeof v.usernameFragment === 'string' || v.usernameFragment === null) out.usernameFragment = v.usernameFragment;
  return out;
}

// Chat text as it is sent and shown: trimmed, at most 500 characters (not UTF-16 units,
// so a cut never splits an emoji).
export function chatText(text: string): string {
  const chars = [...text.trim()];
  return chars.length > MAX_CHAT_CHARS ? chars.slice(0, MAX_CHAT_CHARS).join('') : chars.join('');
}

export function displayName(m: Member): string {
  return m.name !== '' ? m.name : `u${m.id}`;
}

interface PeerEntry extends Member {
  // An offer went to this peer and its answer has not come yet.
  awaitingAnswer: boolean;
  offered: boolean;
}

// The page's view of the room: who it is, who else is there, and where each peer
// connection stands in the offer/answer exchange.
export class PeerProtocol {
  self: PeerId | null = null;
  private peers = new Map<PeerId, PeerEntry>();

  members(): Member[] {
    return [...this.peers.values()].map(({ id, name }) => ({ id, name }));
  }

  // The page sent (or is about to send) an offer to `id`.
  offerSent(id: PeerId): void {
    const p = this.peers.get(id);
    if (p) {
      p.offered = true;
      p.awaitingAnswer = true;
    }
  }

  reset(): void {
    this.self = null;
    this.peers.clear();
  }

  receive(msg: Signal | null): Reaction {
    if (!msg) return ignore('malformed');
    switch (msg.type) {
      case 'welcome':
      case 'peer-joined':
      case 'peer-left':
        if (msg.from !== undefined) return ignore('forged');
        return this.fromService(msg);
      case 'offer':
      case 'answer':
      case 'ice':
      case 'chat':
      case 'board':
        return this.fromPeer(msg);
      default:
        return ignore('unknown-type');
    }
  }

  private fromService(msg: Signal): Reaction {
    if (msg.type === 'welcome') {
      const p = msg.payload;
      if (!isRecord(p) || !isPeerId(p.self) || !Array.isArray(p.peers)) return ignore('malformed');
      const self = p.self;
      this.reset();
      this.self = self;
      for (const raw of p.peers) {
        const m = member(raw);
        if (m && m.id !== self && !this.peers.has(m.id)) this.peers.set(m.id, { ...m, offered: false, awaitingAnswer: false });
      }
      const peers = this.members();
      return {
        kind: 'welcome',
        self,
        peers,
        board: Array.isArray(p.board) ? p.board : [],
        offerTo: peers.map((m) => m.id),
      };
    }
    if (this.self === null) return ignore('not-joined');
    if (msg.type === 'peer-joined') {
      const m = member(msg.payload);
      if (!m) return ignore('malformed');
      if (m.id === this.self) return ignore('self');
      // The same id again means that member reconnected: its old connection is dead.
      const replaces = this.peers.has(m.id);
      this.peers.set(m.id, { ...m, offered: false, awaitingAnswer: false });
      return { kind: 'peer-joined', peer: m, replaces };
    }
    const p = msg.payload;
    if (!isRecord(p) || !isPeerId(p.id)) return ignore('malformed');
    if (p.id === this.self) return ignore('self');
    if (!this.peers.delete(p.id)) return ignore('unknown-peer');
    return { kind: 'peer-left', id: p.id };
  }

  private fromPeer(msg: Signal): Reaction {
    if (this.self === null) return ignore('not-joined');
    if (!isPeerId(msg.from)) return ignore('forged');
    const from = msg.from;
    if (from === this.self) return ignore('self');
    const peer = this.peers.get(from);
    if (!peer) return ignore('unknown-peer');
    switch (msg.type) {
      case 'offer': {
        // Both sides offering at once cannot be settled without rollback; the newcomer
        // offers and the others answer, so this only happens with a confused peer.
        if (peer.offered) return ignore('glare');
        const d = description(msg.payload, 'offer');
        return d ? { kind: 'offer', from, description: d } : ignore('malformed');
      }
      case 'answer': {
        if (!peer.awaitingAnswer) return ignore('no-offer');
        const d = description(msg.payload, 'answer');
        if (!d) return ignore('malformed');
        peer.awaitingAnswer = false;
        return { kind: 'answer', from, description: d };
      }
      case 'ice': {
        const c = candidate(msg.payload);
        return c ? { kind: 'ice', from, candidate: c } : ignore('malformed');
      }
      case 'chat': {
        const p = msg.payload;
        if (!isRecord(p) || typeof p.text !== 'string') return ignore('malformed');
        const text = chatText(p.text);
        if (text === '') return ignore('malformed');
        const at = finite(p.at) ?? finite(msg.at) ?? 0;
        return { kind: 'chat', message: { from, text, at } };
      }
      default: {
        const op = validateBoardOp(msg.payload);
        return op ? { kind: 'board', from, op } : ignore('malformed');
      }
    }
  }
}

function finite(v: unknown): number | undefined {
  return typeof v === 'number' && Number.isFinite(v) ? v : undefined;
}

function ignore(reason: IgnoreReason): Reaction {
  return { kind: 'ignore', reason };
}
