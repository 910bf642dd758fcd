// The start view: one glance at the AI team — greeting, counts, business summary, value cards,
// discoveries and the roster. Opens the first-use wizard for an owner whose profile is not done.
import { recordsOf } from '../foundation/answers';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useReloadOnResume } from '../foundation/hooks/useReloadOnResume';
import { useRequestSequence } from '../foundation/hooks/useRequestSequence';
import { useNavigate } from 'react-router-dom';
import { employeeDetailRequest } from '../foundation/navigation';
import { Activity, Bot, CheckCircle2, ChevronRight, Moon, Users } from 'lucide-react';
import { api, errorMessage } from '../foundation/api';
import { asNumber, formatFigure, formatNumber, formatRate } from '../foundation/format';
import type { Employee, ItemList, TaskRoiStats, TaskStatsSummary } from '../foundation/types';
import { DashboardStatTile } from '../foundation/widgets/StatTile';
import { Spinner } from '../foundation/widgets/Spinner';
import { WindowedList } from '../foundation/widgets/WindowedList';
import { Button } from '../foundation/widgets/Button';
import { ErrorBanner, PageAlert } from '../foundation/widgets/LoadStates';
import { FreshnessLine, useFreshness } from '../foundation/widgets/StaleLine';
import { ProfileWizard } from '../foundation/guidance/ProfileWizard';
import { useProfileState } from '../foundation/guidance/ProfileState';
import { EmployeeStatusBadge, isAsleepStatus, isRunningStatus } from '../foundation/widgets/EmployeeStatusBadge';
import { EmployeeAvatar } from '../foundation/widgets/EmployeeAvatar';
import { RoiCard } from './RoiCard';
import { TaskStatusChart } from './charts';
import { DiscoveriesPanel } from '../tasks';
import { ShopSnapshotCard } from './ShopSnapshotCard';

const employeeKey = (e: Employee) => String(e.id);

/** Delay between the end of loading and the opening of the first-use wizard. */
export const WIZARD_DELAY_MS = 500;

export { avatarText } from '../foundation/widgets/EmployeeAvatar';

export interface Greeting {
  emoji: string;
  text: string;
}

/** Emoji and greeting of an hour of the local clock (0-23). */
export function greetingFor(hour: number): Greeting {
  if (hour < 6) return { emoji: '🌙', text: '夜深了，你的 AI 团队仍在值守' };
  if (hour < 12) return { emoji: '☀️', text: '早上好，你的 AI 团队已经开始工作了' };
  if (hour < 18) return { emoji: '🌤️', text: '下午好，你的 AI 团队运转正常' };
  return { emoji: '🌙', text: '晚上好，你的 AI 团队今日战报已出' };
}

interface Loaded {
  employees: Employee[];
  summary: Partial<TaskStatsSummary> | null;
  roi: Partial<TaskRoiStats> | null;
  error: string | null;
  /** Why the task statistics could not be loaded, while none are shown. */
  summaryError: string | null;
}

function BusinessSummary({ summary, roi }: { summary: Partial<TaskStatsSummary>; roi: Partial<TaskRoiStats> | null }) {
  const savings = asNumber(roi?.monthly_savings_cny);
  const fte = roi ? asNumber(roi.fte_equivalent) : 0;
  return (
    <section
      data-testid="business-summary"
      className="flex items-center justify-between gap-6 rounded-2xl bg-gradient-to-r from-blue-600 to-indigo-600 px-6 py-5 text-white shadow-sm"
    >
      <div className="min-w-0">
        <p className="text-xs font-medium tracking-wide text-blue-100">📊 经营快报</p>
        <p className="mt-1.5 text-base leading-relaxed">
          你的 AI 团队已完成 <strong className="text-xl font-bold">{formatNumber(asNumber(summary.completed))}</strong> 项任务
          {savings > 0 && (
            <>
              ，预计节省人力成本约 <strong className="text-xl font-bold">¥{formatNumber(savings)}</strong>
            </>
          )}
        </p>
      </div>
      {fte > 0 && (
        <div className="shrink-0 text-right" data-testid="summary-fte">
          <p className="text-3xl font-bold">{formatFigure(fte)} 人</p>
          <p className="text-xs text-blue-100">等效人力</p>
          {/* Not the ROI card's person-months of all work: full-time staff for the last 30 days. */}
          <p className="text-[11px] text-blue-100" data-testid="summary-fte-basis">按近 30 天工作量折算的全职人数</p>
        </div>
      )}
    </section>
  );
}

function Roster({ employees, onWoken }: { employees: Employee[]; onWoken: () => void }) {
  const navigate = useNavigate();
  const sleepers = employees.filter((e) => isAsleepStatus(e.status));
  const asleep = sleepers.length;
  const [waking, setWaking] = useState(false);
  const [wakeResult, setWakeResult] = useState<{ ok: boolean; text: string } | null>(null);

  // Wakes every sleeping employee, one request each; the roster is loaded again afterwards.
  const wakeAll = async () => {
    if (waking) return;
    setWaking(true);
    setWakeResult(null);
    const results = await Promise.allSettled(
      sleepers.map((e) => api.post(`/employees/${encodeURIComponent(String(e.id))}/action`, { action: 'activate' })),
    );
    const failed = results.filter((r) => r.status === 'rejected') as PromiseRejectedResult[];
    setWaking(false);
    if (failed.length === 0) setWakeResult({ ok: true, text: `已唤醒 ${formatNumber(results.length)} 名员工` });
    else {
      const reason = errorMessage(failed[0].reason, '唤醒失败');
      setWakeResult({ ok: false, text: `${formatNumber(failed.length)} 名员工唤醒失败：${reason}` });
    }
    onWoken();
  };

  return (
    <section className="rounded-2xl border border-gray-200 bg-white shadow-sm" aria-label="AI 团队动态">
      <header className="flex items-center justify-between gap-3 border-b border-gray-100 px-5 py-4">
        <h2 className="text-base font-semibold text-gray-900">AI 团队动态</h2>
        {asleep > 0 && (
          <Button
            variant="plain"
            size="sm"
            onClick={() => void wakeAll()}
            busy={waking}
            icon={<Moon className="h-3.5 w-3.5" aria-hidden />}
            className="border border-gray-200 text-gray-600 hover:border-blue-300 hover:bg-blue-50 hover:text-blue-700"
          >
            {`唤醒全部 (${asleep} 名休眠)`}
          </Button>
        )}
      </header>
      {wakeResult && (
        <p
          role={wakeResult.ok ? 'status' : 'alert'}
          className={`px-5 pt-3 text-sm ${wakeResult.ok ? 'text-green-700' : 'text-red-700'}`}
        >
          {wakeResult.text}
        </p>
      )}
      <WindowedList
        items={employees}
        itemKey={employeeKey}
        estimateSize={65}
        label="AI 员工"
        className="divide-y divide-gray-100"
        renderItem={(e) => (
          <div data-testid="roster-row" className="flex items-center gap-3 px-5 py-3 hover:bg-gray-50">
            <EmployeeAvatar name={e.name} status={e.status} size="sm" />
            <div className="min-w-0 flex-1">
              <div className="flex items-center gap-2">
                <span className="truncate text-sm font-medium text-gray-900">{e.name}</span>
                <EmployeeStatusBadge status={e.status} />
              </div>
              <p className="mt-0.5 truncate text-xs text-gray-500">{e.role || 'AI 员工'}</p>
            </div>
            <button
              type="button"
              onClick={() => {
                employeeDetailRequest.ask(e.id);
                navigate('/team');
              }}
              className="inline-flex shrink-0 items-center gap-0.5 rounded-lg px-2.5 py-1.5 text-sm text-accent hover:bg-blue-50"
            >
              查看详情
              <ChevronRight className="h-3.5 w-3.5" aria-hidden />
            </button>
          </div>
        )}
      />
    </section>
  );
}

export function DashboardPage() {
  const navigate = useNavigate();
  const profile = useProfileState();
  const [data, setData] = useState<Loaded>({ employees: [], summary: null, roi: null, error: null, summaryError: null });
  const freshness = useFreshness();
  const { answered, failed } = freshness;
  const [loading, setLoading] = useState(true);
  const [wizardOpen, setWizardOpen] = useState(false);
  const [wizardDone, setWizardDone] = useState(false);
  const loads = useRequestSequence();

  // The placeholder shows before the first answers only. A reload (retry, resume) keeps what is
  // shown; a part whose request fails keeps its figures from before.
  const load = useCallback(() => {
    const ticket = loads.begin();
    Promise.allSettled([
      api.get<ItemList<Employee>>('/employees'),
      api.get<TaskStatsSummary>('/tasks/stats/summary'),
      api.get<TaskRoiStats>('/tasks/stats/roi'),
    ]).then(([employees, summary, roi]) => {
      // Answers that arrive after the owner left, or after a later load, are dropped.
      if (!ticket()) return;
      const obj = <T,>(r: PromiseSettledResult<T>) =>
        r.status === 'fulfilled' && r.value && typeof r.value === 'object' ? r.value : null;
      const old = shown.current;
      // A part that was shown before and failed now stays, marked as old by the one stale line;
      // a part never shown says it failed.
      const keptOld =
        (employees.status === 'rejected' && old.employeesShown) ||
        (summary.status === 'rejected' && old.summary !== null) ||
        (roi.status === 'rejected' && old.roi !== null);
      const next: Loaded = {
        employees:
          employees.status === 'fulfilled' ? recordsOf<Employee>(employees.value?.items) : old.employees,
        summary: summary.status === 'fulfilled' ? obj(summary) : old.summary,
        roi: roi.status === 'fulfilled' ? obj(roi) : old.roi,
        error: employees.status === 'rejected' && !old.employeesShown ? errorMessage(employees.reason, '加载失败') : null,
        summaryError:
          summary.status === 'rejected' && old.summary === null ? errorMessage(summary.reason, '任务统计加载失败') : null,
      };
      shown.current = { ...next, employeesShown: old.employeesShown || employees.status === 'fulfilled' };
      setData(next);
      if (keptOld) failed();
      else answered();
      setLoading(false);
    });
  }, [loads, answered, failed]);
  const shown = useRef<Loaded & { employeesShown: boolean }>({
    employees: [], summary: null, roi: null, error: null, summaryError: null, employeesShown: false,
  });

  useEffect(load, [load]);
  useReloadOnResume(load);

  const wizardDue = !loading && !profile.loading && profile.needsOnboarding && !wizardDone;
  useEffect(() => {
    if (!wizardDue) return;
    const timer = setTimeout(() => setWizardOpen(true), WIZARD_DELAY_MS);
    return () => clearTimeout(timer);
  }, [wizardDue]);

  if (loading) {
    return (
      <div className="flex h-full min-h-[60vh] items-center justify-center text-accent" data-testid="dashboard-loading">
        <Spinner className="h-8 w-8" />
      </div>
    );
  }

  const { employees, summary, roi, error, summaryError } = data;
  const greeting = greetingFor(new Date().getHours());
  const running = employees.filter((e) => isRunningStatus(e.status)).length;
  const completed = asNumber(summary?.completed);
  const rate = summary?.completion_rate;
  const hasRate = typeof rate === 'number' && Number.isFinite(rate) && rate !== 0;

  return (
    <div className="mx-auto max-w-6xl space-y-6 px-8 py-8">
      <header>
        <h1 className="text-2xl font-bold text-gray-900">{`${greeting.emoji} 老板驾驶舱`}</h1>
        <p className="mt-1 text-sm text-gray-500">{greeting.text}</p>
      </header>

      {error !== null && <PageAlert message={error} onRetry={load} />}
      <FreshnessLine freshness={freshness} onRetry={load} />

      {employees.length === 0 && error !== null ? null : employees.length === 0 ? (
        <section className="flex flex-col items-center rounded-2xl border border-gray-200 bg-white px-6 py-16 text-center shadow-sm">
          <div className="flex h-20 w-20 items-center justify-center rounded-3xl bg-blue-50 text-accent">
            <Users className="h-10 w-10" aria-hidden />
          </div>
          <h2 className="mt-5 text-lg font-semibold text-gray-900">你还没有 AI 员工</h2>
          <p className="mt-1.5 text-sm text-gray-500">招一个 AI 员工，让它帮你干活、省钱、赚钱</p>
          <Button variant="primary" size="lg" onClick={() => navigate('/employees')} className="mt-6 shadow-sm">
            去市场看看
          </Button>
        </section>
      ) : (
        <>
          <div className="grid grid-cols-4 gap-4">
            <DashboardStatTile icon={Users} label="AI 员工" value={formatNumber(employees.length)} color="blue" />
            {summary === null && summaryError !== null ? (
              // Without statistics the two task tiles would read as "nothing done": say it failed.
              <div className="col-span-2 flex items-center" data-testid="summary-failed">
                <ErrorBanner message={`任务统计加载失败：${summaryError}`} onRetry={load} />
              </div>
            ) : (
              <>
                <DashboardStatTile
                  icon={CheckCircle2}
                  label="已完成任务"
                  value={completed === 0 ? 0 : formatNumber(completed)}
                  color="green"
                  subtitle={hasRate ? `${formatRate(rate)} 成功率` : undefined}
                />
                <DashboardStatTile
                  icon={Activity}
                  label="活跃任务"
                  value={
                    asNumber(summary?.running) + asNumber(summary?.pending) === 0
                      ? 0
                      : formatNumber(asNumber(summary?.running) + asNumber(summary?.pending))
                  }
                  color="orange"
                />
              </>
            )}
            <DashboardStatTile
              icon={Bot}
              label="运行中员工"
              value={running === 0 ? 0 : formatNumber(running)}
              color="purple"
              subtitle={`共 ${formatNumber(employees.length)} 名`}
            />
          </div>

          {summary && completed > 0 && <BusinessSummary summary={summary} roi={roi} />}
          {summary && <TaskStatusChart summary={summary} />}
          <RoiCard />
          <DiscoveriesPanel />
          <ShopSnapshotCard />
          <Roster employees={employees} onWoken={load} />
        </>
      )}

      {wizardOpen && (
        <ProfileWizard
          open
          onComplete={() => {
            setWizardOpen(false);
            setWizardDone(true);
          }}
        />
      )}
    </div>
  );
}
