// The page's end of the meeting relay: the backend holds the WebSocket, the page sends
// through `MeetingSend` and hears "meeting:signal" and "meeting:closed". Messages sent
// while the relay is still opening wait here and go out in order once it is open; every
// send goes out after the one before it, so the peers see them in the order made.
import { backend, type Unsubscribe } from '@/backend';
import { parseSignal, type Signal } from './protocol';

export interface TransportHandlers {
  message(msg: Signal | null): void;
  // The relay ended by itself: its open failed (with that error), a send failed, or the
  // connection was lost (no error). Not called when the page closes it.
  closed(error?: unknown): void;
}

export class RelayTransport {
  private state: 'idle' | 'opening' | 'open' | 'closed' = 'idle';
  private pending: string[] = [];
  private chain: Promise<void> = Promise.resolve();
  private subscriptions: Unsubscribe[] = [];

  constructor(private readonly handlers: TransportHandlers) {}

  get isOpen(): boolean {
    return this.state === 'open';
  }

  async open(room: string): Promise<void> {
    if (this.state !== 'idle') return;
    this.state = 'opening';
    this.subscriptions = [
      backend.on('meeting:signal', (text) => {
        if (this.state !== 'closed') this.handlers.message(typeof text === 'string' ? parseSignal(text) : null);
      }),
      backend.on('meeting:closed', () => this.fail()),
    ];
    try {
      // Subscribed before the relay opens, so "welcome" cannot slip past.
      await backend.eventsReady();
      await backend.call('MeetingOpen', room);
    } catch (e) {
      this.fail(e);
      return;
    }
    if (this.state !== 'opening') return;
    this.state = 'open';
    for (const text of this.pending.splice(0)) this.enqueue(text);
  }

  send(msg: object): void {
    if (this.state === 'closed' || this.state === 'idle') return;
    const text = JSON.stringify(msg);
    if (this.state === 'opening') this.pending.push(text);
    else this.enqueue(text);
  }

  // Leaving: the backend drops the connection without a "meeting:closed".
  close(): Promise<void> {
    const was = this.state;
    this.shutdown();
    if (was === 'idle' || was === 'closed') return Promise.resolve();
    return backend.call('MeetingClose').then(
      () => undefined,
      () => undefined,
    );
  }

  private enqueue(text: string): void {
    this.chain = this.chain.then(async () => {
      if (this.state !== 'open') return;
      try {
        await backend.call('MeetingSend', text);
      } catch (e) {
        if (this.state !== 'open') return;
        this.shutdown();
        await backend.call('MeetingClose').catch(() => undefined);
        this.handlers.closed(e);
      }
    });
  }

  private fail(error?: unknown): void {
    if (this.state === 'closed') return;
    this.shutdown();
    this.handlers.closed(error);
  }

  private shutdown(): void {
    this.state = 'closed';
    this.pending = [];
    for (const off of this.subscriptions.splice(0)) off();
  }
}
