// Shared formatting: relative times (three flavours), zh-CN dates and numbers, percentages.
// Every view formats through these; none keeps its own copy.

const LOCALE = 'zh-CN';

// Formatters with options are costly to make and lists format a value on every row: each is made
// once, on first use.
const made = new Map<string, Intl.DateTimeFormat | Intl.NumberFormat>();
function dateFormat(options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `d${JSON.stringify(options)}`;
  let f = made.get(key) as Intl.DateTimeFormat | undefined;
  if (f === undefined) made.set(key, (f = new Intl.DateTimeFormat(LOCALE, options)));
  return f;
}
function numberFormat(options: Intl.NumberFormatOptions): Intl.NumberFormat {
  const key = `n${JSON.stringify(options)}`;
  let f = made.get(key) as Intl.NumberFormat | undefined;
  if (f === undefined) made.set(key, (f = new Intl.NumberFormat(LOCALE, options)));
  return f;
}

function parse(value: string | number | Date | null | undefined): Date | null {
  if (value === null || value === undefined || value === '') return null;
  const d = value instanceof Date ? value : new Date(value);
  return Number.isNaN(d.getTime()) ? null : d;
}

/** Whole minutes between `then` and `now`, rounded down. */
export function minutesBetween(then: Date, now: Date): number {
  return Math.floor((now.getTime() - then.getTime()) / 60000);
}

/** Date as year/month/day in the zh-CN convention ("2025/3/7"); empty text when absent or invalid. */
export function formatDate(value: string | number | Date | null | undefined): string {
  const d = parse(value);
  return d ? d.toLocaleDateString(LOCALE) : '';
}

/** Two-digit hour and minute in the zh-CN convention ("09:05"). */
export function formatTime(value: string | number | Date | null | undefined): string {
  const d = parse(value);
  return d ? dateFormat({ hour: '2-digit', minute: '2-digit' }).format(d) : '';
}

/** Date and time: the zh-CN date, a blank and the two-digit time ("2025/3/7 09:05"). */
export function formatDateTime(value: string | number | Date | null | undefined): string {
  const d = parse(value);
  return d ? `${formatDate(d)} ${formatTime(d)}` : '';
}

/** Month in words and the day as a number, the zh-CN short form ("3月7日"). */
export function formatMonthDay(value: string | number | Date | null | undefined): string {
  const d = parse(value);
  return d ? dateFormat({ month: 'short', day: 'numeric' }).format(d) : '';
}

/** "刚刚", "N 分钟前" or "N 小时前" (each followed by `suffix`) under a day; null from a day on. */
function withinADay(minutes: number, suffix = ''): string | null {
  if (minutes < 1) return `刚刚${suffix}`;
  if (minutes < 60) return `${minutes} 分钟前${suffix}`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours} 小时前${suffix}`;
  return null;
}

/**
 * Relative time of the notification center: "刚刚", "N 分钟前", "N 小时前", then month and day.
 */
export function relativeTime(value: string | number | Date | null | undefined, now: Date = new Date()): string {
  const d = parse(value);
  if (!d) return '';
  return withinADay(minutesBetween(d, now)) ?? formatMonthDay(d);
}

/**
 * Relative time with days (memory view): "刚刚", minutes, hours, "N 天前" under 30 days, then
 * the zh-CN date. Absent: empty text.
 */
export function relativeTimeWithDays(
  value: string | number | Date | null | undefined,
  now: Date = new Date(),
): string {
  const d = parse(value);
  if (!d) return '';
  const minutes = minutesBetween(d, now);
  const recent = withinADay(minutes);
  if (recent !== null) return recent;
  const days = Math.floor(minutes / (24 * 60));
  if (days < 30) return `${days} 天前`;
  return formatDate(d);
}

/**
 * Time of the last synchronisation (shop snapshot): "未同步", "刚刚同步", "N 分钟前同步",
 * "N 小时前同步", then the zh-CN date and time.
 */
export function syncTimeText(value: string | number | Date | null | undefined, now: Date = new Date()): string {
  const d = parse(value);
  if (!d) return '未同步';
  return withinADay(minutesBetween(d, now), '同步') ?? formatDateTime(d);
}

/** A figure from an answer: a finite number as it is, anything else (missing, NaN, text) as 0. */
export function asNumber(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

/** A fraction (0-1) as a whole percentage: 0.456 gives "46%". Missing values give "0%". */
export function formatPercent(fraction: number | null | undefined): string {
  return `${Math.round(asNumber(fraction) * 100)}%`;
}

/** A number grouped by thousands in the zh-CN convention, rounded to a whole number. */
export function formatNumber(n: number): string {
  return Math.round(n).toLocaleString(LOCALE);
}

/**
 * Money and counts: from 10000 on (either sign) "1.2万" / "-1.2万" (one decimal), below that
 * grouped whole numbers.
 */
export function formatWan(n: number): string {
  if (Math.abs(n) >= 10000) return `${(n / 10000).toFixed(1)}万`;
  return formatNumber(n);
}

/**
 * A rate already in percent as the backend sends it, rounded to at most one decimal and grouped:
 * 85.714 gives "85.7%", 100 gives "100%".
 */
export function formatRate(percent: number | null | undefined): string {
  return `${formatFigure(percent, 1)}%`;
}

/** A figure rounded to at most `digits` decimals and grouped: 1.2345 gives "1.2", 12345.6 "12,345.6". */
export function formatFigure(n: number | null | undefined, digits = 1): string {
  return numberFormat({ maximumFractionDigits: digits }).format(asNumber(n));
}

/** A figure with exactly `digits` decimals, grouped: 1 gives "1.0", 12345.67 "12,345.7". */
export function formatFixed(n: number | null | undefined, digits = 1): string {
  return numberFormat({ minimumFractionDigits: digits, maximumFractionDigits: digits }).format(asNumber(n));
}

/** A duration in whole minutes, in words: 30 gives "30 分钟", 1500 "1,500 分钟". */
export function formatMinutes(minutes: number | null | undefined): string {
  return `${formatNumber(asNumber(minutes))} 分钟`;
}
