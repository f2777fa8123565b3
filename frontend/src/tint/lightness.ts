export type Rgb = [number, number, number];

function linear(channel: number): number {
  const c = channel / 255;
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

/** CIE L* of an sRGB colour. */
export function lightness([r, g, b]: Rgb): number {
  const y = 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
  return y > 216 / 24389 ? 116 * Math.cbrt(y) - 16 : (24389 / 27) * y;
}

/**
 * What the screen behind a translucent backdrop looks like once the
 * backdrop's own colour is taken out and the wash is laid over it again.
 */
export function unwashedMix(sample: Rgb, backdrop: Rgb, alpha: number, wash: number): Rgb {
  return sample.map((s, i) => {
    const behind = Math.min(255, Math.max(0, (s - alpha * backdrop[i]) / (1 - alpha)));
    return wash * backdrop[i] + (1 - wash) * behind;
  }) as Rgb;
}

// Hysteresis: solid turns off near the backdrop's own lightness and on only
// well away from it.
export const THRESHOLDS = {
  dark: { off: 13, on: 17 },
  light: { off: 7, on: 10 },
} as const;
