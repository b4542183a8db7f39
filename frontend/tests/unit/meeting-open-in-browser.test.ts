// The desktop window has no peer connections: the meeting screen offers the browser.
import { afterEach, describe, expect, it } from 'vitest';
import { createApp, h, nextTick, ref, type App } from 'vue';
import { useBackend } from '@/backend';
import { FakeBackend } from '@/backend/fake';
import { workspaceKey } from '@/shell/workspace';
import { noCapabilities } from '@/shell/capabilities';
import OpenInBrowser from '@/meeting/OpenInBrowser.vue';

let app: App | null = null;
const flush = () => new Promise((r) => setTimeout(r, 0));

function mount(desktopWindow: boolean, host: (path: unknown) => unknown) {
  const fake = new FakeBackend();
  const opened: unknown[] = [];
  fake.hostServices.set('OpenInBrowser', (path: unknown) => {
    opened.push(path);
    return host(path);
  });
  useBackend(fake);
  const events: string[] = [];
  const el = document.createElement('div');
  document.body.append(el);
  app = createApp({ render: () => h(OpenInBrowser, { room: '123456789', onOpened: () => events.push('opened') }) });
  app.provide(workspaceKey, { capabilities: ref({ ...noCapabilities(), desktopWindow }) } as never);
  app.mount(el);
  return { el, opened, events };
}

describe('"Open in browser"', () => {
  afterEach(() => {
    app?.unmount();
    app = null;
    document.body.innerHTML = '';
    useBackend(new FakeBackend());
  });

  it('opens the room through the desktop and steps out of it here', async () => {
    const { el, opened, events } = mount(true, () => null);
    const button = el.querySelector<HTMLButtonElement>('[data-testid="meeting-open-browser"]');
    expect(button).not.toBeNull();
    button!.click();
    await flush();
    await nextTick();
    expect(opened).toEqual(['/#/meet/123456789']);
    expect(events).toEqual(['opened']);
  });

  it('stays in the room when the browser could not be opened', async () => {
    const { el, events } = mount(true, () => {
      throw new Error('cannot open the address');
    });
    el.querySelector<HTMLButtonElement>('[data-testid="meeting-open-browser"]')!.click();
    await flush();
    expect(events).toEqual([]);
  });

  it('outside the desktop window says media cannot work here, offering nothing', () => {
    const { el } = mount(false, () => null);
    expect(el.querySelector('[data-testid="meeting-open-browser"]')).toBeNull();
    expect(el.querySelector('[data-testid="meeting-no-media"]')?.textContent).toContain('cannot carry audio or video');
  });
});
