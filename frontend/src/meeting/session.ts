// One meeting as the page lives it: joining, the members, the chat and the whiteboard,
// driven by what the relay delivers. Peer connections sit behind `PeerLinks`, so this
// file decides *when* to offer, answer or close and the WebRTC layer decides *how*.
import { reactive } from 'vue';
import { backend } from '@/backend';
import { applyBoardOp, restoreBoard, type BoardOp, type Stroke } from './board';
import { DISCONNECTED, meetingErrorCode } from './errors';
import { chatText, PeerProtocol, type ChatMessage, type Description, type Member, type PeerId, type Signal } from './protocol';
import { RelayTransport, type TransportHandlers } from './transport';

export interface PeerLinks {
  // Makes (or remakes) the connection to `id`; local ICE candidates go to `sendIce`.
  create(id: PeerId, iceServers: RTCIceServer[], sendIce: (c: RTCIceCandidateInit) => void): void;
  offer(id: PeerId): Promise<Description>;
  answer(id: PeerId, offer: Description): Promise<Description>;
  acceptAnswer(id: PeerId, answer: Description): Promise<void>;
  addIce(id: PeerId, candidate: RTCIceCandidateInit): Promise<void>;
  close(id: PeerId): void;
  closeAll(): void;
}

export type MeetingState = 'idle' | 'connecting' | 'joined' | 'closed';

// The service answers with a list of ICE servers or an object holding one; anything else
// means no ICE servers (direct connections still work on one network).
export function iceServersOf(v: unknown): RTCIceServer[] {
  const list = Array.isArray(v) ? v : (v as { iceServers?: unknown } | null)?.iceServers;
  return Array.isArray(list) ? (list.filter((s) => typeof s === 'object' && s !== null) as RTCIceServer[]) : [];
}

export interface Transport {
  open(room: string): Promise<void>;
  send(msg: object): void;
  close(): Promise<void>;
}

export class MeetingSession {
  readonly view = reactive({
    state: 'idle' as MeetingState,
    errorCode: '',
    room: '',
    self: null as PeerId | null,
    members: [] as Member[],
    chat: [] as ChatMessage[],
    strokes: [] as Stroke[],
  });
  private protocol = new PeerProtocol();
  private transport: Transport | null = null;
  private iceServers: RTCIceServer[] = [];

  constructor(
    readonly links: PeerLinks,
    private readonly makeTransport: (h: TransportHandlers) => Transport = (h) => new RelayTransport(h),
    private readonly now: () => number = Date.now,
  ) {}

  async join(room: string): Promise<void> {
    if (this.view.state === 'connecting' || this.view.state === 'joined') return;
    this.view.state = 'connecting';
    this.view.errorCode = '';
    this.view.room = room;
    try {
      this.iceServers = iceServersOf(await backend.call('MeetingICE'));
    } catch {
      this.iceServers = [];
    }
    if (this.view.state !== 'connecting') return; // left while fetching
    const transport = this.makeTransport({
      message: (msg) => {
        if (this.transport === transport) void this.handle(msg);
      },
      closed: (error) => {
        if (this.transport !== transport) return;
        this.transport = null;
        this.teardown();
        // A refused open says why (a full room, no such room); otherwise the link is lost.
        this.view.errorCode = (error !== undefined && meetingErrorCode(error)) || DISCONNECTED;
      },
    });
    this.transport = transport;
    await transport.open(room);
  }

  // Leaving; `exit` also clears the whiteboard (a rejoin keeps it until "welcome").
  async leave(exit = true): Promise<void> {
    const t = this.transport;
    this.transport = null;
    this.teardown();
    if (exit) this.view.strokes.splice(0);
    if (t) await t.close();
  }

  async rejoin(): Promise<void> {
    const room = this.view.room;
    await this.leave(false);
    this.view.strokes.splice(0);
    await this.join(room);
  }

  sendChat(text: string): boolean {
    const cut = chatText(text);
    if (cut === '' || this.view.state !== 'joined' || this.view.self === null) return false;
    const at = this.now();
    this.transport?.send({ type: 'chat', payload: { text: cut, at } });
    this.view.chat.push({ from: this.view.self, text: cut, at });
    return true;
  }

  // A finished local stroke, an erase or a clear: shown here and sent to the others.
  draw(op: BoardOp): void {
    if (this.view.state !== 'joined') return;
    applyBoardOp(this.view.strokes, op);
    this.transport?.send({ type: 'board', payload: op });
  }

  private teardown(): void {
    this.links.closeAll();
    this.protocol.reset();
    this.view.state = 'closed';
    this.view.self = null;
    this.view.members = [];
  }

  private connect(id: PeerId): void {
    this.links.create(id, this.iceServers, (candidate) => this.transport?.send({ type: 'ice', to: id, payload: candidate }));
  }

  private async handle(msg: Signal | null): Promise<void> {
    const r = this.protocol.receive(msg);
    switch (r.kind) {
      case 'ignore':
        return;
      case 'welcome':
        this.view.state = 'joined';
        this.view.self = r.self;
        this.view.members = r.peers;
        restoreBoard(this.view.strokes, r.board);
        for (const id of r.offerTo) {
          this.connect(id);
          this.protocol.offerSent(id);
          void this.links.offer(id).then(
            (d) => this.transport?.send({ type: 'offer', to: id, payload: d }),
            () => undefined,
          );
        }
        return;
      case 'peer-joined':
        if (r.replaces) this.links.close(r.peer.id);
        this.connect(r.peer.id);
        this.view.members = this.protocol.members();
        return;
      case 'peer-left':
        this.links.close(r.id);
        this.view.members = this.protocol.members();
        return;
      case 'offer':
        try {
          const d = await this.links.answer(r.from, r.description);
          this.transport?.send({ type: 'answer', to: r.from, payload: d });
        } catch {
          // A broken offer leaves that one peer without media; the meeting goes on.
        }
        return;
      case 'answer':
        await this.links.acceptAnswer(r.from, r.description).catch(() => undefined);
        return;
      case 'ice':
        await this.links.addIce(r.from, r.candidate).catch(() => undefined);
        return;
      case 'chat':
        this.view.chat.push(r.message);
        return;
      case 'board':
        applyBoardOp(this.view.strokes, r.op);
        return;
    }
  }
}
