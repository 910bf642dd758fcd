import { describe, expect, it } from 'vitest';
import {
  formatFixed, formatMinutes,
  formatFigure,
  formatRate,
  formatDate, formatDateTime, formatPercent, formatWan, relativeTime, relativeTimeWithDays, syncTimeText,
} from './format';

const now = new Date(2025, 2, 20, 15, 30, 0); // 20 March 2025, 15:30 local time
const ago = (minutes: number) => new Date(now.getTime() - minutes * 60000).toISOString();

describe('relative times', () => {
  it.each([
    [0.5, '刚刚', '刚刚', '刚刚同步'],
    [-5, '刚刚', '刚刚', '刚刚同步'], // a clock slightly behind the backend
    [1, '1 分钟前', '1 分钟前', '1 分钟前同步'],
    [59, '59 分钟前', '59 分钟前', '59 分钟前同步'],
    [59.99, '59 分钟前', '59 分钟前', '59 分钟前同步'],
    [60, '1 小时前', '1 小时前', '1 小时前同步'],
    [90, '1 小时前', '1 小时前', '1 小时前同步'],
    [23 * 60 + 59, '23 小时前', '23 小时前', '23 小时前同步'],
    [25 * 60, '3月19日', '1 天前', '2025/3/19 14:30'],
    [29 * 1440 + 60, '2月19日', '29 天前', '2025/2/19 14:30'],
    [30 * 1440, '2月18日', '2025/2/18', '2025/2/18 15:30'],
  ])('%s minutes ago', (minutes, notification, memory, sync) => {
    expect(relativeTime(ago(minutes), now)).toBe(notification);
    expect(relativeTimeWithDays(ago(minutes), now)).toBe(memory);
    expect(syncTimeText(ago(minutes), now)).toBe(sync);
  });

  it.each([[undefined], [null], [''], ['not a date']])('absent or invalid %j', (v) => {
    expect(relativeTime(v as string, now)).toBe('');
    expect(relativeTimeWithDays(v as string, now)).toBe('');
    expect(syncTimeText(v as string, now)).toBe('未同步');
  });
});

describe('dates and numbers', () => {
  it('zh-CN date and date-time', () => {
    const d = new Date(2024, 0, 5, 9, 7);
    expect(formatDate(d)).toBe('2024/1/5');
    expect(formatDateTime(d.toISOString())).toBe('2024/1/5 09:07');
    expect(formatDate(undefined)).toBe('');
  });

  it.each([
    [0.456, '46%'],
    [1, '100%'],
    [0, '0%'],
    [0.005, '1%'],
    [null, '0%'],
  ])('percent of %s', (f, text) => expect(formatPercent(f)).toBe(text));

  it.each([
    [12345, '1.2万'],
    [10000, '1.0万'],
    [9876.4, '9,876'],
    [0, '0'],
    [-12345, '-1.2万'],
    [-9876.4, '-9,876'],
  ])('formatWan(%s)', (n, text) => expect(formatWan(n)).toBe(text));

  it.each([
    [85.714, '85.7%'],
    [100, '100%'],
    [12345.67, '12,345.7%'],
    [null, '0%'],
  ])('formatRate(%s)', (p, text) => expect(formatRate(p)).toBe(text));

  it.each([
    [1.2345, '1.2'],
    [12345.6, '12,345.6'],
    [-3, '-3'],
    [Number.NaN, '0'],
  ])('formatFigure(%s)', (n, text) => expect(formatFigure(n)).toBe(text));

  it.each([
    [1, 1, '1.0'],
    [1.25, 1, '1.3'],
    [12345.67, 1, '12,345.7'],
    [0.5, 2, '0.50'],
    [Number.NaN, 1, '0.0'],
    [undefined, 1, '0.0'],
  ])('formatFixed(%s, %s)', (n, digits, text) => expect(formatFixed(n, digits)).toBe(text));

  it.each([
    [30, '30 分钟'],
    [0, '0 分钟'],
    [1500, '1,500 分钟'],
    [undefined, '0 分钟'],
  ])('formatMinutes(%s)', (n, text) => expect(formatMinutes(n)).toBe(text));
});
