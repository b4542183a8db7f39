// Changes to the active map's file made outside this page (another program, a sync, a
// history restore): a clean map is reloaded, an edited one asks the user which side to
// keep. Only the newest notification of a burst counts, and our own writes are known.
import { backend } from '@/backend';
import { t } from '@/i18n';
import { errorText } from './errors';
import type { MapSession } from './mapSession';
import type { WorkspaceUi } from './workspace';

export type ConflictChoice = 'keep' | 'disk' | null;

export interface ExternalChangeHost {
  ui: WorkspaceUi;
  active(): string;
  session(): MapSession | null;
  // Runs `fn` through the transition gate once it is free.
  throughGate(fn: () => Promise<void>): Promise<void>;
}

export class ExternalChanges {
  private seq = 0;

  constructor(private readonly host: ExternalChangeHost) {}

  // Drops every read in flight (a new vault was opened).
  forget(): void {
    this.seq++;
  }

  // `announce`: tell the user about a reload (not for the app's own replacements).
  async onFileChanged(path: unknown, insideGate = false, announce = true): Promise<void> {
    if (typeof path !== 'string' || !path || path !== this.host.active()) return;
    const session = this.host.session();
    if (!session) return;
    const seq = ++this.seq;
    const writesBefore = session.writeCount;
    let content: string;
    try {
      content = await backend.call<string>('ReadMap', path);
    } catch (e) {
      if (seq === this.seq && this.host.session() === session) {
        this.host.ui.notify.error(t('messages.readExternalFailed', { error: errorText(e) }));
      }
      return;
    }
    // Only the newest read of a burst of notifications counts.
    if (seq !== this.seq) return;
    const step = async () => {
      const unchanged = () =>
        this.host.session() === session && !session.isDisposed && this.host.active() === path && seq === this.seq;
      await session.writesSettled();
      // A checked write of ours that landed after this notification came proves the disk
      // held what we expected; a later notification reports anything newer.
      if (!unchanged() || session.writeCount !== writesBefore || session.isOwnContent(content)) return;
      session.lock();
      try {
        if (!unchanged() || session.isOwnContent(content)) return;
        if (!session.dirty) {
          try {
            await session.surface.load(content, session.surface.getView());
            session.reloaded(content);
            if (announce) this.host.ui.notify.info(t('messages.reloadedExternal'));
          } catch (e) {
            this.host.ui.notify.error(t('messages.reloadFailed', { error: errorText(e) }));
          }
          return;
        }
        let choice: ConflictChoice;
        try {
          choice = await this.host.ui.askConflict();
        } catch (e) {
          this.host.ui.notify.error(t('messages.conflictPromptFailed', { error: errorText(e) }));
          return;
        }
        if (this.host.session() !== session || session.isDisposed || this.host.active() !== path) return;
        if (choice === 'keep') {
          let newest: string;
          try {
            newest = await backend.call<string>('ReadMap', path);
          } catch (e) {
            this.host.ui.notify.error(t('messages.readExternalFailed', { error: errorText(e) }));
            return;
          }
          session.keepLocal(newest);
          // A failed write is reported by the session ("Save failed: ...").
          await session.flush();
        } else if (choice === 'disk') {
          try {
            const newest = await backend.call<string>('ReadMap', path);
            await session.surface.load(newest, session.surface.getView());
            session.reloaded(newest);
          } catch (e) {
            this.host.ui.notify.error(t('messages.loadDiskFailed', { error: errorText(e) }));
          }
        }
      } finally {
        session.unlock();
      }
    };
    if (insideGate) {
      await step();
      return;
    }
    await this.host.throughGate(step);
  }
}
