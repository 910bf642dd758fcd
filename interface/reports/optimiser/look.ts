// Pure display rules of the optimiser panels: score tones, tags, dots, badges, durations and
// stars. Kept apart from the components so that they can be read as tables.

import { itemsOf, listOf, lookUp } from '../../foundation/answers';

export { itemsOf };

export { scorePercent, scoreTone, TONE_BADGE, TONE_BAR, type ScoreTone } from '../../foundation/score';

function num(v: unknown): number | null {
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}


export type TagTone = 'blue' | 'green' | 'red' | 'grey';

/** Tone of an observation's event tag. */
export function eventTone(eventType: unknown): TagTone {
  switch (eventType) {
    case 'task_start':
      return 'blue';
    case 'task_end':
      return 'green';
    case 'error':
      return 'red';
    default:
      return 'grey';
  }
}

export const TAG_CLASS: Readonly<Record<TagTone, string>> = {
  blue: 'bg-blue-50 text-blue-700',
  green: 'bg-green-50 text-green-700',
  red: 'bg-red-50 text-red-700',
  grey: 'bg-gray-100 text-gray-600',
};

export type DotTone = 'green' | 'red' | 'yellow';

/** Tone of an observation's status dot; null when the entry has no status. */
export function statusDotTone(status: unknown): DotTone | null {
  if (status === undefined || status === null || status === '') return null;
  if (status === 'success') return 'green';
  if (status === 'failed') return 'red';
  return 'yellow';
}

export const DOT_CLASS: Readonly<Record<DotTone, string>> = {
  green: 'bg-green-500',
  red: 'bg-red-500',
  yellow: 'bg-yellow-400',
};

/** Duration of an entry in seconds with one decimal ("1.2s"); null when none was sent. */
export function durationText(ms: unknown): string | null {
  const n = num(ms);
  return n === null ? null : `${(n / 1000).toFixed(1)}s`;
}

/** Whether an optional figure is present (0 counts as present). */
export function hasFigure(v: unknown): v is number {
  return num(v) !== null;
}

export type PriorityTone = 'red' | 'orange' | 'grey';

/** Tone of a suggestion's priority badge: the smaller the number, the more prominent. */
export function priorityTone(priority: unknown): PriorityTone {
  const p = num(priority);
  if (p === null) return 'grey';
  if (p <= 2) return 'red';
  if (p <= 4) return 'orange';
  return 'grey';
}

export const PRIORITY_CLASS: Readonly<Record<PriorityTone, string>> = {
  red: 'bg-red-50 text-red-700 ring-red-200',
  orange: 'bg-orange-50 text-orange-700 ring-orange-200',
  grey: 'bg-gray-100 text-gray-600 ring-gray-200',
};

/** Filled stars of five for a quality score (rounded to a whole number, kept within 0..5). */
export function filledStars(score: unknown): number {
  return Math.max(0, Math.min(5, Math.round(num(score) ?? 0)));
}

/** A quality score as "3.5/5.0". */
export function qualityText(score: unknown): string {
  return `${(num(score) ?? 0).toFixed(1)}/5.0`;
}

const GENERATION_TYPES: Readonly<Record<string, string>> = {
  workflow: '工作流模板',
  skill_bundle: '技能包',
  performance_report: '绩效报告',
};

/** Label of an asset's generation type; any other value is shown as sent. */
export function generationTypeLabel(type: unknown): string {
  const t = typeof type === 'string' ? type : String(type ?? '');
  return lookUp(GENERATION_TYPES, t, t);
}

/** The `items` list of a list answer; anything else is an empty list. */
/** The list of a suggestions answer: the bare list or an object's `items`. */
export const suggestionsOf = listOf;

/** A count member of an answer (generate answers); anything but a number counts as 0. */
export function countOf(v: unknown): number {
  return num(v) ?? 0;
}
