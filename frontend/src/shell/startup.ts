// The start-up screen of index.html: status line, the 15-second "still connecting" timer
// that every status change restarts, the error state, and the fade-out once ready.
import { t } from '@/i18n';

export const SLOW_AFTER_MS = 15000;
export const LEAVE_MS = 220;

export class StartupScreen {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private statusKey = '';
  private doc: Document;

  constructor(doc: Document = document) {
    this.doc = doc;
  }

  private get screen(): HTMLElement | null {
    return this.doc.getElementById('startup-screen');
  }

  private get retry(): HTMLAnchorElement | null {
    return this.doc.getElementById('startup-retry') as HTMLAnchorElement | null;
  }

  private show(key: string, withRetry: boolean): void {
    this.statusKey = key;
    const status = this.doc.getElementById('startup-status');
    if (status) status.textContent = t(key);
    const retry = this.retry;
    if (retry) {
      retry.textContent = t('startup.retry');
      retry.hidden = !withRetry;
    }
  }

  // A new status; the slow-connection timer starts over.
  status(key: 'startup.account' | 'startup.workspace'): void {
    this.show(key, false);
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.show('startup.slow', true);
    }, SLOW_AFTER_MS);
  }

  // Texts again after a language change.
  refresh(): void {
    if (this.statusKey) this.show(this.statusKey, !this.retry?.hidden);
  }

  fail(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.show('startup.failed', true);
    this.screen?.classList.add('is-failed');
    this.doc.documentElement.dataset.ready = 'failed';
  }

  // Two frames after the workspace is ready the page takes input, the screen fades out and
  // goes away.
  async leave(): Promise<void> {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    const win = this.doc.defaultView ?? window;
    await new Promise<void>((r) => win.requestAnimationFrame(() => win.requestAnimationFrame(() => r())));
    const app = this.doc.getElementById('app');
    app?.removeAttribute('inert');
    app?.removeAttribute('aria-hidden');
    const screen = this.screen;
    screen?.classList.add('is-leaving');
    await new Promise((r) => setTimeout(r, LEAVE_MS));
    screen?.remove();
    this.doc.documentElement.dataset.ready = '1';
  }
}
