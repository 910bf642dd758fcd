import { describe, expect, it } from 'vitest';
import {
  HISTORY_MAX_AGE_MS, SOP_PROMPTED_KEY, TASK_HISTORY_KEY, TaskHistory, readHistory, similarity, words,
} from './taskHistory';

const DAY = 24 * 60 * 60 * 1000;
const NOW = Date.UTC(2025, 5, 10, 12);

describe('words', () => {
  it.each([
    ['Update Price, now', ['update', 'price,', 'now']],
    ['更新商品价格', ['更新商品价格']],
    ['更新，商品。价格！好？的、"引号"\'单\'；分：号', ['更新', '商品', '价格', '引号']],
    ['a b c 我 你', []],
    ['  tab\tand\nnewline  ', ['tab', 'and', 'newline']],
    ['', []],
  ])('%j → %j', (text, expected) => expect(words(text)).toEqual(expected));
});

describe('similarity', () => {
  it.each([
    ['two words sharing one', 'alpha beta', 'alpha gamma', 0.5],
    ['one word inside three', 'alpha', 'alpha beta gamma', 1 / 3],
    ['divides by the larger set, not the union', 'aa bb cc', 'aa bb dd ee', 0.5],
    ['duplicates count once', 'aa aa bb', 'aa bb', 1],
    ['case is ignored', 'Hello World', 'hello world', 1],
    ['only one-character pieces', 'a b c', 'a b c', 0],
    ['one side empty', '', 'alpha', 0],
    ['Chinese phrase with punctuation', '更新商品，价格', '更新商品，标题', 0.5],
  ])('%s', (_name, a, b, expected) => {
    expect(similarity(a, b)).toBeCloseTo(expected, 10);
    expect(similarity(b, a)).toBeCloseTo(expected, 10);
  });
});

describe('recordTask', () => {
  it('the same text three times gives 1, 2, 3 and prompts only the third time', () => {
    const results = [0, 1, 2].map((i) => TaskHistory.recordTask('整理 今日 订单', NOW + i * 1000));
    expect(results).toEqual([
      { similarCount: 1, shouldPromptSOP: false },
      { similarCount: 2, shouldPromptSOP: false },
      { similarCount: 3, shouldPromptSOP: true },
    ]);
    expect(JSON.parse(localStorage.getItem(TASK_HISTORY_KEY)!)).toHaveLength(3);
  });

  it('texts without words never count as similar', () => {
    for (let i = 0; i < 3; i++) TaskHistory.recordTask('a b', NOW);
    expect(TaskHistory.recordTask('a b', NOW)).toEqual({ similarCount: 1, shouldPromptSOP: false });
  });

  it('drops entries older than 30 days at the next recording and ignores them in the count', () => {
    localStorage.setItem(
      TASK_HISTORY_KEY,
      JSON.stringify([
        { title: '整理 订单', timestamp: NOW - 31 * DAY },
        { title: '整理 订单', timestamp: NOW - HISTORY_MAX_AGE_MS },
        { title: '整理 订单', timestamp: NOW - 29 * DAY },
      ]),
    );
    expect(TaskHistory.recordTask('整理 订单', NOW).similarCount).toBe(2);
    const stored = JSON.parse(localStorage.getItem(TASK_HISTORY_KEY)!);
    expect(stored).toEqual([
      { title: '整理 订单', timestamp: NOW - 29 * DAY },
      { title: '整理 订单', timestamp: NOW },
    ]);
  });

  it.each([['not json'], ['{"a":1}'], ['[{"title":1},null,"x"]']])('unreadable history %s reads as empty', (raw) => {
    localStorage.setItem(TASK_HISTORY_KEY, raw);
    expect(readHistory(NOW)).toEqual([]);
    expect(TaskHistory.recordTask('整理 订单', NOW).similarCount).toBe(1);
  });
});

describe('prompted texts', () => {
  it('a similar text counts as already prompted; missing or unreadable values do not', () => {
    expect(TaskHistory.hasPromptedSOP('整理 订单')).toBe(false);
    localStorage.setItem(SOP_PROMPTED_KEY, '{broken');
    expect(TaskHistory.hasPromptedSOP('整理 订单')).toBe(false);
    localStorage.removeItem(SOP_PROMPTED_KEY);
    TaskHistory.markSOPPrompted('整理 今日 订单');
    expect(TaskHistory.hasPromptedSOP('整理 订单')).toBe(true);
    expect(TaskHistory.hasPromptedSOP('写 周报 文案')).toBe(false);
  });

  it('the 21st text pushes out the first', () => {
    for (let i = 1; i <= 21; i++) TaskHistory.markSOPPrompted(`text${i}`);
    const stored: string[] = JSON.parse(localStorage.getItem(SOP_PROMPTED_KEY)!);
    expect(stored).toHaveLength(20);
    expect(stored[0]).toBe('text2');
    expect(stored[19]).toBe('text21');
  });
});
