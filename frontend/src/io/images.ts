// Picture addresses as the import and export tools see them. The attachment rules
// themselves are the editor's (one definition for the page).
import { isAttachmentPath as attachmentGuard, isInlineImage, isWebAddress, servedFromStored, storedFromServed } from '@/editor/assets';

// A plain test (the editor's is a type guard, which would narrow strings to nothing).
export function isAttachmentPath(p: string): boolean {
  return attachmentGuard(p);
}

// The subtype (lower case) of a well-formed base64 PNG, JPG, JPEG, GIF, WEBP or BMP data
// address, or null for anything else.
export function inlineImageSubtype(url: string): string | null {
  if (!isInlineImage(url)) return null;
  return /^data:image\/([a-z]+);/i.exec(url)![1].toLowerCase();
}

export function isDataAddress(url: string): boolean {
  return /^data:/i.test(url);
}

// Where an exported picture loads a node's image from, or null when the address is none
// of: an attachment (stored or served), a well-formed inline picture, a web address.
export function exportImageSource(url: string, origin: string): string | null {
  if (isAttachmentPath(url)) return servedFromStored(url);
  if (storedFromServed(url, origin) !== null) return url;
  if (isDataAddress(url)) return isInlineImage(url) ? url : null;
  if (isWebAddress(url)) return url.trim();
  return null;
}
