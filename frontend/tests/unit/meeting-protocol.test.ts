import { describe, expect, it } from 'vitest';
import { chatText, displayName, parseSignal, PeerProtocol, type Signal } from '@/meeting/protocol';

// Self is 1; peers 2 and 3 were in the room when we joined (so we offered to both).
function joined(): PeerProtocol {
  const p = new PeerProtocol();
  p.receive({ type: 'welcome', payload: { self: 1, peers: [{ id: 2, name: 'Ana' }, { id: 3 }], board: [] } });
  p.offerSent(2);
  p.offerSent(3);
  return p;
}

const offer = { type: 'offer', sdp: 'v=0' };
const answer = { type: 'answer', sdp: 'v=0' };
const stroke = { op: 'stroke', id: 's1', color: '#c0433f', width: 3, points: [[0.1, 0.2]] };

describe('received messages on a joined page', () => {
  it.each<[string, Signal, string]>([
    // service news must not carry `from`
    ['peer-joined from the service', { type: 'peer-joined', payload: { id: 4, name: 'Bo' } }, 'peer-joined'],
    ['peer-joined forged by a member', { type: 'peer-joined', from: 2, payload: { id: 4 } }, 'ignore:forged'],
    ['peer-joined naming ourselves', { type: 'peer-joined', payload: { id: 1 } }, 'ignore:self'],
    ['peer-left from the service', { type: 'peer-left', payload: { id: 3 } }, 'peer-left'],
    ['peer-left forged by a member', { type: 'peer-left', from: 3, payload: { id: 2 } }, 'ignore:forged'],
    ['peer-left of a stranger', { type: 'peer-left', payload: { id: 9 } }, 'ignore:unknown-peer'],
    ['welcome forged by a member', { type: 'welcome', from: 2, payload: { self: 7, peers: [] } }, 'ignore:forged'],
    // peer messages need a known sender other than ourselves
    ['chat from a member', { type: 'chat', from: 2, payload: { text: 'hi' } }, 'chat'],
    ['chat without from', { type: 'chat', payload: { text: 'hi' } }, 'ignore:forged'],
    ['chat with a string from', { type: 'chat', from: '2', payload: { text: 'hi' } }, 'ignore:forged'],
    ['chat from ourselves', { type: 'chat', from: 1, payload: { text: 'hi' } }, 'ignore:self'],
    ['chat from a stranger', { type: 'chat', from: 9, payload: { text: 'hi' } }, 'ignore:unknown-peer'],
    ['empty chat', { type: 'chat', from: 2, payload: { text: '   ' } }, 'ignore:malformed'],
    ['chat without text', { type: 'chat', from: 2, payload: {} }, 'ignore:malformed'],
    ['board from a member', { type: 'board', from: 3, payload: stroke }, 'board'],
    ['board from a stranger', { type: 'board', from: 9, payload: stroke }, 'ignore:unknown-peer'],
    ['board with a bad colour', { type: 'board', from: 2, payload: { ...stroke, color: 'red' } }, 'ignore:malformed'],
    ['board with a width of 40', { type: 'board', from: 2, payload: { ...stroke, width: 40 } }, 'ignore:malformed'],
    ['ice from a member', { type: 'ice', from: 2, payload: { candidate: 'candidate:1', sdpMid: '0', sdpMLineIndex: 0 } }, 'ice'],
    ['ice without candidate text', { type: 'ice', from: 2, payload: { sdpMid: '0' } }, 'ignore:malformed'],
    ['ice from ourselves', { type: 'ice', from: 1, payload: { candidate: 'c' } }, 'ignore:self'],
    // offers and answers follow the negotiation
    ['answer from a peer we offered to', { type: 'answer', from: 2, payload: answer }, 'answer'],
    ['answer of the wrong type', { type: 'answer', from: 2, payload: offer }, 'ignore:malformed'],
    ['offer from a peer we offered to', { type: 'offer', from: 2, payload: offer }, 'ignore:glare'],
    ['offer from a stranger', { type: 'offer', from: 9, payload: offer }, 'ignore:unknown-peer'],
    ['unknown type', { type: 'map', from: 2, payload: {} }, 'ignore:unknown-type'],
  ])('%s', (_name, msg, want) => {
    const r = joined().receive(msg);
    expect(r.kind === 'ignore' ? `ignore:${r.reason}` : r.kind).toBe(want);
  });

  it('takes an offer and ice only from a newcomer it has not offered to; its answer would be refused', () => {
    const p = joined();
    expect(p.receive({ type: 'peer-joined', payload: { id: 4, name: 'Bo' } })).toEqual({
      kind: 'peer-joined',
      peer: { id: 4, name: 'Bo' },
      replaces: false,
    });
    expect(p.receive({ type: 'offer', from: 4, payload: offer })).toEqual({ kind: 'offer', from: 4, description: offer });
    expect(p.receive({ type: 'answer', from: 4, payload: answer })).toEqual({ kind: 'ignore', reason: 'no-offer' });
  });

  it('accepts one answer per offer', () => {
    const p = joined();
    expect(p.receive({ type: 'answer', from: 3, payload: answer }).kind).toBe('answer');
    expect(p.receive({ type: 'answer', from: 3, payload: answer })).toEqual({ kind: 'ignore', reason: 'no-offer' });
  });

  it('forgets a peer that left, and a rejoin under the same id replaces it', () => {
    const p = joined();
    p.receive({ type: 'peer-left', payload: { id: 2 } });
    expect(p.receive({ type: 'chat', from: 2, payload: { text: 'x' } })).toEqual({ kind: 'ignore', reason: 'unknown-peer' });
    expect(p.members()).toEqual([{ id: 3, name: '' }]);
    expect(p.receive({ type: 'peer-joined', payload: { id: 3, name: 'Cy' } })).toMatchObject({ replaces: true });
    // The replaced entry starts a fresh exchange: no answer is expected from it.
    expect(p.receive({ type: 'answer', from: 3, payload: answer })).toEqual({ kind: 'ignore', reason: 'no-offer' });
  });

  it('dates chat from the payload, else the message, else 0, and cuts it to 500 characters', () => {
    const p = joined();
    const at = (m: Signal) => {
      const r = p.receive(m);
      return r.kind === 'chat' ? r.message.at : null;
    };
    expect(at({ type: 'chat', from: 2, at: 5, payload: { text: 'a', at: 7 } })).toBe(7);
    expect(at({ type: 'chat', from: 2, at: 5, payload: { text: 'a', at: 'x' } })).toBe(5);
    expect(at({ type: 'chat', from: 2, payload: { text: 'a' } })).toBe(0);
    const r = p.receive({ type: 'chat', from: 2, payload: { text: '字'.repeat(600) } });
    expect(r.kind === 'chat' && r.message.text).toBe('字'.repeat(500));
  });
});

describe('before and at welcome', () => {
  it.each<[string, Signal]>([
    ['peer-joined', { type: 'peer-joined', payload: { id: 4 } }],
    ['chat', { type: 'chat', from: 2, payload: { text: 'x' } }],
    ['offer', { type: 'offer', from: 2, payload: offer }],
  ])('ignores %s until welcome', (_n, msg) => {
    expect(new PeerProtocol().receive(msg)).toEqual({ kind: 'ignore', reason: 'not-joined' });
  });

  it('offers to every listed peer except itself and duplicates, and hands the board on', () => {
    const r = new PeerProtocol().receive({
      type: 'welcome',
      payload: { self: 5, peers: [{ id: 2 }, { id: 5 }, { id: 2 }, { id: 'x' }, { id: 7, name: 'Di' }], board: [stroke] },
    });
    expect(r).toEqual({
      kind: 'welcome',
      self: 5,
      peers: [
        { id: 2, name: '' },
        { id: 7, name: 'Di' },
      ],
      board: [stroke],
      offerTo: [2, 7],
    });
  });

  it.each([
    ['no self', { peers: [] }],
    ['self not an integer', { self: 1.5, peers: [] }],
    ['peers not a list', { self: 1, peers: {} }],
  ])('refuses a welcome with %s', (_n, payload) => {
    expect(new PeerProtocol().receive({ type: 'welcome', payload })).toEqual({ kind: 'ignore', reason: 'malformed' });
  });
});

describe('message text', () => {
  it.each([
    ['not json', null],
    ['[1]', null],
    ['"chat"', null],
    ['{"type":3}', null],
    ['{"type":"chat","from":2}', { type: 'chat', from: 2 }],
  ])('%s', (text, want) => {
    expect(parseSignal(text)).toEqual(want);
  });

  it('trims chat and names members without a name by id', () => {
    expect(chatText('  hi  ')).toBe('hi');
    expect([...chatText('😀'.repeat(501))]).toHaveLength(500);
    expect(displayName({ id: 4, name: '' })).toBe('u4');
    expect(displayName({ id: 4, name: 'Bo' })).toBe('Bo');
  });
});
