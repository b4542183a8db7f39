// Attachments are stored in map files as vault-relative paths under assets/ and shown
// through the page's /vault-asset/ route. The canvas only ever sees the served form;
// files only ever get the stored form.

export const SERVED_PREFIX = '/vault-asset/';

// C0 controls, DEL and C1 controls.
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

export function isAttachmentPath(p: unknown): p is string {
  if (typeof p !== 'string' || !p.startsWith('assets/') || CONTROL.test(p)) return false;
  const segs = p.split('/');
  if (segs.length < 2) return false;
  return segs.every((s) => s !== '' && s !== '.' && s !== '..' && !/[\\?#]/.test(s));
}

export function servedFromStored(stored: string): string {
  return SERVED_PREFIX + stored.split('/').map(encodeURIComponent).join('/');
}

// The stored path behind a served address (a path, or a full address of `origin`
// without query or fragment); null when `value` is not one.
export function storedFromServed(value: string, origin: string): string | null {
  let rest: string;
  if (value.startsWith(SERVED_PREFIX)) rest = value.slice(SERVED_PREFIX.length);
  else if (origin && value.startsWith(origin + SERVED_PREFIX)) rest = value.slice(origin.length + SERVED_PREFIX.length);
  else return null;
  if (rest.includes('?') || rest.includes('#')) return null;
  let decoded: string;
  try {
    decoded = rest.split('/').map(decodeURIComponent).join('/');
  } catch {
    return null;
  }
  return isAttachmentPath(decoded) ? decoded : null;
}

const INLINE_IMAGE = /^data:image\/(png|jpe?g|gif|webp|bmp);base64,([A-Za-z0-9+/]*={0,2})$/i;

export function isInlineImage(value: string): boolean {
  const m = INLINE_IMAGE.exec(value);
  return !!m && m[2].length > 0 && m[2].length % 4 === 0;
}

export function isWebAddress(value: string): boolean {
  return /^https?:\/\//i.test(value.trim());
}

// The image field as it goes into the file.
export function storedImage(value: string, origin: string): string {
  const stored = storedFromServed(value, origin);
  if (stored !== null) return stored;
  if (/^data:/i.test(value)) return isInlineImage(value) ? value : '';
  return value;
}

// The image field as the canvas shows it.
export function servedImage(value: string): string {
  return isAttachmentPath(value) ? servedFromStored(value) : value;
}

// Where a media attachment plays from: the served attachment or a web address; null for
// anything else (nothing is ever loaded from another kind of address).
export function mediaSource(path: unknown): string | null {
  if (isAttachmentPath(path)) return servedFromStored(path);
  if (typeof path === 'string' && isWebAddress(path)) return path.trim();
  return null;
}

export type AttachmentKind = 'image' | 'audio' | 'video';

const KIND_BY_EXT: Record<string, AttachmentKind> = {
  png: 'image',
  jpg: 'image',
  jpeg: 'image',
  gif: 'image',
  webp: 'image',
  bmp: 'image',
  svg: 'image',
  mp3: 'audio',
  wav: 'audio',
  ogg: 'audio',
  m4a: 'audio',
  flac: 'audio',
  mp4: 'video',
  webm: 'video',
  mov: 'video',
  mkv: 'video',
};

// "Insert from link": only web addresses, the kind from the extension and the name from
// the last path segment.
export function linkAttachment(url: string): { kind: AttachmentKind; name: string; url: string } | null {
  let parsed: URL;
  try {
    parsed = new URL(url.trim());
  } catch {
    return null;
  }
  if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') return null;
  const segs = parsed.pathname.split('/').filter((s) => s !== '');
  const last = segs.length ? segs[segs.length - 1] : '';
  let name = last;
  try {
    name = decodeURIComponent(last);
  } catch {
    /* keep the raw segment */
  }
  const dot = name.lastIndexOf('.');
  const kind = dot >= 0 ? KIND_BY_EXT[name.slice(dot + 1).toLowerCase()] : undefined;
  if (!kind) return null;
  return { kind, name, url: parsed.href };
}
