// Error text for messages: errors with a known code get their own translated text, every
// other error shows its message. The code comes from the error (`code`, as the backend's
// failure body and the page's own coded errors carry it) or from a message that begins
// with the code and ": " (the AI errors of the backend).
import { t } from '@/i18n';

export const KNOWN_CODES = [
  'CONTENT_CONFLICT',
  'MAP_INVALID',
  'MAP_NOT_FOUND',
  'CLIPBOARD_EMPTY',
  'CLIPBOARD_INVALID',
  'CLIPBOARD_WRITE',
  'IMAGE_LOAD_FAILED',
  'IMAGE_URL_INVALID',
  'READ_FAILED',
  'NODE_NO_TEXT',
  'AI_CANCELLED',
  'CONFIG',
  'AUTH_EXPIRED',
  'UPSTREAM',
  'QUOTA_EXCEEDED',
  'TRUNCATED',
  'TIMEOUT',
  'NETWORK',
  'INTERNAL',
] as const;

export type KnownCode = (typeof KNOWN_CODES)[number];

// A backend older than the coded failure body sends these two without their code; their
// messages are fixed, so they are still recognised.
const CONFLICT_MESSAGE = 'file changed externally; resolve the conflict and retry';
const NOT_FOUND_PREFIX = 'map not found: ';

export function messageOf(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') {
    return (e as { message: string }).message;
  }
  return String(e);
}

function known(code: unknown): code is KnownCode {
  return typeof code === 'string' && (KNOWN_CODES as readonly string[]).includes(code);
}

export function errorCode(e: unknown): KnownCode | null {
  const own = e && typeof e === 'object' ? (e as { code?: unknown }).code : undefined;
  if (known(own)) return own;
  const msg = messageOf(e);
  const m = /^([A-Z][A-Z0-9_]*): /.exec(msg);
  if (m && known(m[1])) return m[1];
  if (typeof own === 'string' && own) return null;
  if (msg === CONFLICT_MESSAGE) return 'CONTENT_CONFLICT';
  if (msg.startsWith(NOT_FOUND_PREFIX)) return 'MAP_NOT_FOUND';
  return null;
}

export function errorText(e: unknown): string {
  const code = errorCode(e);
  return code ? t(`errors.${code}`) : messageOf(e);
}
