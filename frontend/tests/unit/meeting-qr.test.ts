import { describe, expect, it } from 'vitest';
import jsQR from 'jsqr';
import { qrImage } from '@/meeting/qr';

// The image must scan back to the exact link, or a phone opens the wrong room.
describe('invite QR code', () => {
  it.each([
    ['loopback link', 'http://127.0.0.1:41234/meet/123456789'],
    ['long https link', `https://cloud.example.org/a/very/long/path/${'x'.repeat(120)}/meet/987654321`],
  ])('%s decodes to the link', (_name, link) => {
    const img = qrImage(link);
    expect(img.data.length).toBe(img.width * img.height * 4);
    const found = jsQR(img.data, img.width, img.height);
    expect(found?.data).toBe(link);
  });

  it('keeps a white quiet zone around the symbol', () => {
    const scale = 3;
    const img = qrImage('http://127.0.0.1/meet/111222333', scale, 4);
    const band = 4 * scale;
    for (let y = 0; y < img.height; y++) {
      for (let x = 0; x < img.width; x++) {
        if (x >= band && y >= band && x < img.width - band && y < img.height - band) continue;
        expect(img.data[(y * img.width + x) * 4]).toBe(255);
      }
    }
    // The finder pattern's corner right inside the zone is dark.
    expect(img.data[(band * img.width + band) * 4]).toBe(0);
  });
});
