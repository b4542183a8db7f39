import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '@/backend/fake';
import { codedError, useBackend } from '@/backend';
import { setLocale } from '@/i18n';
import { systemClipboard } from '@/editor/clipboard';
import { installEditCommands, runOnField, shortcutOf } from '@/shell/editCommands';
import { errorText } from '@/shell/errors';
import { installLongPress } from '@/shell/touch';
import { FakeSurface, settle } from './shell-fixtures';

const key = (k: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey' | 'isComposing', boolean>> = {}) => ({
  key: k,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  isComposing: false,
  ...mods,
});

describe('shortcuts', () => {
  it.each([
    [key('z', { ctrlKey: true }), 'undo'],
    [key('Z', { metaKey: true, shiftKey: true }), 'redo'],
    [key('y', { ctrlKey: true }), 'redo'],
    [key('a', { ctrlKey: true }), 'selectAll'],
    [key('c', { metaKey: true }), 'copy'],
    [key('x', { ctrlKey: true }), 'cut'],
    [key('v', { ctrlKey: true }), 'paste'],
    [key('p', { ctrlKey: true }), 'search'],
    [key('F', { metaKey: true }), 'search'],
    [key('z', { ctrlKey: true, altKey: true }), null],
    [key('z', { ctrlKey: true, isComposing: true }), null],
    [key('z'), null],
    [key('q', { ctrlKey: true }), null],
  ])('%j → %s', (e, want) => {
    expect(shortcutOf(e)).toBe(want);
  });
});

describe('edit command routing', () => {
  let surface: FakeSurface;
  let canvas: HTMLDivElement;
  let input: HTMLInputElement;
  let emit: ((a: unknown) => void) | null;
  let searches: number;
  let stop: () => void;
  const clip = { text: 'pasted', writes: [] as string[] };

  beforeEach(() => {
    document.body.innerHTML = '<div data-canvas-root tabindex="0"></div><input type="text" value="hello world">';
    canvas = document.querySelector('[data-canvas-root]')!;
    input = document.querySelector('input')!;
    surface = new FakeSurface('{}');
    searches = 0;
    clip.writes = [];
    stop = installEditCommands({
      surface: () => surface,
      canvasRoot: () => canvas,
      openSearch: () => void searches++,
      clipboard: { read: async () => clip.text, write: async (t) => void clip.writes.push(t) },
      clipboardFailed: () => {},
      subscribe: (h) => {
        emit = h;
        return () => (emit = null);
      },
    });
  });
  afterEach(() => stop());

  const press = (target: Element, k: string, mods = { ctrlKey: true }) => {
    const e = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...mods });
    target.dispatchEvent(e);
    return e;
  };

  it('sends shortcuts on the canvas to the editor and takes them from the browser', () => {
    canvas.focus();
    const e = press(canvas, 'z');
    press(canvas, 'z', { ctrlKey: true, shiftKey: true } as never);
    expect(surface.commands).toEqual(['undo', 'redo']);
    expect(e.defaultPrevented).toBe(true);
  });

  it('leaves shortcuts in a text field to the field', () => {
    input.focus();
    const e = press(input, 'z');
    expect(surface.commands).toEqual([]);
    expect(e.defaultPrevented).toBe(false);
  });

  it('sends nothing to the editor while a dialog is open', () => {
    document.body.insertAdjacentHTML('beforeend', '<div role="dialog" aria-modal="true"></div>');
    canvas.focus();
    press(canvas, 'a');
    expect(surface.commands).toEqual([]);
  });

  it('opens search with Ctrl+P or F, except in a text field', () => {
    canvas.focus();
    expect(press(canvas, 'p').defaultPrevented).toBe(true);
    press(canvas, 'f');
    input.focus();
    press(input, 'f');
    expect(searches).toBe(2);
  });

  it('runs the Edit menu on the focused field through the system clipboard', async () => {
    input.focus();
    input.setSelectionRange(0, 5);
    emit!('copy');
    await settle();
    expect(clip.writes).toEqual(['hello']);
    input.setSelectionRange(6, 11);
    emit!('paste');
    await settle();
    expect(input.value).toBe('hello pasted');
    expect(surface.commands).toEqual([]);
  });

  it('runs the Edit menu on the canvas in the editor, ignoring unknown actions', () => {
    canvas.focus();
    emit!('selectAll');
    emit!('format-disk');
    expect(surface.commands).toEqual(['selectAll']);
  });

  it('takes the browser copy event on the canvas, but leaves pasted files to the editor', () => {
    canvas.focus();
    const copy = new Event('copy', { bubbles: true, cancelable: true });
    document.dispatchEvent(copy);
    expect(surface.commands).toEqual(['copy']);
    expect(copy.defaultPrevented).toBe(true);
    const paste = Object.assign(new Event('paste', { bubbles: true, cancelable: true }), {
      clipboardData: { files: [new File(['x'], 'a.png')] },
    });
    document.dispatchEvent(paste);
    expect(surface.commands).toEqual(['copy']);
  });

  it('lets Ctrl+V on the canvas reach the browser, whose paste event then goes to the editor', () => {
    canvas.focus();
    const key = press(canvas, 'v');
    // Cancelling the key would stop the paste event that carries pasted pictures.
    expect(key.defaultPrevented).toBe(false);
    expect(surface.commands).toEqual([]);
    // Pasted text travels in the event: the editor reads it there.
    const withText = Object.assign(new Event('paste', { bubbles: true, cancelable: true }), {
      clipboardData: { files: [], types: ['text/plain'] },
    });
    document.dispatchEvent(withText);
    expect(surface.commands).toEqual([]);
    expect(withText.defaultPrevented).toBe(false);
    // Without data the editor pastes from the clipboard itself.
    const bare = new Event('paste', { bubbles: true, cancelable: true });
    document.dispatchEvent(bare);
    expect(surface.commands).toEqual(['paste']);
    expect(bare.defaultPrevented).toBe(true);
  });
});

describe('clipboard', () => {
  it('uses the desktop host in the desktop window', async () => {
    const be = new FakeBackend();
    let stored = '';
    be.hostServices.set('ClipboardSetText', (t: string) => void (stored = t));
    be.hostServices.set('ClipboardGetText', () => 'from host');
    useBackend(be);
    const c = systemClipboard(() => true);
    await c.write('abc');
    expect(stored).toBe('abc');
    expect(await c.read()).toBe('from host');
  });

  it('reports a failed clipboard write and leaves the field alone', async () => {
    document.body.innerHTML = '<textarea>some text</textarea>';
    const ta = document.querySelector('textarea')!;
    ta.setSelectionRange(0, 4);
    const failed: string[] = [];
    await runOnField('cut', ta, { read: async () => '', write: async () => Promise.reject(new Error('denied')) }, (w) => void failed.push(w));
    expect(failed).toEqual(['write']);
    expect(ta.value).toBe('some text');
  });
});

describe('long press', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }));
  afterEach(() => vi.useRealTimers());

  function touch(type: string, target: Element, x: number, y: number, count = 1) {
    const e = new Event(type, { bubbles: true, cancelable: true });
    const touches = Array.from({ length: count }, () => ({ clientX: x, clientY: y }));
    Object.defineProperty(e, 'touches', { value: type === 'touchend' ? [] : touches });
    target.dispatchEvent(e);
  }

  it('opens the context menu after 500 ms and swallows the following click', () => {
    document.body.innerHTML = '<div id="t"></div>';
    const el = document.getElementById('t')!;
    let now = 0;
    const stop = installLongPress(document, () => now);
    const menus: MouseEvent[] = [];
    el.addEventListener('contextmenu', (e) => menus.push(e as MouseEvent));
    const clicks: Event[] = [];
    el.addEventListener('click', (e) => clicks.push(e));

    touch('touchstart', el, 50, 50);
    touch('touchmove', el, 56, 56); // 8.5 px: still a press
    vi.advanceTimersByTime(499);
    expect(menus.length).toBe(0);
    vi.advanceTimersByTime(1);
    expect(menus.map((m) => [m.clientX, m.clientY])).toEqual([[50, 50]]);
    touch('touchend', el, 50, 50);
    now = 600;
    el.click();
    expect(clicks.length).toBe(0);
    now = 700;
    el.click();
    expect(clicks.length).toBe(1);
    stop();
  });

  it('does nothing when the finger moves, lifts early, or two fingers touch', () => {
    document.body.innerHTML = '<div id="t"></div>';
    const el = document.getElementById('t')!;
    const stop = installLongPress(document);
    let menus = 0;
    el.addEventListener('contextmenu', () => menus++);
    touch('touchstart', el, 0, 0);
    touch('touchmove', el, 11, 0);
    vi.advanceTimersByTime(600);
    touch('touchstart', el, 0, 0);
    vi.advanceTimersByTime(300);
    touch('touchend', el, 0, 0);
    vi.advanceTimersByTime(600);
    touch('touchstart', el, 0, 0, 2);
    vi.advanceTimersByTime(600);
    expect(menus).toBe(0);
    stop();
  });
});

describe('error texts', () => {
  beforeEach(() => setLocale('en-US'));

  it.each([
    [Object.assign(new Error('file is not valid JSON and may be corrupted; loading stopped to prevent overwrite'), { code: 'MAP_INVALID' }), 'The file is not valid map data; loading stopped to prevent overwrite'],
    [codedError('CONTENT_CONFLICT', 'file changed externally; resolve the conflict and retry'), 'The file changed on disk'],
    [codedError('MAP_NOT_FOUND', 'map not found: a.tavi'), 'The map no longer exists'],
    // an older backend sends these two without their code
    [new Error('file changed externally; resolve the conflict and retry'), 'The file changed on disk'],
    [new Error('map not found: a.tavi'), 'The map no longer exists'],
    // a code the page does not know shows the message, even one a fallback would match
    [codedError('SOMETHING_NEW', 'map not found: a.tavi'), 'map not found: a.tavi'],
    [new Error('QUOTA_EXCEEDED: daily limit reached'), 'The AI quota is used up'],
    [new Error('NOT_A_CODE: x'), 'NOT_A_CODE: x'],
    ['plain text', 'plain text'],
  ])('%s → %s', (e, want) => {
    expect(errorText(e)).toBe(want);
  });
});
