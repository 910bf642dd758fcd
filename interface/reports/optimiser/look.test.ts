import { describe, expect, it } from 'vitest';
import {
  durationText, eventTone, filledStars, generationTypeLabel, priorityTone, qualityText, scorePercent, scoreTone,
  statusDotTone, suggestionsOf,
} from './look';

describe('score tones (confidence bars)', () => {
  it.each([
    [0.4, 'grey', 40],
    [0.41, 'yellow', 41],
    [0.7, 'yellow', 70],
    [0.71, 'green', 71],
    [1, 'green', 100],
    [0, 'grey', 0],
    [undefined, 'grey', 0],
    ['0.9', 'grey', 0],
  ])('%s is %s at %i%%', (score, tone, percent) => {
    expect(scoreTone(score)).toBe(tone);
    expect(scorePercent(score)).toBe(percent);
  });

});

describe('observation rows', () => {
  it.each([
    [1234, '1.2s'],
    [0, '0.0s'],
    [60000, '60.0s'],
    [undefined, null],
    [null, null],
  ])('duration_ms %s shows %s', (ms, text) => {
    expect(durationText(ms)).toBe(text);
  });

  it.each([
    ['task_start', 'blue'],
    ['task_end', 'green'],
    ['error', 'red'],
    ['sop_matched', 'grey'],
  ])('event %s has a %s tag', (type, tone) => {
    expect(eventTone(type)).toBe(tone);
  });

  it.each([
    ['success', 'green'],
    ['failed', 'red'],
    ['partial', 'yellow'],
    [undefined, null],
    ['', null],
  ])('status %s has dot %s', (status, tone) => {
    expect(statusDotTone(status)).toBe(tone);
  });
});

describe('suggestion and asset badges', () => {
  it.each([
    [1, 'red'],
    [2, 'red'],
    [3, 'orange'],
    [4, 'orange'],
    [5, 'grey'],
    [undefined, 'grey'],
  ])('priority %s is %s', (p, tone) => {
    expect(priorityTone(p)).toBe(tone);
  });

  it.each([
    [3.5, 4, '3.5/5.0'],
    [3.4, 3, '3.4/5.0'],
    [0, 0, '0.0/5.0'],
    [5, 5, '5.0/5.0'],
    [7, 5, '7.0/5.0'],
    [undefined, 0, '0.0/5.0'],
  ])('quality %s fills %i stars and reads %s', (score, stars, text) => {
    expect(filledStars(score)).toBe(stars);
    expect(qualityText(score)).toBe(text);
  });

  it.each([
    ['workflow', '工作流模板'],
    ['skill_bundle', '技能包'],
    ['performance_report', '绩效报告'],
    ['prompt_pack', 'prompt_pack'],
    ['constructor', 'constructor'],
  ])('generation type %s is labelled %s', (type, label) => {
    expect(generationTypeLabel(type)).toBe(label);
  });

  it.each([
    ['a bare list', [{ id: 1 }], [{ id: 1 }]],
    ['an items object', { items: [{ id: 2 }], total: 1 }, [{ id: 2 }]],
    ['null', null, []],
    ['an object without items', { detail: 'x' }, []],
  ])('suggestions read from %s', (_what, answer, list) => {
    expect(suggestionsOf(answer)).toEqual(list);
  });
});
