// Two small charts of figures the backend already sends: how the tasks split by status, and a
// month's saving beside its spend. Plain bars in CSS; each names its figures in text as well, so
// the chart is never the only way to read them.
import { asNumber, formatNumber, formatWan } from '../foundation/format';
import type { TaskStatsSummary } from '../foundation/types';

export interface ChartPart {
  key: string;
  label: string;
  value: number;
  /** Background class of the part's bar and legend dot. */
  bar: string;
}

/** Share of each part in percent of their sum (0 for all when the sum is 0); negatives count as 0. */
export function shares(values: readonly number[]): number[] {
  const clean = values.map((v) => Math.max(0, asNumber(v)));
  const sum = clean.reduce((a, b) => a + b, 0);
  return clean.map((v) => (sum === 0 ? 0 : (v / sum) * 100));
}

/** The parts of the task status split, in the order the task center names them. */
export function taskStatusParts(summary: Partial<TaskStatsSummary>): ChartPart[] {
  return [
    { key: 'completed', label: '已完成', value: asNumber(summary.completed), bar: 'bg-green-500' },
    { key: 'running', label: '进行中', value: asNumber(summary.running), bar: 'bg-blue-500' },
    { key: 'pending', label: '待处理', value: asNumber(summary.pending), bar: 'bg-gray-400' },
    { key: 'failed', label: '失败', value: asNumber(summary.failed), bar: 'bg-red-500' },
  ];
}

/** One line of "label value" pairs, for the chart's accessible name. */
function spoken(parts: readonly ChartPart[], unit: (v: number) => string): string {
  return parts.map((p) => `${p.label} ${unit(p.value)}`).join('，');
}

/** The task status split as one stacked bar with a legend of counts. Nothing when there are no tasks. */
export function TaskStatusChart({ summary, className = '' }: { summary: Partial<TaskStatsSummary>; className?: string }) {
  const parts = taskStatusParts(summary);
  const pct = shares(parts.map((p) => p.value));
  if (pct.every((p) => p === 0)) return null;
  return (
    <section
      data-testid="task-status-chart"
      aria-label="任务状态分布"
      className={`rounded-2xl border border-gray-200 bg-white px-5 py-4 shadow-sm ${className}`}
    >
      <h2 className="text-sm font-semibold text-gray-900">任务状态分布</h2>
      <div
        role="img"
        aria-label={`任务状态分布：${spoken(parts, (v) => `${formatNumber(v)} 项`)}`}
        className="mt-3 flex h-3 overflow-hidden rounded-full bg-gray-100"
      >
        {parts.map((p, i) =>
          pct[i] > 0 ? (
            <div key={p.key} data-part={p.key} className={`h-full ${p.bar}`} style={{ width: `${pct[i]}%` }} />
          ) : null,
        )}
      </div>
      <ul className="mt-3 flex flex-wrap gap-x-5 gap-y-1 text-xs text-gray-600">
        {parts.map((p, i) => (
          <li key={p.key} data-testid="chart-legend" className="inline-flex items-center gap-1.5">
            <span className={`h-2 w-2 rounded-full ${p.bar}`} aria-hidden />
            {`${p.label} ${formatNumber(p.value)} 项（${Math.round(pct[i])}%）`}
          </li>
        ))}
      </ul>
    </section>
  );
}

/** A month's saving beside its spend, as two bars on one scale. Nothing when both are 0. */
export function SavingsChart({ savings, cost, className = '' }: { savings: number; cost: number; className?: string }) {
  const s = Math.max(0, asNumber(savings));
  const c = Math.max(0, asNumber(cost));
  const top = Math.max(s, c);
  if (top === 0) return null;
  const rows = [
    { key: 'savings', label: '月节省', value: s, bar: 'bg-green-500' },
    { key: 'cost', label: '月投入', value: c, bar: s >= c ? 'bg-gray-400' : 'bg-amber-500' },
  ];
  return (
    <div
      data-testid="savings-chart"
      role="img"
      aria-label={`节省与投入：${rows.map((r) => `${r.label} ${formatWan(r.value)} 元`).join('，')}`}
      className={`space-y-2 ${className}`}
    >
      {rows.map((r) => (
        <div key={r.key} className="flex items-center gap-3 text-xs text-gray-600">
          <span className="w-14 shrink-0">{r.label}</span>
          <div className="h-2.5 min-w-0 flex-1 overflow-hidden rounded-full bg-gray-100">
            <div data-part={r.key} className={`h-full rounded-full ${r.bar}`} style={{ width: `${(r.value / top) * 100}%` }} />
          </div>
          <span className="w-20 shrink-0 text-right font-medium text-gray-700">{`${formatWan(r.value)} 元`}</span>
        </div>
      ))}
    </div>
  );
}
