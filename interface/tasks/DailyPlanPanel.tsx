// Plan mode: today's plan of the AI team, grouped by employee. Generate it, adjust it, start it
// and follow it every five seconds until it is done.
import { useCallback, useEffect, useRef, useState, type ComponentType } from 'react';
import {
  AlertCircle, Calendar, CheckCircle2, ChevronDown, ChevronUp, Clock, HelpCircle, Loader2, Moon, Pause, Pencil, Play,
  RefreshCw, SkipForward, Sparkles,
} from 'lucide-react';
import { api, errorMessage, isApiError } from '../foundation/api';
import { isRecord, itemsOf, recordsOf, lookUp } from '../foundation/answers';
import { useRequestSequence } from '../foundation/hooks/useRequestSequence';
import { usePolling } from '../foundation/hooks/usePolling';
import { useReloadOnResume } from '../foundation/hooks/useReloadOnResume';
import type { DailyPlan, Id, PlanItem } from '../foundation/types';
import { ToastSlot, arrivalOf, useToast, type ToastMessage } from '../foundation/widgets/Toast';
import { Spinner } from '../foundation/widgets/Spinner';
import {
  Button, ErrorBanner, FreshnessLine, WindowedList, useFreshness, LoadingSkeleton,
} from '../foundation/widgets';
import { PlanAdjustDialog } from './PlanAdjustDialog';
import type { FilledPlanItem, PlanAdjustEntry, PlanGroup } from './types';
import { formatMinutes, formatNumber } from '../foundation/format';

export const PLAN_REFRESH_MS = 5000;
/** Failed loads in a row after which polling pauses until the backend answers again or the owner acts. */
export const PLAN_POLL_FAILURE_LIMIT = 3;
/** While polling is paused, the plan is still asked for this often, so it resumes by itself. */
export const PLAN_PAUSED_RETRY_MS = 30_000;
export const DEFAULT_MINUTES = 30;

const pad2 = (n: number) => String(n).padStart(2, '0');
const planItemKey = (it: FilledPlanItem) => String(it.id);
const planGroupKey = (g: PlanGroup) => g.employeeId;

/**
 * Today's date where the owner is, as YYYY-MM-DD. The owner's day, not the UTC one: between
 * midnight and 08:00 in China the UTC date is still yesterday.
 */
export function todayLocal(now: Date = new Date()): string {
  return `${now.getFullYear()}-${pad2(now.getMonth() + 1)}-${pad2(now.getDate())}`;
}

/** Names and roles for items that arrive without them, by employee id. */
export const PLAN_EMPLOYEE_DEFAULTS: Readonly<Record<string, { name: string; role: string }>> = {
  operations: { name: 'AI 运营专员', role: '运营' },
  customer_service: { name: 'AI 客服专员', role: '客服' },
  content: { name: 'AI 内容设计师', role: '内容设计' },
  advertising: { name: 'AI 广告投放专员', role: '广告投放' },
  product: { name: 'AI 产品专员', role: '产品专员' },
};

function defaultsFor(employeeId: string) {
  return lookUp(PLAN_EMPLOYEE_DEFAULTS, employeeId, undefined);
}

/** Fills name, role and minutes of an item from the defaults where it has none. */
export function fillPlanItem(item: PlanItem): FilledPlanItem {
  const employeeId = String(item.employee_id ?? '');
  const known = defaultsFor(employeeId);
  const minutes = Number(item.estimated_minutes);
  return {
    ...item,
    employee_id: employeeId,
    employee_name: item.employee_name || known?.name || `AI ${employeeId}`,
    employee_role: item.employee_role || known?.role || '未知',
    estimated_minutes: Number.isFinite(minutes) && minutes > 0 ? minutes : DEFAULT_MINUTES,
  };
}

/** Groups by employee in order of first appearance; items keep plan order within a group. */
export function groupPlanItems(items: readonly FilledPlanItem[]): PlanGroup[] {
  const groups = new Map<string, PlanGroup>();
  for (const it of items) {
    let g = groups.get(it.employee_id);
    if (!g) {
      g = { employeeId: it.employee_id, name: it.employee_name || it.employee_id, role: it.employee_role || '', items: [] };
      groups.set(it.employee_id, g);
    }
    g.items.push(it);
  }
  return [...groups.values()];
}

export interface PlanCounts {
  total: number;
  completed: number;
  running: number;
  failed: number;
  /** Sum of the minutes of the ticked items. */
  minutes: number;
}

export function planCounts(items: readonly FilledPlanItem[], ticked: (id: Id) => boolean): PlanCounts {
  return {
    total: items.length,
    completed: items.filter((i) => i.status === 'completed').length,
    running: items.filter((i) => i.status === 'running').length,
    failed: items.filter((i) => i.status === 'failed').length,
    minutes: items.filter((i) => ticked(i.id)).reduce((sum, i) => sum + i.estimated_minutes, 0),
  };
}

export interface PlanItemLook {
  key: string;
  label: string;
  Icon: ComponentType<{ className?: string; 'aria-hidden'?: boolean }>;
  text: string;
  spin?: boolean;
}

export const PLAN_ITEM_STATUS: Readonly<Record<string, PlanItemLook>> = {
  pending: { key: 'pending', label: '待执行', Icon: Clock, text: 'text-gray-500' },
  confirmed: { key: 'confirmed', label: '已确认', Icon: CheckCircle2, text: 'text-blue-600' },
  running: { key: 'running', label: '执行中', Icon: Loader2, text: 'text-green-500', spin: true },
  completed: { key: 'completed', label: '已完成', Icon: CheckCircle2, text: 'text-green-700' },
  failed: { key: 'failed', label: '失败', Icon: AlertCircle, text: 'text-red-600' },
  skipped: { key: 'skipped', label: '已跳过', Icon: SkipForward, text: 'text-gray-300' },
};

/** A status word the table does not know is shown as it is, marked unknown — never as "待执行". */
export function planItemLook(status: string | null | undefined): PlanItemLook {
  const known = lookUp(PLAN_ITEM_STATUS, status, null);
  if (known) return known;
  const word = typeof status === 'string' && status !== '' ? status : '—';
  return { key: 'unknown', label: `${word}（未知状态）`, Icon: HelpCircle, text: 'text-gray-500' };
}

const FINAL = new Set(['completed', 'failed', 'skipped']);
export function isFinalItemStatus(status: string): boolean {
  return FINAL.has(status);
}

interface LoadedPlan extends Omit<DailyPlan, 'items'> {
  items: FilledPlanItem[];
}

/** The panel's own toast look: solid, top right, no close control. */
function SolidToast({ toast }: { toast: ToastMessage | null }) {
  if (!toast) return null;
  const ok = toast.type === 'ok';
  return (
    <ToastSlot at={arrivalOf(toast)}>
      <div
        role={ok ? 'status' : 'alert'}
        data-toast-type={toast.type}
        className={`animate-toast-in rounded-lg px-4 py-3 text-sm font-medium text-white shadow-lg ${
          ok ? 'bg-green-600' : 'bg-red-600'
        }`}
      >
        {toast.msg}
      </div>
    </ToastSlot>
  );
}

export function DailyPlanPanel() {
  const [plan, setPlan] = useState<LoadedPlan | null>(null);
  // A load is running / one has ever succeeded / the latest one failed (with its message).
  const [loading, setLoading] = useState(true);
  const [settled, setSettled] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [generating, setGenerating] = useState(false);
  const [starting, setStarting] = useState(false);
  const [unticked, setUnticked] = useState<ReadonlySet<string>>(new Set());
  const [folded, setFolded] = useState<ReadonlySet<string>>(new Set());
  const [hidden, setHidden] = useState(false);
  const [adjusting, setAdjusting] = useState(false);
  // Polling of an executing plan slowed down after failed loads in a row, and why: the backend
  // not answering ("unreachable") or answering with an error (its message). The next answer
  // starts the normal pace again.
  const [paused, setPaused] = useState<null | { unreachable: boolean; message: string }>(null);
  const freshness = useFreshness();
  const { answered, failed } = freshness;
  const toast = useToast();
  // Whether the plan is followed (it executes); `pollingNow` for the loads that decide it. The
  // pace is set by the load that fails or answers, before the next tick is timed.
  const [polling, setPolling] = useState(false);
  const pollingNow = useRef(false);
  const pace = useRef(PLAN_REFRESH_MS);
  const loads = useRequestSequence();
  const loadsRunning = useRef(0);
  const failures = useRef(0);
  const shownPlanId = useRef<string | null>(null);

  const follow = useCallback((on: boolean) => {
    pollingNow.current = on;
    pace.current = PLAN_REFRESH_MS;
    setPolling(on);
    setPaused(null);
  }, []);

  const startTimer = useCallback(() => follow(true), [follow]);
  const stopTimer = useCallback(() => follow(false), [follow]);

  const load = useCallback(async () => {
    const ticket = loads.begin();
    loadsRunning.current += 1;
    setLoading(true);
    try {
      const list = await api.get<{ plans?: { id: Id }[] }>('/daily-plans', { plan_date: todayLocal() });
      const first = itemsOf<{ id: Id }>(list, 'plans')[0] ?? null;
      let full: DailyPlan | null = null;
      if (first) full = await api.get<DailyPlan>(`/daily-plans/${encodeURIComponent(String(first.id))}`);
      failures.current = 0;
      if (!ticket()) return;
      setSettled(true);
      setLoadError(null);
      answered();
      if (!isRecord(full)) {
        // No plan for today (or it is gone): nothing left to follow.
        stopTimer();
        shownPlanId.current = null;
        setPlan(null);
        return;
      }
      const items = recordsOf<PlanItem>(full.items).map(fillPlanItem);
      const id = String(full.id);
      // The owner's unticks stay over a reload of the same plan; another plan starts all ticked.
      const ids = new Set(items.map((i) => String(i.id)));
      setUnticked((s) => (shownPlanId.current === id ? new Set([...s].filter((k) => ids.has(k))) : new Set()));
      shownPlanId.current = id;
      setPlan({ ...full, items });
      if (full.status === 'executing') startTimer();
      else stopTimer();
    } catch (e) {
      console.error('Failed to fetch daily plan:', e);
      failures.current += 1;
      // Polling slows down after a few failures in a row and says why; it keeps asking now and
      // then, and the backend's return, 重试 or the owner's next action load at once.
      if (failures.current >= PLAN_POLL_FAILURE_LIMIT && pollingNow.current) {
        const unreachable = !(isApiError(e) && e.status > 0);
        setPaused({ unreachable, message: errorMessage(e, '加载失败') });
        pace.current = PLAN_PAUSED_RETRY_MS;
      }
      if (ticket()) {
        setLoadError(errorMessage(e, '加载失败'));
        failed();
      }
    } finally {
      loadsRunning.current -= 1;
      if (ticket()) setLoading(false);
    }
  }, [loads, startTimer, stopTimer, answered, failed]);

  useEffect(() => {
    void load();
  }, [load]);
  // An executing plan is followed every 5 s while the page is shown (a tick while a load still
  // runs is skipped: at most one at a time); slowed down while loads keep failing.
  const planPace = useCallback(() => pace.current, []);
  usePolling(() => (loadsRunning.current === 0 ? load() : undefined), planPace, polling);
  // The backend back (or the owner back after a long time): the plan is loaded again, which also
  // starts polling again when it still executes.
  useReloadOnResume(() => {
    failures.current = 0;
    void load();
  });

  const generate = async () => {
    const ticket = loads.scope();
    setGenerating(true);
    try {
      const answer = await api.post<{ id?: Id }>('/daily-plans/generate', { plan_date: todayLocal() });
      if (!ticket()) return;
      if (answer && answer.id !== undefined && answer.id !== null && answer.id !== '') {
        void load();
        setHidden(false);
        toast.success('今日计划已生成');
      }
    } catch {
      if (ticket()) toast.error('生成计划失败');
    } finally {
      if (ticket()) setGenerating(false);
    }
  };

  const start = async () => {
    if (!plan) return;
    const ticket = loads.scope();
    setStarting(true);
    try {
      await api.post(`/daily-plans/${encodeURIComponent(String(plan.id))}/start`);
      if (!ticket()) return;
      toast.success('计划已启动');
      startTimer();
      void load();
    } catch {
      if (ticket()) toast.error('启动失败');
    } finally {
      if (ticket()) setStarting(false);
    }
  };

  // "确认并开始" does what it says: the adjustment, then the start. The dialog closes only once the
  // backend took the adjustment; a refusal is passed back to it, where it is shown with every edit
  // kept. A start that fails after a saved adjustment says so (the adjustment stays saved).
  const adjust = async (entries: PlanAdjustEntry[]) => {
    if (!plan) return;
    const ticket = loads.scope();
    const path = `/daily-plans/${encodeURIComponent(String(plan.id))}`;
    await api.put(path, { items: entries });
    if (!ticket()) return;
    setAdjusting(false);
    setStarting(true);
    try {
      await api.post(`${path}/start`);
      if (!ticket()) return;
      toast.success('计划已调整并启动');
      startTimer();
    } catch (e) {
      if (ticket()) toast.error(`计划已调整，但启动失败：${errorMessage(e, '请稍后重试')}`);
    } finally {
      if (ticket()) setStarting(false);
    }
    void load();
  };

  const toggle = (set: ReadonlySet<string>, key: string) => {
    const next = new Set(set);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    return next;
  };

  // The spinner only until something was shown: later loads leave the panel as it is.
  const firstLoad = loading && !settled;
  let body;
  if (firstLoad) {
    body = (
      <LoadingSkeleton shape="list" testId="plan-loading" />
    );
  } else if (!plan && loadError !== null) {
    // Not knowing whether there is a plan is no reason to offer a second one.
    body = (
      <div className="p-5" data-testid="plan-load-failed">
        <ErrorBanner message={`今日计划加载失败：${loadError}`} onRetry={() => void load()} />
      </div>
    );
  } else if (!plan || hidden) {
    body = (
      <div className="flex flex-col items-center px-6 py-14 text-center">
        <div className="flex h-14 w-14 items-center justify-center rounded-2xl bg-blue-50">
          <Calendar className="h-7 w-7 text-accent" aria-hidden />
        </div>
        <p className="mt-4 text-base font-semibold text-gray-900">还没有今日计划</p>
        <p className="mt-1 max-w-sm text-sm text-gray-500">AI 团队每天早上自动生成工作计划，你确认后一键启动。</p>
        <Button
          variant="primary"
          onClick={() => void generate()}
          busy={generating}
          icon={<Sparkles className="h-4 w-4" aria-hidden />}
          className="mt-5 gap-2 shadow-sm"
        >
          {generating ? '生成中...' : '立即生成今日计划'}
        </Button>
      </div>
    );
  } else {
    const isTicked = (id: Id) => !unticked.has(String(id));
    const counts = planCounts(plan.items, isTicked);
    const groups = groupPlanItems(plan.items);
    body = (
      <div data-testid="daily-plan" data-plan-status={plan.status}>
        <div className="flex items-start justify-between gap-4 border-b border-gray-100 px-5 py-4">
          <div className="min-w-0">
            <h2 className="flex items-center gap-2 text-base font-semibold text-gray-900">
              <Calendar className="h-5 w-5 text-accent" aria-hidden />
              今日计划
            </h2>
            <p className="mt-1 text-sm wrap-anywhere text-gray-500">{plan.summary || `${formatNumber(plan.items.length)} 项任务`}</p>
          </div>
          <button
            type="button"
            aria-label="刷新"
            onClick={() => void load()}
            className="rounded-lg p-2 text-gray-400 transition-colors hover:bg-gray-100 hover:text-gray-700"
          >
            <RefreshCw className={`h-4 w-4 ${loading ? 'animate-spin' : ''}`} aria-hidden />
          </button>
        </div>
        <div className="flex items-center justify-between gap-4 bg-gray-50 px-5 py-2.5 text-sm" data-testid="plan-counts">
          <div className="flex flex-wrap items-center gap-x-3 text-gray-600">
            <span>
              共 <b className="text-gray-900">{formatNumber(counts.total)}</b> 项
            </span>
            {counts.completed > 0 && <span className="text-green-600">{`${formatNumber(counts.completed)} 完成`}</span>}
            {counts.running > 0 && <span className="text-blue-600">{`${formatNumber(counts.running)} 执行中`}</span>}
            {counts.failed > 0 && <span className="text-red-600">{`${formatNumber(counts.failed)} 失败`}</span>}
          </div>
          <span className="text-gray-500" data-testid="plan-minutes">{`约 ${formatMinutes(counts.minutes)}`}</span>
        </div>

        <WindowedList
          items={groups}
          itemKey={planGroupKey}
          gap={12}
          estimateSize={120}
          label="今日计划的员工"
          className="m-5"
          renderItem={(g) => {
            const open = !folded.has(g.employeeId);
            return (
              <div data-testid="plan-group" className="overflow-hidden rounded-xl border border-gray-200">
                <button
                  type="button"
                  aria-expanded={open}
                  onClick={() => setFolded((s) => toggle(s, g.employeeId))}
                  className="flex w-full items-center gap-3 bg-white px-4 py-3 text-left transition-colors hover:bg-gray-50"
                >
                  <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-gradient-to-br from-blue-500 to-indigo-500 text-sm font-semibold text-white">
                    {Array.from(g.name)[0] ?? '?'}
                  </span>
                  <span className="min-w-0 flex-1">
                    <span className="block truncate text-sm font-semibold text-gray-900">{g.name}</span>
                    <span className="block text-xs text-gray-400">{g.role}</span>
                  </span>
                  <span className="text-xs text-gray-500">{`${formatNumber(g.items.length)} 项`}</span>
                  {open ? (
                    <ChevronUp className="h-4 w-4 text-gray-400" aria-hidden />
                  ) : (
                    <ChevronDown className="h-4 w-4 text-gray-400" aria-hidden />
                  )}
                </button>
                {open && (
                  <WindowedList
                    items={g.items}
                    itemKey={planItemKey}
                    estimateSize={62}
                    label={`${g.name}的计划项`}
                    className="divide-y divide-gray-100 border-t border-gray-100"
                    renderItem={(it) => {
                      const look = planItemLook(it.status);
                      return (
                        <div data-testid="plan-item" className="flex items-start gap-3 px-4 py-3">
                          {isFinalItemStatus(it.status) ? (
                            <look.Icon className={`mt-0.5 h-4 w-4 shrink-0 ${look.text}`} aria-hidden />
                          ) : (
                            <input
                              type="checkbox"
                              aria-label={`选择 ${it.title}`}
                              checked={isTicked(it.id)}
                              onChange={() => setUnticked((s) => toggle(s, String(it.id)))}
                              className="mt-0.5 h-4 w-4 shrink-0 accent-[rgb(37,99,235)]"
                            />
                          )}
                          <div className="min-w-0 flex-1">
                            <p className={`text-sm wrap-anywhere text-gray-900 ${it.status === 'skipped' ? 'text-gray-400 line-through' : ''}`}>
                              {it.title}
                            </p>
                            {it.description && <p className="mt-0.5 text-xs wrap-anywhere text-gray-400">{it.description}</p>}
                            {it.result_summary && (
                              <p className="mt-1 text-xs wrap-anywhere text-green-600">{`结果：${it.result_summary}`}</p>
                            )}
                          </div>
                          <div className="flex shrink-0 items-center gap-2 text-xs">
                            <span className="inline-flex items-center gap-0.5 text-gray-400">
                              <Clock className="h-3 w-3" aria-hidden />
                              {formatMinutes(it.estimated_minutes)}
                            </span>
                            <span className={`inline-flex items-center gap-1 font-medium ${look.text}`} data-item-status={look.key}>
                              {look.spin && <look.Icon className="h-3 w-3 animate-spin" aria-hidden />}
                              {look.label}
                            </span>
                          </div>
                        </div>
                      );
                    }}
                  />
                )}
              </div>
            );
          }}
        />

        <div className="border-t border-gray-100 px-5 py-4">
          {(plan.status === 'draft' || plan.status === 'confirmed') && (
            <div className="flex flex-wrap gap-2">
              <Button
                variant="primary"
                onClick={() => void start()}
                busy={starting}
                icon={<Play className="h-4 w-4" aria-hidden />}
                className="shadow-sm"
              >
                {starting ? '启动中...' : '全部开始'}
              </Button>
              <Button
                onClick={() => setAdjusting(true)}
                icon={<Pencil className="h-4 w-4" aria-hidden />}
                className="font-medium"
              >
                调整计划
              </Button>
              <Button
                variant="plain"
                onClick={() => setHidden(true)}
                icon={<Moon className="h-4 w-4" aria-hidden />}
                className="font-medium text-gray-500 hover:bg-gray-100"
              >
                明天再说
              </Button>
            </div>
          )}
          {plan.status === 'executing' &&
            (paused ? (
              <p className="flex items-center gap-2 text-sm text-amber-600" data-testid="plan-polling-paused">
                <Pause className="h-4 w-4 shrink-0" aria-hidden />
                <span className="min-w-0 break-words">
                  {paused.unreachable
                    ? 'AI 团队正在执行中，后端暂时无法访问，自动刷新已暂停，恢复后继续'
                    : `AI 团队正在执行中，刷新出错（${paused.message}），自动刷新已放慢`}
                </span>
                <button
                  type="button"
                  onClick={() => {
                    failures.current = 0;
                    void load();
                  }}
                  className="shrink-0 text-xs font-medium underline hover:text-amber-800"
                >
                  重试
                </button>
              </p>
            ) : (
              <p className="flex items-center gap-2 text-sm text-green-600">
                <Spinner className="h-4 w-4" />
                AI 团队正在执行中，每 5 秒自动刷新
              </p>
            ))}
          {plan.status === 'completed' && (
            <p className="flex items-center gap-2 text-sm text-green-600">
              <CheckCircle2 className="h-4 w-4" aria-hidden />
              今日计划已完成
            </p>
          )}
        </div>
      </div>
    );
  }

  return (
    <section data-testid="daily-plan-panel" className="overflow-hidden rounded-2xl border border-gray-200 bg-white shadow-sm">
      {!firstLoad && <SolidToast toast={toast.toast} />}
      {plan && !hidden && paused === null && (
        <FreshnessLine freshness={freshness} onRetry={() => void load()} className="px-5 pt-3" />
      )}
      {body}
      {adjusting && plan && (
        <PlanAdjustDialog items={plan.items} onClose={() => setAdjusting(false)} onConfirm={adjust} />
      )}
    </section>
  );
}
