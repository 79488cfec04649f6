import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

// The shell embeds this file as its default window and tray icon, so a new
// rendering has to keep the picture's landmarks at 16 px.
const icon = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../icons/window-icon-16.rgba'));
const pixel = (x, y) => [...icon.subarray((y * 16 + x) * 4, (y * 16 + x) * 4 + 4)];

describe('16 x 16 window icon', () => {
  it('is 16 x 16 straight RGBA', () => {
    expect(icon.length).toBe(1024);
  });

  it('is a navy tile with transparent corners and a half-transparent outer ring', () => {
    for (const [x, y] of [[0, 0], [15, 0], [0, 15], [15, 15]]) expect(pixel(x, y)[3]).toBeLessThan(16);
    for (const [x, y] of [[8, 0], [0, 8], [15, 8], [8, 15]]) expect(Math.abs(pixel(x, y)[3] - 137)).toBeLessThan(20);
    expect(pixel(12, 12)).toEqual([23, 31, 57, 255]);
  });

  it('shows the microphone left of centre and a 2 x 2 coral dot to its upper right', () => {
    const near = (p, rgb) => rgb.every((v, i) => Math.abs(p[i] - v) <= 12) && p[3] === 255;
    const where = (rgb) => {
      const found = [];
      for (let y = 0; y < 16; y++) for (let x = 0; x < 16; x++) if (near(pixel(x, y), rgb)) found.push([x, y]);
      return found;
    };
    const mic = where([132, 96, 255]);
    const dot = where([243, 128, 131]);
    expect(mic.length).toBeGreaterThan(0);
    expect(Math.max(...mic.map(([x]) => x))).toBeLessThan(8);
    expect(dot).toHaveLength(4);
    const [dx, dy] = dot[0];
    expect(dot).toEqual([[dx, dy], [dx + 1, dy], [dx, dy + 1], [dx + 1, dy + 1]]);
    expect(dx).toBeGreaterThan(Math.max(...mic.map(([x]) => x)));
    expect(dy).toBeLessThanOrEqual(Math.min(...mic.map(([, y]) => y)));
  });
});
