// The meeting screen before a room: starting one and joining one. Joining needs the
// consent and a room the service knows (`MeetingRoomInfo`), so a mistyped or ended room is
// told in the lobby instead of after the relay opened.
import { reactive } from 'vue';
import { backend } from '@/backend';
import { t } from '@/i18n';
import { meetingErrorCode, meetingErrorText } from './errors';

export class MeetingLobby {
  readonly state = reactive({ started: '', busy: false, error: '', errorCode: '' });

  constructor(private readonly enter: (room: string) => Promise<void>) {}

  async start(): Promise<void> {
    if (this.state.busy) return;
    this.state.busy = true;
    this.clearError();
    try {
      const made = await backend.call<{ id?: unknown }>('MeetingCreateRoom');
      if (typeof made?.id !== 'string' || made.id === '') throw new Error('the service gave no room id');
      this.state.started = made.id;
    } catch (e) {
      this.fail(e, true);
    } finally {
      this.state.busy = false;
    }
  }

  // `room` is the parsed join input (null when it was not a room). True when the room
  // was entered.
  async join(room: string | null, consent: boolean): Promise<boolean> {
    if (this.state.busy || !consent) return false;
    this.clearError();
    if (room === null) {
      this.state.error = t('meeting.roomNeedsNineDigits');
      return false;
    }
    this.state.busy = true;
    try {
      await backend.call('MeetingRoomInfo', room);
    } catch (e) {
      this.fail(e, false);
      return false;
    } finally {
      this.state.busy = false;
    }
    await this.enter(room);
    return true;
  }

  private clearError(): void {
    this.state.error = '';
    this.state.errorCode = '';
  }

  private fail(e: unknown, starting: boolean): void {
    this.state.errorCode = meetingErrorCode(e);
    this.state.error = meetingErrorText(e, starting);
  }
}
