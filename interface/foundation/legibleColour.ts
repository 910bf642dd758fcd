// Colours that arrive as values (a level's colour from the backend, a kind's colour from a table)
// rather than as palette names: drawn as they are when they are legible, otherwise deepened (on
// light) or lightened (on dark) until they are, against the tint of themselves that the chips and
// tiles lay under them.
import { useSyncExternalStore } from 'react';

/** The card surfaces of the two appearances (the palette's white). */
const SURFACE = { light: '#ffffff', dark: '#17191f' } as const;
type Look = keyof typeof SURFACE;

function parse(hex: string): [number, number, number] | null {
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(hex.trim());
  if (!m) return null;
  const h = m[1].length === 3 ? [...m[1]].map((c) => c + c).join('') : m[1];
  return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16)) as [number, number, number];
}

const toHex = (rgb: number[]) => `#${rgb.map((v) => Math.round(Math.min(255, Math.max(0, v))).toString(16).padStart(2, '0')).join('')}`;

function luminance([r, g, b]: number[]): number {
  const lin = (v: number) => {
    const s = v / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

export function contrastRatio(a: number[], b: number[]): number {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

const mix = (a: number[], b: number[], t: number) => a.map((v, i) => v + (b[i] - v) * t);

/**
 * `colour` (#rgb or #rrggbb) as a text or icon colour that reaches `ratio` against the surface of
 * `look` laid with `tint` (0–1) of the colour itself (a chip's own tint on a card tinted alike); anything that is not such a colour is
 * answered unchanged.
 */
export function legibleColour(colour: string, look: Look, { ratio = 4.5, tint = 0.22 } = {}): string {
  const rgb = parse(colour);
  if (!rgb) return colour;
  const surface = parse(SURFACE[look])!;
  const target = look === 'light' ? [0, 0, 0] : [255, 255, 255];
  for (let step = 0; step <= 40; step++) {
    // Checked as drawn: after rounding to whole channel values.
    const text = toHex(mix(rgb, target, step / 40));
    const back = mix(surface, rgb, tint);
    if (contrastRatio(parse(text)!, back) >= ratio) return step === 0 ? colour : text;
  }
  return toHex(target);
}

/** The tint a chip or tile lays under its colour, as a CSS colour over the current surface. */
export function tintOf(colour: string, share = 0.08): string {
  const rgb = parse(colour);
  if (!rgb) return 'transparent';
  return `rgb(${rgb.join(' ')} / ${share})`;
}

function currentLook(): Look {
  return typeof document !== 'undefined' && document.documentElement.getAttribute('data-appearance') === 'dark' ? 'dark' : 'light';
}

function subscribe(onChange: () => void) {
  const observer = new MutationObserver(onChange);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ['data-appearance'] });
  return () => observer.disconnect();
}

/** The appearance the page is drawn in now; the component draws again when it turns. */
export function useLook(): Look {
  return useSyncExternalStore(subscribe, currentLook, () => 'light');
}

/** `legibleColour` for the appearance the page is drawn in. */
export function useLegibleColour(): (colour: string, options?: { ratio?: number; tint?: number }) => string {
  const look = useLook();
  return (colour, options) => legibleColour(colour, look, options);
}
