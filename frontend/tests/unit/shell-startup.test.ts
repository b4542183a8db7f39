import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '@/i18n';
import { noCapabilities, overlayCapabilities } from '@/shell/capabilities';
import { isSlow } from '@/shell/reducedEffects';
import { StartupScreen } from '@/shell/startup';

const MARKUP = `<div id="startup-screen"><div id="startup-status"></div><a id="startup-retry" href="./" hidden></a></div>
<div id="app" inert aria-hidden="true"></div>`;

describe('start-up screen', () => {
  beforeEach(() => {
    setLocale('en-US');
    document.body.innerHTML = MARKUP;
    delete document.documentElement.dataset.ready;
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  const status = () => document.getElementById('startup-status')!.textContent;
  const retry = () => document.getElementById('startup-retry')!;

  it('offers a retry after 15 s without progress; each new status starts the wait over', () => {
    const s = new StartupScreen();
    s.status('startup.account');
    expect(status()).toBe('Confirming your account');
    vi.advanceTimersByTime(10000);
    s.status('startup.workspace');
    vi.advanceTimersByTime(14999);
    expect(status()).toBe('Restoring your knowledge space');
    expect(retry().hidden).toBe(true);
    vi.advanceTimersByTime(1);
    expect(status()).toBe('Still connecting. You can wait or try again.');
    expect(retry().hidden).toBe(false);
    expect(retry().textContent).toBe('Try again');
  });

  it('shows the error state with the retry link', () => {
    const s = new StartupScreen();
    s.status('startup.account');
    s.fail();
    vi.advanceTimersByTime(20000);
    expect(status()).toBe('Your workspace could not be opened. Please try again.');
    expect(retry().hidden).toBe(false);
    expect(document.documentElement.dataset.ready).toBe('failed');
  });

  it('frees the page two frames after ready, fades out and is gone 220 ms later', async () => {
    const s = new StartupScreen();
    const leaving = s.leave();
    // Two animation frames (16 ms each with fake timers).
    await vi.advanceTimersByTimeAsync(16);
    expect(document.getElementById('app')!.hasAttribute('inert')).toBe(true);
    await vi.advanceTimersByTimeAsync(16);
    const screen = document.getElementById('startup-screen')!;
    expect(document.getElementById('app')!.hasAttribute('inert')).toBe(false);
    expect(screen.classList.contains('is-leaving')).toBe(true);
    await vi.advanceTimersByTimeAsync(219);
    expect(document.getElementById('startup-screen')).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    await leaving;
    expect(document.getElementById('startup-screen')).toBeNull();
    expect(document.documentElement.dataset.ready).toBe('1');
  });
});

describe('capabilities', () => {
  it('start all off and take only the boolean switches of the answer', () => {
    expect(Object.values(noCapabilities()).every((v) => v === false)).toBe(true);
    const c = overlayCapabilities({ desktopWindow: true, serverBacked: true, meeting: 'yes', guest: 1, extra: true });
    expect(c.desktopWindow).toBe(true);
    expect(c.serverBacked).toBe(true);
    expect(c.meeting).toBe(false);
    expect(c.guest).toBe(false);
    expect('extra' in c).toBe(false);
  });

  it.each([[null], ['caps'], [[true]], [undefined]])('refuse a non-object answer %j', (answer) => {
    expect(() => overlayCapabilities(answer)).toThrow();
  });
});

describe('slow page detection', () => {
  const frames = (interval: number, n = 51) => Array.from({ length: n }, (_, i) => i * interval);
  it.each([
    ['60 fps', frames(16.7), false],
    ['28 ms frames', frames(28), false],
    ['29 ms frames', frames(29), true],
  ])('%s: slow=%s', (_name, times, slow) => {
    expect(isSlow(times)).toBe(slow);
  });

  it('looks at the median, so a few long frames do not count', () => {
    const times = frames(16);
    times[10] += 500;
    for (let i = 11; i < times.length; i++) times[i] += 500;
    expect(isSlow(times)).toBe(false);
  });
});
