// How much work and money the AI team has saved, from GET /roi. A failed load says so with 重试;
// only the backend's own "not available yet" answer shows the waiting card.
import { useEffect, useState } from 'react';
import { Calculator, Clock, Coins, TrendingDown, TrendingUp, Users } from 'lucide-react';
import { SavingsChart } from './charts';
import { asNumber, formatFixed, formatNumber, formatWan } from '../foundation/format';
import type { RoiReport } from '../foundation/types';
import { RoiStatTile } from '../foundation/widgets/StatTile';
import { useQuietAnswer } from '../foundation/useQuietAnswer';
import { ErrorBanner, FreshnessLine } from '../foundation/widgets';

export const ROI_WAIT_DAYS = 7;

/** Fill of the progress bar while ROI is not available, in percent (at most 100). */
export function roiProgress(usageDays: number | null | undefined): number {
  return Math.min(100, Math.max(0, (asNumber(usageDays) / ROI_WAIT_DAYS) * 100));
}

function ProgressBar({ percent }: { percent: number }) {
  // Start empty so the fill animates to its width.
  const [width, setWidth] = useState(0);
  useEffect(() => {
    const id = requestAnimationFrame(() => setWidth(percent));
    return () => cancelAnimationFrame(id);
  }, [percent]);
  return (
    <div
      role="progressbar"
      aria-label="ROI 计算进度"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(percent)}
      className="mx-auto mt-5 h-2 w-full max-w-xs overflow-hidden rounded-full bg-gray-100"
    >
      <div
        data-testid="roi-progress-fill"
        data-percent={percent}
        className="h-full rounded-full bg-gradient-to-r from-blue-500 to-violet-500 transition-[width] duration-700 ease-out"
        style={{ width: `${width}%` }}
      />
    </div>
  );
}

function Pending({ report }: { report: Partial<RoiReport> | null }) {
  const days = asNumber(report?.usage_days);
  return (
    <section className="rounded-2xl border border-gray-200 bg-white px-6 py-8 text-center shadow-sm" aria-label="ROI">
      <div className="mx-auto flex h-12 w-12 items-center justify-center rounded-2xl bg-blue-50 text-accent">
        <Calculator className="h-6 w-6" aria-hidden />
      </div>
      <h2 className="mt-3 text-base font-semibold text-gray-900">ROI 计算中</h2>
      <p className="mt-1 text-sm text-gray-500">{report?.message || '使用一周后为你计算 ROI'}</p>
      {days > 0 && days < ROI_WAIT_DAYS && (
        <p className="mt-2 text-sm text-gray-600" data-testid="roi-usage-line">
          已使用 <strong className="font-semibold text-gray-900">{formatNumber(days)}</strong> 天，还需 {formatNumber(ROI_WAIT_DAYS - days)} 天
        </p>
      )}
      <ProgressBar percent={roiProgress(days)} />
    </section>
  );
}

export function RoiCard({ className = '' }: { className?: string }) {
  const { value: report, settled, error, freshness, reload } = useQuietAnswer<Partial<RoiReport>>('/roi', 'ROI 加载失败');

  if (!settled) return null;
  if (!report) {
    return (
      <section className={`rounded-2xl border border-gray-200 bg-white p-5 shadow-sm ${className}`} aria-label="ROI 效果">
        <h2 className="mb-3 text-base font-semibold text-gray-900">ROI 效果</h2>
        <ErrorBanner message={error ?? 'ROI 加载失败'} onRetry={reload} />
      </section>
    );
  }
  if (report.available !== true) {
    return (
      <div className={className}>
        <Pending report={report} />
        <FreshnessLine freshness={freshness} onRetry={reload} className="mt-2" />
      </div>
    );
  }

  const savings = asNumber(report.monthly_savings);
  const hours = asNumber(report.ai_work_hours);
  const tasks = asNumber(report.completed_tasks);
  const cost = asNumber(report.monthly_cost);
  const roi = asNumber(report.roi_multiple);
  const paysOff = roi >= 1;
  return (
    <section className={`rounded-2xl border border-gray-200 bg-white p-5 shadow-sm ${className}`} aria-label="ROI 效果">
      <header className="flex items-center gap-2">
        <span className="flex h-8 w-8 items-center justify-center rounded-lg bg-blue-50 text-accent">
          <Calculator className="h-4 w-4" aria-hidden />
        </span>
        <h2 className="text-base font-semibold text-gray-900">ROI 效果</h2>
        <span className="text-xs text-gray-400">
          已使用 {formatNumber(asNumber(report.usage_days))} 天 · {formatNumber(tasks)} 项任务
        </span>
      </header>
      <FreshnessLine freshness={freshness} onRetry={reload} className="mt-2" />
      <div className="mt-4 rounded-xl bg-gradient-to-r from-blue-50 to-violet-50 px-5 py-4 text-sm text-gray-700">
        AI 帮你省了{' '}
        <span className="text-3xl font-bold text-accent" data-testid="roi-headline">
          {formatFixed(report.equivalent_headcount, 1)}
        </span>{' '}
        人月的工作量
      </div>
      <SavingsChart savings={savings} cost={cost} className="mt-4" />
      <div className="mt-4 grid grid-cols-2 gap-3 lg:grid-cols-4">
        {/* The same figure as the headline, in the same unit: person-months of work so far. */}
        <RoiStatTile
          label="等效人力"
          value={formatFixed(report.equivalent_headcount, 1)}
          suffix="人月"
          icon={Users}
          color="#2563eb"
          desc={`累计 ${formatNumber(hours)} 小时 AI 工作量`}
        />
        <RoiStatTile label="月度节省" value={formatWan(savings)} suffix="元" icon={Coins} color="#10b981" desc="等效人力成本折算" />
        {/* Below 1× the team costs more than it saves: told plainly, never in the success colour. */}
        <RoiStatTile
          label="ROI 倍数"
          value={formatFixed(roi, 1)}
          suffix="倍"
          icon={paysOff ? TrendingUp : TrendingDown}
          color={paysOff ? '#8b5cf6' : '#b45309'}
          desc={`月投入 ${formatWan(cost)} vs 节省 ${formatWan(savings)}${paysOff ? '' : '，投入暂高于节省'}`}
        />
        <RoiStatTile label="累计工时" value={formatNumber(hours)} suffix="小时" icon={Clock} color="#f59e0b" desc={`完成 ${formatNumber(tasks)} 项任务`} />
      </div>
    </section>
  );
}
