// The invite link as a QR code, drawn here from the encoder's module matrix so the image
// never leaves the page (no image service, no network).
import { create } from 'qrcode';

export interface QrImage {
  width: number;
  height: number;
  data: Uint8ClampedArray<ArrayBuffer>; // RGBA, row by row, as canvas ImageData takes it
}

// Dark modules on white, `scale` pixels per module, with the quiet zone of four modules
// that scanners need around the symbol.
export function qrImage(text: string, scale = 4, quiet = 4): QrImage {
  const { modules } = create(text, { errorCorrectionLevel: 'M' });
  const n = modules.size;
  const side = (n + 2 * quiet) * scale;
  const data = new Uint8ClampedArray(side * side * 4).fill(255);
  for (let r = 0; r < n; r++) {
    for (let c = 0; c < n; c++) {
      if (!modules.get(r, c)) continue;
      for (let y = 0; y < scale; y++) {
        const row = ((r + quiet) * scale + y) * side;
        for (let x = 0; x < scale; x++) {
          const at = (row + (c + quiet) * scale + x) * 4;
          data[at] = data[at + 1] = data[at + 2] = 0;
        }
      }
    }
  }
  return { width: side, height: side, data };
}
