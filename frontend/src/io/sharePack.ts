// Share packages (`.tavipack`): with native file dialogs the backend asks where to save or
// what to open; otherwise the package travels as bytes (Base64 on the wire) through a
// browser download or the browser's file picker.
import { downloadBlob } from './exportMap';

export type Call = <T = unknown>(name: string, ...args: unknown[]) => Promise<T>;

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return btoa(binary);
}

export function base64ToBytes(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

// The package's default file name: the map's file name without `.tavi`, plus `.tavipack`.
export function packFileName(mapPath: string): string {
  const file = mapPath.split(/[\\/]/).pop() ?? '';
  return `${file.replace(/\.tavi$/, '')}.tavipack`;
}

// Exports the map; resolves true when a package was written or downloaded, false when
// the user cancelled the save dialog.
export async function exportPack(call: Call, mapPath: string, nativeDialogs: boolean): Promise<boolean> {
  if (nativeDialogs) {
    const saved = await call<string>('ExportPack', mapPath);
    return typeof saved === 'string' && saved !== '';
  }
  const encoded = await call<string>('ExportPackBytes', mapPath);
  if (typeof encoded !== 'string' || encoded === '') throw new Error('share package is empty');
  downloadBlob(new Blob([base64ToBytes(encoded)], { type: 'application/zip' }), packFileName(mapPath));
  return true;
}

// Imports a package; resolves with the new map's path, or '' when the user cancelled.
// Without native dialogs `file` is the package the user picked in the browser.
export async function importPack(call: Call, nativeDialogs: boolean, file?: Blob): Promise<string> {
  let path: string;
  if (nativeDialogs) {
    path = await call<string>('ImportPack');
  } else {
    if (!file) return '';
    const bytes = new Uint8Array(await file.arrayBuffer());
    path = await call<string>('ImportPackBytes', bytesToBase64(bytes));
  }
  return typeof path === 'string' ? path : '';
}
