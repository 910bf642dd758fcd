// How one AI employee is improving: four figure tiles, the 12-week first-attempt success strip,
// SOP usage and growth milestones. The backend computes every figure; this panel only draws.
import { recordsOf } from '../foundation/answers';
import { useCallback, useEffect, useRef, useState, type ComponentType, type CSSProperties } from 'react';
import { Award, BarChart3, CheckCircle2, Star, Target, TrendingUp, Zap } from 'lucide-react';
import { api, errorMessage } from '../foundation/api';
import { useReloadOnResume } from '../foundation/hooks/useReloadOnResume';
import { useRequestSequence } from '../foundation/hooks/useRequestSequence';
import { asNumber, formatFixed, formatNumber } from '../foundation/format';
import { ErrorBanner, FreshnessLine, useFreshness, LoadingSkeleton } from '../foundation/widgets';
import type { GrowthReport, Id } from '../foundation/types';
import { useLegibleColour } from '../foundation/legibleColour';

export const GROWTH_GREEN = '#10b981';
export const GROWTH_AMBER = '#f59e0b';
export const GROWTH_RED = '#ef4444';
const GROWTH_BLUE = '#3b82f6';
const GROWTH_PURPLE = '#a855f7';

/** Colour of a whole percentage: green from 80, amber from 50, red below. */
export function percentColor(percent: number): string {
  if (percent >= 80) return GROWTH_GREEN;
  if (percent >= 50) return GROWTH_AMBER;
  return GROWTH_RED;
}

/** Colour of a rate (0-1): the same rule on the fraction, green from 0.8, amber from 0.5. */
export function rateColor(rate: number): string {
  if (rate >= 0.8) return GROWTH_GREEN;
  if (rate >= 0.5) return GROWTH_AMBER;
  return GROWTH_RED;
}

/** Height of the bar strip and of its tallest bar, and the stub an empty week keeps (px). */
export const STRIP_HEIGHT = 60;
export const BAR_MAX = 50;
export const BAR_MIN = 2;

export interface TrendBar {
  rate: number;
  height: number;
  color: string;
}

/**
 * The bars of the weekly trend, oldest first; null when no week is above 0 (the chart is left
 * out). A missing or null rate counts as 0.
 */
export function trendBars(trend: readonly ({ rate?: number | null } | null | undefined)[] | null | undefined): TrendBar[] | null {
  const rates = (trend ?? []).map((w) => {
    const r = w?.rate;
    return typeof r === 'number' && Number.isFinite(r) ? r : 0;
  });
  if (!rates.some((r) => r > 0)) return null;
  const peak = Math.max(0.01, ...rates);
  return rates.map((rate) => ({
    rate,
    height: Math.max(BAR_MIN, (rate / peak) * BAR_MAX),
    color: rateColor(rate),
  }));
}

interface FigureTile {
  label: string;
  value: string;
  color: string;
  Icon: ComponentType<{ className?: string; style?: CSSProperties }>;
}

function figureTiles(r: GrowthReport): FigureTile[] {
  const first = Math.round(asNumber(r.first_success_rate) * 100);
  return [
    { label: '首次成功率', value: `${first}%`, color: percentColor(first), Icon: TrendingUp },
    {
      label: '人工确认率',
      value: `${Math.round(asNumber(r.human_confirmation_rate) * 100)}%`,
      color: GROWTH_BLUE,
      Icon: Target,
    },
    { label: '已生效 SOP', value: formatNumber(asNumber(r.approved_sops)), color: GROWTH_PURPLE, Icon: Zap },
    { label: '满意度', value: formatFixed(r.avg_satisfaction, 1), color: GROWTH_AMBER, Icon: Star },
  ];
}

export interface GrowthPanelProps {
  /** The employee whose growth is shown; without one nothing is asked and the spinner stays. */
  employeeId?: Id | null;
  /** Colour of the trend heading's icon. */
  accentColor?: string;
}

export function GrowthPanel({ employeeId, accentColor = '#0033FF' }: GrowthPanelProps) {
  const legible = useLegibleColour();
  const [report, setReport] = useState<GrowthReport | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const hasEmployee = employeeId !== undefined && employeeId !== null && employeeId !== '';
  const loads = useRequestSequence(employeeId);
  const freshness = useFreshness();
  const { answered, failed } = freshness;
  // Whether a report of this employee is shown, so a failed reload keeps it as old.
  const shown = useRef(false);

  /** Asks for the report; `quiet` keeps what is shown (a retry, a resume) until the answer. */
  const load = useCallback(
    (quiet: boolean) => {
      if (!hasEmployee) return;
      const ticket = loads.begin();
      if (!quiet) {
        setLoading(true);
        setReport(null);
        shown.current = false;
      }
      api
        .get<GrowthReport>(`/sops/growth/${encodeURIComponent(String(employeeId))}`)
        .then((r) => {
          if (!ticket()) return;
          const answer = r && typeof r === 'object' ? r : null;
          setReport(answer);
          shown.current = answer !== null;
          setError(null);
          answered();
        })
        .catch((e) => {
          if (!ticket()) return;
          // A report shown stays, marked as old; without one the failure is said as such, never
          // as "still gathering experience".
          if (shown.current) failed();
          else setError(errorMessage(e, '成长数据加载失败'));
        })
        .finally(() => {
          if (ticket()) setLoading(false);
        });
    },
    [employeeId, hasEmployee, loads, answered, failed],
  );

  useEffect(() => {
    setError(null);
    if (!hasEmployee) {
      setLoading(true);
      setReport(null);
      return;
    }
    load(false);
  }, [hasEmployee, load]);
  useReloadOnResume(() => load(true));

  if (loading) {
    return (
      <LoadingSkeleton shape="list" testId="growth-loading" />
    );
  }

  if (error && !report) {
    return (
      <div className="py-6" data-testid="growth-error">
        <ErrorBanner message={error} onRetry={() => load(false)} />
      </div>
    );
  }

  if (!report) {
    return (
      <div className="flex flex-col items-center py-12 text-center text-gray-400">
        <Award className="h-10 w-10 text-gray-300" aria-hidden />
        <p className="mt-3 text-sm">AI 员工还在积累经验，成长数据即将呈现</p>
      </div>
    );
  }

  const bars = trendBars(report.first_success_trend);
  const milestones = recordsOf<(typeof report.milestones)[number]>(report.milestones);
  const achieved = milestones.filter((m) => m.achieved).length;

  return (
    <div className="space-y-4" data-testid="growth-panel">
      <FreshnessLine freshness={freshness} onRetry={() => load(true)} />
      <div className="grid grid-cols-2 gap-3 lg:grid-cols-4">
        {figureTiles(report).map(({ label, value, color, Icon }) => (
          <div
            key={label}
            data-testid="growth-tile"
            className="rounded-xl border p-3"
            style={{ backgroundColor: `${color}08`, borderColor: `${color}17` }}
          >
            <div className="flex items-center gap-1.5 text-xs text-gray-500">
              <Icon className="h-3.5 w-3.5" style={{ color: legible(color, { ratio: 3 }) }} aria-hidden />
              <span>{label}</span>
            </div>
            <p className="mt-1.5 text-2xl font-bold" style={{ color: legible(color) }} data-testid="growth-tile-value">
              {value}
            </p>
          </div>
        ))}
      </div>

      {bars && (
        <div className="rounded-xl border border-gray-100 bg-white p-4">
          <div className="flex items-center gap-1.5 text-sm font-medium text-gray-700">
            <BarChart3 className="h-4 w-4" style={{ color: accentColor }} aria-hidden />
            <span>成功率趋势（近 12 周）</span>
          </div>
          <div
            className="mt-3 flex items-end gap-1"
            style={{ height: STRIP_HEIGHT }}
            data-testid="growth-trend"
          >
            {bars.map((b, i) => (
              <div
                key={i}
                data-testid="growth-bar"
                title={`${Math.round(b.rate * 100)}%`}
                className="flex-1 rounded-t-sm transition-opacity hover:!opacity-100"
                style={{ height: b.height, backgroundColor: b.color, opacity: 0.8 }}
              />
            ))}
          </div>
          <div className="mt-1 flex justify-between text-[10px] text-gray-400">
            <span>12 周前</span>
            <span>本周</span>
          </div>
        </div>
      )}

      <div className="rounded-xl border border-gray-100 bg-white p-4">
        <div className="flex items-center gap-1.5 text-sm font-medium text-gray-700">
          <Zap className="h-4 w-4 text-purple-500" aria-hidden />
          <span>SOP 使用统计</span>
        </div>
        <div className="mt-3 grid grid-cols-3 text-center">
          <div>
            <p className="text-xl font-bold text-gray-900">{asNumber(report.total_sops)}</p>
            <p className="mt-0.5 text-xs text-gray-500">全部 SOP</p>
          </div>
          <div>
            <p className="text-xl font-bold text-green-600">{asNumber(report.sop_total_uses)}</p>
            <p className="mt-0.5 text-xs text-gray-500">总使用次数</p>
          </div>
          <div>
            <p className="text-xl font-bold text-blue-600">{asNumber(report.total_tasks)}</p>
            <p className="mt-0.5 text-xs text-gray-500">完成任务</p>
          </div>
        </div>
      </div>

      <div className="rounded-xl border border-gray-100 bg-white p-4">
        <div className="flex items-center gap-1.5 text-sm font-medium text-gray-700">
          <Award className="h-4 w-4 text-yellow-500" aria-hidden />
          <span>{`成长里程碑 (${achieved}/${milestones.length})`}</span>
        </div>
        <ul className="mt-3 space-y-2">
          {milestones.map((m, i) => (
            <li
              key={`${m.id ?? i}`}
              data-testid="growth-milestone"
              data-achieved={m.achieved ? 'true' : 'false'}
              className={`flex items-start gap-2.5 rounded-lg px-3 py-2 ${m.achieved ? 'bg-green-50' : 'bg-gray-50'}`}
            >
              <CheckCircle2
                className={`mt-0.5 h-4 w-4 shrink-0 ${m.achieved ? 'text-green-500' : 'text-gray-300'}`}
                aria-hidden
              />
              <div className="min-w-0">
                <p className={`text-sm font-semibold break-words ${m.achieved ? 'text-gray-900' : 'text-gray-400'}`}>{m.name}</p>
                {m.description && <p className="mt-0.5 text-xs break-words text-gray-400">{m.description}</p>}
              </div>
            </li>
          ))}
        </ul>
      </div>
    </div>
  );
}
