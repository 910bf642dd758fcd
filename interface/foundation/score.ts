// Tones of a 0..1 score (confidence, relevance), shared by the optimiser panels and the
// knowledge search.

/** Tone of a 0..1 score (confidence, relevance): green above 0.7, yellow above 0.4, grey otherwise. */
export type ScoreTone = 'green' | 'yellow' | 'grey';

function num(v: unknown): number | null {
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

export function scoreTone(score: unknown): ScoreTone {
  const s = num(score) ?? 0;
  if (s > 0.7) return 'green';
  if (s > 0.4) return 'yellow';
  return 'grey';
}

/** A 0..1 score as a whole percentage number (0.456 gives 46); missing values give 0. */
export function scorePercent(score: unknown): number {
  return Math.round((num(score) ?? 0) * 100);
}

/** Badge classes (tinted fill and text) of a score tone. */
export const TONE_BADGE: Readonly<Record<ScoreTone, string>> = {
  green: 'bg-green-100 text-green-700',
  yellow: 'bg-yellow-100 text-yellow-700',
  grey: 'bg-gray-100 text-gray-500',
};

/** Bar fill classes of a score tone. */
export const TONE_BAR: Readonly<Record<ScoreTone, string>> = {
  green: 'bg-green-500',
  yellow: 'bg-yellow-400',
  grey: 'bg-gray-400',
};
