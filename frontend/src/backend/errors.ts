// The page's one error type for failures with a stable code: what the backend sends
// (`{"error": message, "code": code}`), a binding or host service that is not there, and
// the page's own coded failures (clipboard, map file, import and export).
export type BackendErrorKind = 'failed' | 'unavailable';

export class BackendError extends Error {
  readonly code: string;
  readonly kind: BackendErrorKind;

  constructor(message: string, code = '', kind: BackendErrorKind = 'failed') {
    super(message);
    this.name = 'BackendError';
    this.code = code;
    this.kind = kind;
  }
}

// A failure with a code (the code may be empty).
export function codedError(code: string, message: string): BackendError {
  return new BackendError(message, code);
}

// The binding or host service `name` does not exist in this host (HTTP 404).
export function unavailable(name: string): BackendError {
  return new BackendError(`backend binding ${name} is unavailable`, '', 'unavailable');
}

export function isUnavailable(e: unknown): boolean {
  return e instanceof BackendError && e.kind === 'unavailable';
}

// The error of a failure body, or null when the body is no failure. A body without a
// string `code` (an older backend) gives an empty code.
export function failureOf(body: unknown): BackendError | null {
  if (!body || typeof body !== 'object') return null;
  const rec = body as { error?: unknown; code?: unknown };
  if (typeof rec.error !== 'string') return null;
  return new BackendError(rec.error, typeof rec.code === 'string' ? rec.code : '');
}
