// Error text for messages: errors with a known code get their own translated text, every
// other error shows its message. A code comes either from the error object (`code`, as the
// editor's errors carry it) or from a message that begins with the code and ": " (the AI
// errors of the backend).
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

// The checked write's refusal carries no code on the wire; its message is fixed.
const CONFLICT_MESSAGE = 'file changed externally; resolve the conflict and retry';

export function messageOf(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') {
    return (e as { message: string }).message;
  }
  return String(e);
}

export function errorCode(e: unknown): KnownCode | null {
  const own = e && typeof e === 'object' ? (e as { code?: unknown }).code : undefined;
  if (typeof own === 'string' && (KNOWN_CODES as readonly string[]).includes(own)) return own as KnownCode;
  const msg = messageOf(e);
  const m = /^([A-Z][A-Z0-9_]*): /.exec(msg);
  if (m && (KNOWN_CODES as readonly string[]).includes(m[1])) return m[1] as KnownCode;
  if (msg === CONFLICT_MESSAGE) return 'CONTENT_CONFLICT';
  return null;
}

export function errorText(e: unknown): string {
  const code = errorCode(e);
  return code ? t(`errors.${code}`) : messageOf(e);
}

// An error that carries one of the codes above (for the page's own failures).
export function codedError(code: KnownCode, message: string): Error & { code: KnownCode } {
  return Object.assign(new Error(message), { code });
}
