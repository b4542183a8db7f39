import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '@/backend/fake';
import { BackendError, useBackend } from '@/backend';
import { RelayTransport } from '@/meeting/transport';

function deferred() {
  let resolve!: () => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function setup(bindings: Record<string, (...a: any[]) => unknown> = {}) {
  const fake = new FakeBackend({ MeetingOpen: () => undefined, MeetingSend: () => undefined, MeetingClose: () => undefined, ...bindings });
  useBackend(fake);
  const message = vi.fn();
  const closed = vi.fn();
  const relay = new RelayTransport({ message, closed });
  return { fake, relay, message, closed };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('meeting relay on the page', () => {
  afterEach(() => useBackend(new FakeBackend()));

  it('holds messages sent while opening and sends them in order once open', async () => {
    const opening = deferred();
    const { fake, relay } = setup({ MeetingOpen: () => opening.promise });
    const opened = relay.open('123456789');
    relay.send({ type: 'chat', payload: { text: '1' } });
    relay.send({ type: 'chat', payload: { text: '2' } });
    await flush();
    expect(fake.callsOf('MeetingSend')).toEqual([]);
    opening.resolve();
    await opened;
    relay.send({ type: 'chat', payload: { text: '3' } });
    await flush();
    expect(fake.callsOf('MeetingOpen')).toEqual([['123456789']]);
    expect(fake.callsOf('MeetingSend').map(([t]) => JSON.parse(t as string).payload.text)).toEqual(['1', '2', '3']);
  });

  it('hands each signal on parsed, and unparseable text as null', async () => {
    const { fake, relay, message } = setup();
    await relay.open('123456789');
    fake.emit('meeting:signal', '{"type":"chat","from":2}');
    fake.emit('meeting:signal', 'not json');
    expect(message.mock.calls).toEqual([[{ type: 'chat', from: 2 }], [null]]);
  });

  it('reports a refused open with its error and sends nothing held', async () => {
    const { fake, relay, closed } = setup({
      MeetingOpen: () => {
        throw new BackendError('room is full', 'ROOM_FULL');
      },
    });
    const opened = relay.open('123456789');
    relay.send({ type: 'chat' });
    await opened;
    await flush();
    expect(closed).toHaveBeenCalledTimes(1);
    expect((closed.mock.calls[0][0] as BackendError).code).toBe('ROOM_FULL');
    expect(fake.callsOf('MeetingSend')).toEqual([]);
  });

  it('closes the relay after a failed send and reports it once', async () => {
    const { fake, relay, closed } = setup({
      MeetingSend: () => {
        throw new Error('meeting send queue is full');
      },
    });
    await relay.open('123456789');
    relay.send({ type: 'chat' });
    relay.send({ type: 'chat' });
    await flush();
    expect(fake.callsOf('MeetingSend')).toHaveLength(1);
    expect(fake.callsOf('MeetingClose')).toHaveLength(1);
    expect(closed).toHaveBeenCalledTimes(1);
    expect(relay.isOpen).toBe(false);
  });

  it('reports a lost connection once and hears nothing after it', async () => {
    const { fake, relay, closed, message } = setup();
    await relay.open('123456789');
    fake.emit('meeting:closed');
    fake.emit('meeting:closed');
    fake.emit('meeting:signal', '{"type":"chat"}');
    expect(closed.mock.calls).toEqual([[undefined]]);
    expect(message).not.toHaveBeenCalled();
  });

  it('leaving closes the relay silently, also while it is still opening', async () => {
    const opening = deferred();
    const { fake, relay, closed, message } = setup({ MeetingOpen: () => opening.promise });
    const opened = relay.open('123456789');
    relay.send({ type: 'chat' });
    await relay.close();
    opening.resolve();
    await opened;
    await flush();
    fake.emit('meeting:signal', '{"type":"chat"}');
    fake.emit('meeting:closed');
    expect(fake.callsOf('MeetingClose')).toHaveLength(1);
    expect(fake.callsOf('MeetingSend')).toEqual([]);
    expect(closed).not.toHaveBeenCalled();
    expect(message).not.toHaveBeenCalled();
  });
});
