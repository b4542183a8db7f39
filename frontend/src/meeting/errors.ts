// The text a meeting failure shows. Codes come from the backend (the cloud service's
// refusals, AUTH_EXPIRED when nobody is signed in), from the page itself (DISCONNECTED)
// and from the browser's media requests.
import { BackendError } from '@/backend/errors';
import { t } from '@/i18n';

export const MEDIA_DENIED = 'MEDIA_DENIED';
export const MEDIA_NOT_FOUND = 'MEDIA_NOT_FOUND';
export const DISCONNECTED = 'DISCONNECTED';

const KEYS: Record<string, string> = {
  ROOM_NOT_FOUND: 'meeting.errNotFound',
  NOT_FOUND: 'meeting.errNotFound',
  ROOM_FULL: 'meeting.errFull',
  UNAUTHORIZED: 'meeting.errSignIn',
  FORBIDDEN: 'meeting.errSignIn',
  AUTH_EXPIRED: 'meeting.errSignIn',
  [MEDIA_DENIED]: 'meeting.errMediaDenied',
  [MEDIA_NOT_FOUND]: 'meeting.errNoDevice',
  [DISCONNECTED]: 'meeting.errDisconnected',
};

// The code of a failure: a backend error's code, or the media error a getUserMedia or
// getDisplayMedia rejection stands for.
export function meetingErrorCode(e: unknown): string {
  if (e instanceof BackendError) return e.code;
  const name = (e as { name?: unknown } | null)?.name;
  if (name === 'NotAllowedError' || name === 'SecurityError') return MEDIA_DENIED;
  if (name === 'NotFoundError' || name === 'OverconstrainedError') return MEDIA_NOT_FOUND;
  return '';
}

export function meetingErrorKey(code: string, starting = false): string {
  return KEYS[code] ?? (starting ? 'meeting.errStart' : 'meeting.errJoin');
}

export function meetingErrorText(e: unknown, starting = false): string {
  return t(meetingErrorKey(meetingErrorCode(e), starting));
}
