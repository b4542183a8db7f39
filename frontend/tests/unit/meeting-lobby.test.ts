import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { codedError, useBackend } from '@/backend';
import { FakeBackend } from '@/backend/fake';
import { setLocale } from '@/i18n';
import { MeetingLobby } from '@/meeting/lobby';

let fake: FakeBackend;
let entered: string[];
let lobby: MeetingLobby;

beforeEach(() => {
  setLocale('en-US');
  fake = new FakeBackend();
  useBackend(fake);
  entered = [];
  lobby = new MeetingLobby(async (room) => void entered.push(room));
});
afterEach(() => useBackend(new FakeBackend()));

describe('starting a room', () => {
  it('keeps the new room number', async () => {
    fake.bindings.set('MeetingCreateRoom', () => ({ id: '123456789' }));
    await lobby.start();
    expect(lobby.state).toMatchObject({ started: '123456789', error: '', busy: false });
  });

  it.each([
    ['no sign-in', codedError('AUTH_EXPIRED', 'sign in to use the cloud AI quota'), 'Sign in to join a meeting'],
    ['no meeting right', codedError('CONFIG', 'meeting feature is not enabled'), 'Could not start the meeting. Please try again.'],
    ['a network failure', new Error('connection refused'), 'Could not start the meeting. Please try again.'],
  ])('%s shows its text', async (_name, err, text) => {
    fake.bindings.set('MeetingCreateRoom', () => {
      throw err;
    });
    await lobby.start();
    expect(lobby.state).toMatchObject({ started: '', error: text, busy: false });
  });

  it('refuses an answer without a room id', async () => {
    fake.bindings.set('MeetingCreateRoom', () => ({}));
    await lobby.start();
    expect(lobby.state.started).toBe('');
    expect(lobby.state.error).toBe('Could not start the meeting. Please try again.');
  });
});

describe('joining a room', () => {
  it('checks the room with the service, then enters it', async () => {
    fake.bindings.set('MeetingRoomInfo', (id: string) => ({ id, peers: 2 }));
    expect(await lobby.join('123456789', true)).toBe(true);
    expect(fake.callsOf('MeetingRoomInfo')).toEqual([['123456789']]);
    expect(entered).toEqual(['123456789']);
  });

  it('does nothing without the consent', async () => {
    fake.bindings.set('MeetingRoomInfo', (id: string) => ({ id, peers: 0 }));
    expect(await lobby.join('123456789', false)).toBe(false);
    expect(fake.calls).toEqual([]);
    expect(entered).toEqual([]);
  });

  it('tells a wrong number before asking the service', async () => {
    expect(await lobby.join(null, true)).toBe(false);
    expect(lobby.state.error).toBe('A room number has nine digits');
    expect(fake.calls).toEqual([]);
  });

  it.each([
    ['AUTH_EXPIRED', 'Sign in to join a meeting'],
    ['UNAUTHORIZED', 'Sign in to join a meeting'],
    ['ROOM_NOT_FOUND', 'This room does not exist or has ended'],
    ['NOT_FOUND', 'This room does not exist or has ended'],
    ['ROOM_FULL', 'The room is full. Up to eight people can join.'],
    ['INTERNAL', 'Could not join the meeting. Please try again.'],
  ])('a refusal with %s shows %j and enters nothing', async (code, text) => {
    fake.bindings.set('MeetingRoomInfo', () => {
      throw codedError(code, 'refused');
    });
    expect(await lobby.join('123456789', true)).toBe(false);
    expect(lobby.state).toMatchObject({ error: text, errorCode: code, busy: false });
    expect(entered).toEqual([]);
  });

  it('clears the last error on the next try', async () => {
    await lobby.join(null, true);
    fake.bindings.set('MeetingRoomInfo', (id: string) => ({ id, peers: 1 }));
    await lobby.join('987654321', true);
    expect(lobby.state.error).toBe('');
  });
});
