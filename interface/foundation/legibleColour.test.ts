import { describe, expect, it } from 'vitest';
import { contrastRatio, legibleColour } from './legibleColour';

const full = (hex: string) => (hex.length === 4 ? `#${[...hex.slice(1)].map((x) => x + x).join('')}` : hex);
const rgb = (hex: string) => [1, 3, 5].map((i) => parseInt(full(hex).slice(i, i + 2), 16));
const SURFACE = { light: rgb('#ffffff'), dark: rgb('#17191f') };
const over = (look: 'light' | 'dark', colour: string, share: number) =>
  SURFACE[look].map((v, i) => v + (rgb(colour)[i] - v) * share);

describe('legibleColour', () => {
  // The colours the views and the backend hand over (levels, kinds, figures), and extremes.
  const COLOURS = ['#10b981', '#f59e0b', '#ef4444', '#3b82f6', '#a855f7', '#6b7280', '#9ca3af', '#977DFF', '#0033FF', '#ffffff', '#000000', '#fc0'];
  it.each(COLOURS.flatMap((c) => (['light', 'dark'] as const).map((look) => [c, look] as const)))(
    '%s on %s reaches 4.5:1 against its own tint, and 3:1 for an icon',
    (colour, look) => {
      const text = legibleColour(colour, look);
      expect(contrastRatio(rgb(text), over(look, colour, 0.22))).toBeGreaterThanOrEqual(4.5);
      const icon = legibleColour(colour, look, { ratio: 3 });
      expect(contrastRatio(rgb(icon), over(look, colour, 0.22))).toBeGreaterThanOrEqual(3);
    },
  );

  it('keeps a colour that is legible already, and answers anything that is not a colour unchanged', () => {
    expect(legibleColour('#1e3a8a', 'light')).toBe('#1e3a8a');
    expect(legibleColour('#fde68a', 'dark')).toBe('#fde68a');
    for (const odd of ['', 'red', 'rgb(1, 2, 3)', '#12345', 'var(--color-red-600)']) expect(legibleColour(odd, 'light')).toBe(odd);
  });
});
