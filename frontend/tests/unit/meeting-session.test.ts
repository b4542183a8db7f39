import { afterEach, describe, expect, it } from 'vitest';
import { FakeBackend } from '@/backend/fake';
import { BackendError, useBackend } from '@/backend';
import { iceServersOf, MeetingSession, type PeerLinks } from '@/meeting/session';
import type { Description, PeerId } from '@/meeting/protocol';

// Records what the session asks of the WebRTC layer.
class Links implements PeerLinks {
  log: string[] = [];
  ice = new Map<PeerId, RTCIceServer[]>();
  sendIce = new Map<PeerId, (c: RTCIceCandidateInit) => void>();
  create(id: PeerId, servers: RTCIceServer[], sendIce: (c: RTCIceCandidateInit) => void) {
    this.log.push(`create ${id}`);
    this.ice.set(id, servers);
    this.sendIce.set(id, sendIce);
  }
  async offer(id: PeerId): Promise<Description> {
    this.log.push(`offer ${id}`);
    return { type: 'offer', sdp: `o${id}` };
  }
  async answer(id: PeerId, d: Description): Promise<Description> {
    this.log.push(`answer ${id} ${d.sdp}`);
    return { type: 'answer', sdp: `a${id}` };
  }
  async acceptAnswer(id: PeerId, d: Description) {
    this.log.push(`accept ${id} ${d.sdp}`);
  }
  async addIce(id: PeerId, c: RTCIceCandidateInit) {
    this.log.push(`ice ${id} ${c.candidate}`);
  }
  close(id: PeerId) {
    this.log.push(`close ${id}`);
  }
  closeAll() {
    this.log.push('closeAll');
  }
}

const flush = () => new Promise((r) => setTimeout(r, 0));

function setup(ice: unknown = { iceServers: [{ urls: 'stun:127.0.0.1' }] }, open: () => unknown = () => undefined) {
  const fake = new FakeBackend({ MeetingICE: () => ice, MeetingOpen: open, MeetingSend: () => undefined, MeetingClose: () => undefined });
  useBackend(fake);
  const links = new Links();
  const session = new MeetingSession(links, undefined, () => 1000);
  const signal = async (msg: object) => {
    fake.emit('meeting:signal', JSON.stringify(msg));
    await flush();
  };
  const sent = () => fake.callsOf('MeetingSend').map(([t]) => JSON.parse(t as string));
  return { fake, links, session, signal, sent };
}

const stroke = (id: string) => ({ op: 'stroke', id, color: '#222222', width: 3, points: [[0.1, 0.1]] });

describe('a meeting session', () => {
  afterEach(() => useBackend(new FakeBackend()));

  it('joins on welcome, restores the board and offers to every member already there', async () => {
    const { links, session, signal, sent } = setup();
    await session.join('123456789');
    expect(session.view.state).toBe('connecting');
    await signal({ type: 'welcome', payload: { self: 1, peers: [{ id: 2, name: 'Ana' }, { id: 3 }], board: [stroke('a')] } });
    expect(session.view.state).toBe('joined');
    expect(session.view.strokes.map((s) => s.id)).toEqual(['a']);
    expect(links.log).toEqual(['create 2', 'offer 2', 'create 3', 'offer 3']);
    expect(links.ice.get(2)).toEqual([{ urls: 'stun:127.0.0.1' }]);
    expect(sent()).toEqual([
      { type: 'offer', to: 2, payload: { type: 'offer', sdp: 'o2' } },
      { type: 'offer', to: 3, payload: { type: 'offer', sdp: 'o3' } },
    ]);
    await signal({ type: 'answer', from: 2, payload: { type: 'answer', sdp: 'x' } });
    links.sendIce.get(3)!({ candidate: 'c1' });
    await flush();
    expect(links.log.at(-1)).toBe('accept 2 x');
    expect(sent().at(-1)).toEqual({ type: 'ice', to: 3, payload: { candidate: 'c1' } });
  });

  it('answers a newcomer without offering, and drops forged or stray messages', async () => {
    const { links, session, signal, sent } = setup();
    await session.join('123456789');
    await signal({ type: 'welcome', payload: { self: 1, peers: [], board: [] } });
    await signal({ type: 'peer-joined', payload: { id: 4, name: 'Bo' } });
    await signal({ type: 'offer', from: 4, payload: { type: 'offer', sdp: 'o4' } });
    await signal({ type: 'answer', from: 4, payload: { type: 'answer', sdp: 'x' } });
    await signal({ type: 'peer-left', from: 4, payload: { id: 4 } });
    await signal({ type: 'board', from: 9, payload: stroke('evil') });
    expect(links.log).toEqual(['create 4', 'answer 4 o4']);
    expect(sent()).toEqual([{ type: 'answer', to: 4, payload: { type: 'answer', sdp: 'a4' } }]);
    expect(session.view.members).toEqual([{ id: 4, name: 'Bo' }]);
    expect(session.view.strokes).toEqual([]);
    await signal({ type: 'peer-left', payload: { id: 4 } });
    expect(links.log.at(-1)).toBe('close 4');
    expect(session.view.members).toEqual([]);
  });

  it('chats and draws both ways', async () => {
    const { session, signal, sent } = setup();
    await session.join('123456789');
    expect(session.sendChat('too early')).toBe(false);
    await signal({ type: 'welcome', payload: { self: 1, peers: [{ id: 2 }], board: [] } });
    expect(session.sendChat('   ')).toBe(false);
    expect(session.sendChat('  hello ')).toBe(true);
    await signal({ type: 'chat', from: 2, at: 5, payload: { text: 'hi' } });
    expect(session.view.chat).toEqual([
      { from: 1, text: 'hello', at: 1000 },
      { from: 2, text: 'hi', at: 5 },
    ]);
    session.draw(stroke('mine') as never);
    await signal({ type: 'board', from: 2, payload: stroke('theirs') });
    expect(session.view.strokes.map((s) => s.id)).toEqual(['mine', 'theirs']);
    await signal({ type: 'board', from: 2, payload: { op: 'clear' } });
    expect(session.view.strokes).toEqual([]);
    await flush();
    expect(sent().filter((m) => m.type !== 'offer')).toEqual([
      { type: 'chat', payload: { text: 'hello', at: 1000 } },
      { type: 'board', payload: stroke('mine') },
    ]);
  });

  it.each([
    ['a refused open', () => { throw new BackendError('room is full', 'ROOM_FULL'); }, 'ROOM_FULL'],
    ['an open without a code', () => { throw new Error('dial failed'); }, 'DISCONNECTED'],
  ])('ends closed after %s', async (_n, open, code) => {
    const { session } = setup(undefined, open);
    await session.join('123456789');
    expect(session.view.state).toBe('closed');
    expect(session.view.errorCode).toBe(code);
  });

  it('a lost connection closes every peer and says so; rejoin clears the board and joins again', async () => {
    const { fake, links, session, signal } = setup();
    await session.join('123456789');
    await signal({ type: 'welcome', payload: { self: 1, peers: [], board: [stroke('a')] } });
    fake.emit('meeting:closed');
    expect(session.view.state).toBe('closed');
    expect(session.view.errorCode).toBe('DISCONNECTED');
    expect(links.log).toContain('closeAll');
    expect(session.view.strokes).toHaveLength(1);
    await session.rejoin();
    expect(session.view.strokes).toEqual([]);
    expect(session.view.state).toBe('connecting');
    expect(session.view.errorCode).toBe('');
    expect(fake.callsOf('MeetingOpen')).toEqual([['123456789'], ['123456789']]);
  });

  it('leaving closes the relay without an error and clears the board', async () => {
    const { fake, session, signal } = setup();
    await session.join('123456789');
    await signal({ type: 'welcome', payload: { self: 1, peers: [], board: [stroke('a')] } });
    await session.leave();
    fake.emit('meeting:closed');
    expect(session.view).toMatchObject({ state: 'closed', errorCode: '', strokes: [] });
    expect(fake.callsOf('MeetingClose')).toHaveLength(1);
  });

  it.each<[string, unknown, RTCIceServer[]]>([
    ['a list', [{ urls: 'stun:a' }], [{ urls: 'stun:a' }]],
    ['an object with iceServers', { iceServers: [{ urls: 'turn:b', username: 'u', credential: 'c' }] }, [{ urls: 'turn:b', username: 'u', credential: 'c' }]],
    ['an object without', { servers: [] }, []],
    ['a string', 'stun:a', []],
    ['null', null, []],
  ])('reads ICE servers from %s', (_n, v, want) => {
    expect(iceServersOf(v)).toEqual(want);
  });
});
