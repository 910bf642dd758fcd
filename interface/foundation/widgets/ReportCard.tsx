// A work report as a card: title, time, the four figures, highlights and points to follow up.
// The reports page and the employee detail both show reports through it.
import { Calendar, CheckCircle2, Clock, TrendingUp } from 'lucide-react';
import { isRecord, textOf } from '../answers';
import { asNumber, formatDate, formatDateTime, formatNumber, formatRate } from '../format';
import type { WorkReport } from '../types';
import { ReportStatTile } from './StatTile';

/** Label of a report's period: "日报" for `daily`, "周报" for anything else. */
export function reportPeriodLabel(period: unknown): string {
  return period === 'daily' ? '日报' : '周报';
}

const textList = (v: unknown): string[] =>
  Array.isArray(v) ? v.map((x) => textOf(x)).filter((x) => x !== '') : [];

/**
 * A report's title with the writer's calendar day (the year-month-day of `created_at` on the UTC
 * clock, as backends write it into titles) given as the owner's own day instead. A title without
 * that day stays as it is.
 */
export function localReportTitle(title: unknown, createdAt: unknown): string {
  const text = textOf(title);
  const at = typeof createdAt === 'string' || typeof createdAt === 'number' ? new Date(createdAt) : null;
  if (!at || Number.isNaN(at.getTime())) return text;
  const utcDay = at.toISOString().slice(0, 10);
  return text.split(utcDay).join(formatDate(at));
}

export function ReportCard({ report }: { report: WorkReport }) {
  const m: Record<string, unknown> = isRecord(report.metrics) ? report.metrics : {};
  const highlights = textList(report.highlights);
  const todos = textList(report.todos);
  const daily = report.period === 'daily';
  return (
    <article data-testid="report-card" className="overflow-hidden rounded-2xl border border-gray-200 bg-white shadow-sm">
      <header className="flex items-start justify-between gap-4 border-b border-blue-100 bg-blue-50/70 px-6 py-4">
        <div className="min-w-0">
          <h2 className="text-lg font-semibold wrap-anywhere text-gray-900">{localReportTitle(report.title, report.created_at)}</h2>
          <p className="mt-1 flex items-center gap-1.5 text-xs text-gray-500">
            <Calendar className="h-3.5 w-3.5" aria-hidden />
            {formatDateTime(report.created_at)}
          </p>
        </div>
        <span
          data-testid="period-badge"
          className={`shrink-0 rounded-full px-2.5 py-0.5 text-xs font-medium ${
            daily ? 'bg-blue-100 text-blue-700' : 'bg-purple-100 text-purple-700'
          }`}
        >
          {reportPeriodLabel(report.period)}
        </span>
      </header>
      <div className="space-y-5 px-6 py-5">
        <p className="text-sm leading-relaxed wrap-anywhere text-gray-700">{textOf(report.summary)}</p>
        <div className="grid grid-cols-2 gap-3 sm:grid-cols-4">
          <ReportStatTile label="总任务" value={formatNumber(asNumber(m.total))} />
          <ReportStatTile label="已完成" value={formatNumber(asNumber(m.completed))} color="text-green-600" />
          {/* With no task in the period there is no rate: "—", not a plausible 0%. */}
          <ReportStatTile
            label="成功率"
            value={asNumber(m.total) === 0 ? '—' : formatRate(asNumber(m.completion_rate))}
            color="text-blue-600"
          />
          <ReportStatTile label="进行中" value={formatNumber(asNumber(m.running))} color="text-orange-500" />
        </div>
        {highlights.length > 0 && (
          <section>
            <h3 className="flex items-center gap-1.5 text-sm font-semibold text-gray-900">
              <TrendingUp className="h-4 w-4 text-green-600" aria-hidden />
              亮点
            </h3>
            <ul className="mt-2 space-y-1.5" data-testid="highlights">
              {highlights.map((h, i) => (
                <li key={i} className="flex items-start gap-2 text-sm text-gray-700">
                  <CheckCircle2 className="mt-0.5 h-4 w-4 shrink-0 text-green-500" aria-hidden />
                  <span className="min-w-0 wrap-anywhere">{h}</span>
                </li>
              ))}
            </ul>
          </section>
        )}
        {todos.length > 0 && (
          <section>
            <h3 className="flex items-center gap-1.5 text-sm font-semibold text-gray-900">
              <Clock className="h-4 w-4 text-orange-500" aria-hidden />
              待跟进
            </h3>
            <ul className="mt-2 space-y-1.5" data-testid="todos">
              {todos.map((t, i) => (
                <li key={i} className="flex items-start gap-2 text-sm text-gray-700">
                  <span className="mt-[7px] h-1.5 w-1.5 shrink-0 rounded-full bg-orange-400" aria-hidden />
                  <span className="min-w-0 wrap-anywhere">{t}</span>
                </li>
              ))}
            </ul>
          </section>
        )}
      </div>
    </article>
  );
}
