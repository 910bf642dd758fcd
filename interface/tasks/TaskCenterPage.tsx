// The task center: five working modes on tabs above one task section (statistics, status filter,
// search, the new-task form and the list).
import { itemsOf } from '../foundation/answers';
import { formatNumber } from '../foundation/format';
import { memo, useCallback, useEffect, useMemo, useRef, useState, type ComponentType } from 'react';
import {
  AlertTriangle, Calendar, ClipboardList, Lightbulb, Plus, Search, TrendingUp, Users, X, Zap,
} from 'lucide-react';
import { useInRouterContext, useNavigate } from 'react-router-dom';
import { api, errorMessage } from '../foundation/api';
import { useRequestSequence } from '../foundation/hooks/useRequestSequence';
import { useReloadOnResume } from '../foundation/hooks/useReloadOnResume';
import { usePagedList, type PagedList } from '../foundation/hooks/usePagedList';
import { useValueAfterPaint } from '../foundation/hooks/useValueAfterPaint';
import { useHeldHeight } from '../foundation/hooks/useHeldHeight';
import type { Employee, Id, ItemList, Task, TaskStatsSummary } from '../foundation/types';
import { Toast, useToast } from '../foundation/widgets/Toast';
import { TaskStatTile } from '../foundation/widgets/StatTile';
import {
  Button, EmployeePicker, ErrorBanner, FreshnessLine, OutOfSight, Spinner, BOARD_WIDTH, LoadingSkeleton,
} from '../foundation/widgets';
import { SkillGuideCard } from '../foundation/guidance/SkillGuideCard';
import { DiscoveriesPanel } from './DiscoveriesPanel';
import { GrowthPanel } from '../team';
import { NewTaskDialog } from './NewTaskDialog';
import { RecommendationsPanel } from './RecommendationsPanel';
import { SopReviewPanel } from './SopReviewPanel';
import { TeamExpansionHint } from '../market';
import { CommandPanel } from './CommandPanel';
import { DailyPlanPanel } from './DailyPlanPanel';
import { TeamProjectBoard } from './TeamProjectBoard';
import { TaskTable, TaskPager, taskKey } from './TaskTable';
import type { TaskFilter, TaskMode } from './types';

type IconType = ComponentType<{ className?: string; 'aria-hidden'?: boolean }>;

export const TASK_MODES: readonly { key: TaskMode; label: string; Icon: IconType }[] = [
  { key: 'command', label: '指令模式', Icon: Zap },
  { key: 'plan', label: '计划模式', Icon: Calendar },
  { key: 'team', label: '协作模式', Icon: Users },
  { key: 'discovery', label: '发现模式', Icon: Lightbulb },
  { key: 'growth', label: '成长模式', Icon: TrendingUp },
];

export const TASK_FILTERS: readonly { key: TaskFilter; label: string }[] = [
  { key: 'all', label: '全部' },
  { key: 'running', label: '进行中' },
  { key: 'completed', label: '已完成' },
  { key: 'failed', label: '失败' },
  { key: 'pending', label: '待处理' },
];

export const TITLE_PLACEHOLDER = '例如："帮我检查店铺里所有商品的标题，找出包含违禁词的"';

/** Tasks whose title or description contains the search text, ignoring case; order kept. */
export function searchTasks(tasks: readonly Task[], text: string): Task[] {
  const needle = text.toLowerCase();
  if (!needle) return [...tasks];
  return tasks.filter(
    (t) =>
      String(t.title ?? '').toLowerCase().includes(needle) ||
      String(t.description ?? '').toLowerCase().includes(needle),
  );
}

/** The error toast of a refused creation: refusals for want of an employee get their own text. */
export function createFailureText(message: string): string {
  if (message.includes('AI员工') || message.includes('录用')) return '请先录用一名 AI 员工，再来下达任务';
  return `创建失败: ${message}`;
}

/** The team-expansion hint whose "去看看" leads to the employee market, where one is hired. */
function HireHint(props: { employeeCount: number; registeredAt: string | null }) {
  const navigate = useNavigate();
  return <TeamExpansionHint {...props} onHire={() => navigate('/employees')} />;
}

/** Tasks asked for per page: a screenful of the dense table. */
export const TASK_PAGE_SIZE = 50;

/** The count the statistics give for the list's filter, when they give one. */
export function summaryTotal(stats: TaskStatsSummary | null, filter: TaskFilter, employee: Id | null): number | null {
  if (!stats || employee !== null) return null;
  const n = filter === 'all' ? stats.total : stats[filter];
  return typeof n === 'number' && Number.isInteger(n) && n >= 0 ? n : null;
}

interface TaskListProps {
  list: PagedList<Task>;
  search: string;
  employees: readonly Employee[];
  summaryTotal: number | null;
  filtering: boolean;
  onClearFilters: () => void;
  onCreate: () => void;
}

/**
 * The loaded tasks under the search, with the pager below. A search covers the tasks loaded: while
 * more are left, it says so and offers to load them, never "no match" for tasks it has not seen.
 */
function TaskList({ list, search: typed, employees, summaryTotal, filtering, onClearFilters, onCreate }: TaskListProps) {
  // The box shows each key at once; the rows follow once it is painted.
  const search = useValueAfterPaint(typed);
  const shown = useMemo(() => searchTasks(list.items, search), [list.items, search]);
  const table = useMemo(() => <TaskTable tasks={shown} employees={employees} />, [shown, employees]);
  const [loadingAll, setLoadingAll] = useState(false);
  const total = list.total ?? summaryTotal;
  const loadAll = async () => {
    setLoadingAll(true);
    try {
      await list.loadAll();
    } finally {
      setLoadingAll(false);
    }
  };
  const partial = search !== '' && list.hasMore;

  if (shown.length === 0 && list.error !== null) return null;
  if (shown.length === 0 && !partial) {
    // The invitation to a first task only when the list is known to be empty.
    return filtering ? (
      <div className="flex flex-col items-center rounded-2xl border border-gray-200 bg-white py-12 text-center">
        <Search className="h-10 w-10 text-gray-300" aria-hidden />
        <p className="mt-3 text-sm text-gray-500">没有匹配的任务</p>
        <button type="button" onClick={onClearFilters} className="mt-2 text-sm font-medium text-accent hover:underline">
          清空筛选条件
        </button>
      </div>
    ) : (
      <div className="flex flex-col items-center rounded-2xl border border-gray-200 bg-white py-12 text-center">
        <ClipboardList className="h-10 w-10 text-gray-300" aria-hidden />
        <p className="mt-3 text-base font-medium text-gray-800">今天还没有任务</p>
        <p className="mt-1 text-sm text-gray-500">给你的 AI 员工下达第一个任务吧</p>
        <Button variant="primary" onClick={onCreate} icon={<Plus className="h-4 w-4" aria-hidden />} className="mt-4 shadow-sm">
          创建任务
        </Button>
      </div>
    );
  }

  const loaded = list.items.length;
  const left = total !== null && total > loaded ? `，还有 ${formatNumber(total - loaded)} 条未加载` : '，还有更多任务未加载';
  return (
    <div className="space-y-3">
      {partial && (
        <div role="status" data-testid="partial-search" className="flex flex-wrap items-center gap-x-3 gap-y-1 rounded-lg bg-amber-50 px-3 py-2 text-sm text-amber-800">
          <span className="min-w-0 flex-1">
            {shown.length === 0
              ? `已加载的 ${formatNumber(loaded)} 条任务中没有匹配的${left}`
              : `只在已加载的 ${formatNumber(loaded)} 条任务中搜索，找到 ${formatNumber(shown.length)} 条${left}`}
          </span>
          <button
            type="button"
            onClick={() => void loadAll()}
            disabled={loadingAll || list.loadingMore}
            className="shrink-0 font-medium underline hover:text-amber-950 disabled:opacity-50"
          >
            {loadingAll ? `正在加载全部任务…（已加载 ${loaded} 条）` : '加载全部任务再搜索'}
          </button>
        </div>
      )}
      {shown.length > 0 && table}
      {/* Tasks kept from another filter whose reload failed: no count or end is claimed for them. */}
      {list.current && (
        <TaskPager
          loaded={loaded}
          total={total}
          hasMore={list.hasMore}
          loadingMore={list.loadingMore}
          error={list.moreError}
          onMore={() => void list.loadMore()}
        />
      )}
    </div>
  );
}

/**
 * The task search box. A key shows in the box at once; the page hears of the text once that key
 * is painted, so that typing re-renders the box alone and not the whole task center. A change
 * made by the page (清空筛选条件) reaches the box.
 */
function TaskSearchBox({ value, onChange }: { value: string; onChange: (text: string) => void }) {
  const [text, setText] = useState(value);
  const settled = useValueAfterPaint(text);
  const told = useRef(value);
  useEffect(() => {
    if (settled === told.current) return;
    told.current = settled;
    onChange(settled);
  }, [settled, onChange]);
  useEffect(() => {
    if (value === told.current) return;
    told.current = value;
    setText(value);
  }, [value]);
  return (
    <div className="relative ml-auto w-64">
      <Search className="pointer-events-none absolute top-1/2 left-3 h-4 w-4 -translate-y-1/2 text-gray-400" aria-hidden />
      <input
        type="text"
        value={text}
        onChange={(e) => setText(e.target.value)}
        placeholder="搜索任务..."
        aria-label="搜索任务"
        className="w-full rounded-lg border border-gray-200 bg-white py-1.5 pr-8 pl-9 text-sm outline-none focus:border-accent focus:ring-2 focus:ring-blue-100"
      />
      {/* Always in the page, shown with text to clear: the first key adds nothing to lay out. */}
      <button
        type="button"
        aria-label="清除搜索"
        onClick={() => setText('')}
        className={`absolute top-1/2 right-2 -translate-y-1/2 rounded p-0.5 text-gray-400 hover:text-gray-600 ${text ? '' : 'invisible'}`}
      >
        <X className="h-3.5 w-3.5" aria-hidden />
      </button>
    </div>
  );
}

function PagePlaceholder() {
  return <LoadingSkeleton shape="page" testId="tasks-loading" />;
}


interface ModePanelsProps {
  mode: TaskMode;
  visited: ReadonlySet<TaskMode>;
  employees: Employee[];
  staffError: string | null;
  onRetry: () => void;
  recommendChoice: Id | null;
  onRecommendFor: (id: Id) => void;
  registeredAt: string | null;
}

/**
 * The panels of the modes shown so far (the others hidden), made again only when what they are
 * given changes: a key typed in the task search below renders none of them.
 */
const ModePanels = memo(function ModePanels({
  mode, visited, employees, staffError, onRetry, recommendChoice, onRecommendFor, registeredAt,
}: ModePanelsProps) {
  const inRouter = useInRouterContext();
  const first = employees[0];
  // Whose recommendations show: the one chosen while still on the team, else the first.
  const recommendFor = employees.some((e) => String(e.id) === String(recommendChoice)) ? recommendChoice! : first?.id ?? null;
  const panelOf = (key: TaskMode) => {
    switch (key) {
      case 'command':
        return <CommandPanel employees={employees} />;
      case 'plan':
        return <DailyPlanPanel />;
      case 'team':
        return <TeamProjectBoard />;
      case 'discovery':
        return (
          <div className="space-y-4">
            <DiscoveriesPanel />
            {first && (
              <div className="space-y-2">
                <EmployeePicker
                  label="推荐给："
                  employees={employees}
                  value={recommendFor}
                  onChange={(id) => id !== null && onRecommendFor(id)}
                  testId="recommendations-employee"
                />
                <RecommendationsPanel employeeId={recommendFor} />
              </div>
            )}
          </div>
        );
      case 'growth':
        return (
          <div className="space-y-4">
            <SkillGuideCard />
            {inRouter ? (
              <HireHint employeeCount={employees.length} registeredAt={registeredAt} />
            ) : (
              <TeamExpansionHint employeeCount={employees.length} registeredAt={registeredAt} />
            )}
            <SopReviewPanel />
            {first && (
              <div className="rounded-2xl border border-gray-200 bg-white p-5 shadow-sm" data-testid="growth-card">
                {/* One employee's figures under the whole team's: said, so that "已生效 SOP" here and
                    "已生效" above are not read as one figure. */}
                <h2 className="text-base font-semibold text-gray-900">{`${first.name || 'AI 员工'} 的成长面板`}</h2>
                <p className="mt-0.5 mb-4 text-xs text-gray-500" data-testid="growth-card-scope">
                  以下数据只统计这名员工；上方工作流程的“已生效”为全团队合计
                </p>
                <GrowthPanel employeeId={first.id} />
              </div>
            )}
          </div>
        );
    }
  };

  return (
    <div className="space-y-4">
      {TASK_MODES.filter((m) => visited.has(m.key)).map((m) => (
        <div
          key={m.key}
          role="tabpanel"
          aria-label={m.label}
          data-testid={`mode-${m.key}`}
          hidden={m.key !== mode}
          className="space-y-4"
        >
          {m.key === mode && staffError !== null && employees.length === 0 && (
            <ErrorBanner message={`员工列表加载失败：${staffError}`} onRetry={onRetry} />
          )}
          <OutOfSight hidden={m.key !== mode}>{panelOf(m.key)}</OutOfSight>
        </div>
      ))}
    </div>
  );
});

export function TaskCenterPage() {
  const [mode, setMode] = useState<TaskMode>('command');
  // Modes once shown stay mounted (hidden), so an unsent command, a conversation or an answer on
  // its way survive a look at another mode.
  const [visited, setVisited] = useState<ReadonlySet<TaskMode>>(() => new Set<TaskMode>(['command']));
  const chooseMode = (key: TaskMode) => {
    setMode(key);
    setVisited((v) => (v.has(key) ? v : new Set(v).add(key)));
  };
  const [filter, setFilter] = useState<TaskFilter>('all');
  const [search, setSearch] = useState('');
  const taskSection = useHeldHeight<HTMLElement>(search !== '');
  const [formOpen, setFormOpen] = useState(false);
  const [title, setTitle] = useState('');
  const [description, setDescription] = useState('');
  const [creating, setCreating] = useState(false);
  const [employeeFilter, setEmployeeFilter] = useState<Id | null>(null);
  const [recommendChoice, setRecommendFor] = useState<Id | null>(null);
  const [stats, setStats] = useState<TaskStatsSummary | null>(null);
  const [employees, setEmployees] = useState<Employee[]>([]);
  // Why the team could not be loaded, while none is known: not the same as having no employees.
  const [staffError, setStaffError] = useState<string | null>(null);
  const [registeredAt, setRegisteredAt] = useState<string | null>(null);
  const toast = useToast();
  // The list pages through the backend under the status and employee filters; an answer for a
  // filter left meanwhile is dropped.
  const query = useMemo(() => {
    const q: Record<string, string> = {};
    if (filter !== 'all') q.status = filter;
    if (employeeFilter !== null) q.employee_id = String(employeeFilter);
    return q;
  }, [filter, employeeFilter]);
  const list = usePagedList<Task>({ path: '/tasks', query, pageSize: TASK_PAGE_SIZE, keyOf: taskKey });
  // Reloads keep as many pages in view as were loaded.
  const { refresh: refreshList } = list;
  // Statistics, team and registration time come beside the list; only the latest load fills them.
  const sideLoads = useRequestSequence();

  const loadSide = useCallback(async () => {
    const ticket = sideLoads.begin();
    const [summary, staff, me] = await Promise.allSettled([
      api.get<TaskStatsSummary>('/tasks/stats/summary'),
      api.get<ItemList<Employee>>('/employees'),
      api.get<{ created_at?: string }>('/users/me'),
    ]);
    if (!ticket()) return;
    // Statistics and the team shown before stay when their reload fails: a failure is not "no
    // employees" (which would close the per-employee panels and clear the command's choice).
    if (summary.status === 'fulfilled') {
      setStats(summary.value && typeof summary.value === 'object' ? summary.value : null);
    }
    if (staff.status === 'fulfilled') {
      setEmployees(itemsOf<Employee>(staff.value));
      setStaffError(null);
    } else {
      setStaffError(errorMessage(staff.reason, '加载失败'));
    }
    if (me.status === 'fulfilled' && me.value && typeof me.value.created_at === 'string') {
      setRegisteredAt(me.value.created_at);
    }
  }, [sideLoads]);

  // The figures are asked again with every new filter, so the counts beside the list are current.
  useEffect(() => {
    void loadSide();
  }, [loadSide, filter, employeeFilter]);
  const load = useCallback(() => {
    void refreshList();
    void loadSide();
  }, [refreshList, loadSide]);
  useReloadOnResume(load);

  const closeForm = () => {
    setFormOpen(false);
    setTitle('');
    setDescription('');
  };

  const create = async () => {
    if (!title.trim() || creating) return;
    const ticket = sideLoads.scope();
    setCreating(true);
    try {
      await api.post('/tasks', { title, description });
      if (!ticket()) return;
      closeForm();
      toast.success('任务已创建');
      // The list is reloaded for the filter shown when the answer comes.
      load();
    } catch (e) {
      if (ticket()) toast.error(createFailureText(errorMessage(e, '创建失败')));
    } finally {
      if (ticket()) setCreating(false);
    }
  };

  if (!list.settled) return <PagePlaceholder />;

  const filtering = filter !== 'all' || employeeFilter !== null || search !== '';
  const clearFilters = () => {
    setFilter('all');
    setEmployeeFilter(null);
    setSearch('');
  };

  const statTiles = stats
    ? [
        { label: '总计', value: stats.total, color: 'text-gray-900' },
        { label: '进行中', value: stats.running, color: 'text-blue-600' },
        { label: '已完成', value: stats.completed, color: 'text-green-600' },
        { label: '待处理', value: stats.pending, color: 'text-gray-500' },
        { label: '失败', value: stats.failed, color: 'text-red-600' },
      ]
    : [];

  return (
    <div className="flex h-full flex-col">
      <Toast toast={toast.toast} onDismiss={toast.dismiss} />
      {formOpen && (
        <NewTaskDialog
          title={title}
          description={description}
          onTitle={setTitle}
          onDescription={setDescription}
          titlePlaceholder={TITLE_PLACEHOLDER}
          creating={creating}
          onCancel={closeForm}
          onCreate={() => void create()}
        />
      )}
      <div className={`${BOARD_WIDTH} px-6 pt-6 lg:px-8 lg:pt-8`}>
        <header className="flex items-start justify-between gap-4">
          <div>
            <h1 className="text-2xl font-bold text-gray-900">任务中心</h1>
            <p className="mt-1 text-sm text-gray-500">管理和追踪 AI 员工的任务</p>
          </div>
          <Button
            variant="primary"
            onClick={() => setFormOpen(true)}
            icon={<Plus className="h-4 w-4" aria-hidden />}
            className="shadow-sm"
          >
            新建任务
          </Button>
        </header>

        <div role="tablist" aria-label="工作模式" className="mt-5 grid grid-cols-5 gap-1 rounded-xl bg-gray-100 p-1">
          {TASK_MODES.map((m) => {
            const active = m.key === mode;
            return (
              <button
                key={m.key}
                type="button"
                role="tab"
                aria-selected={active}
                data-mode={m.key}
                onClick={() => chooseMode(m.key)}
                className={`flex items-center justify-center gap-1.5 rounded-lg px-3 py-2 text-sm font-medium transition-all ${
                  active ? 'bg-white text-gray-900 shadow-sm' : 'text-gray-500 hover:text-gray-800'
                }`}
              >
                <m.Icon className={`h-4 w-4 ${active ? 'text-accent' : ''}`} aria-hidden />
                {m.label}
              </button>
            );
          })}
        </div>
      </div>

      <div className="flex-1 overflow-y-auto">
        <div className={`${BOARD_WIDTH} space-y-6 px-6 py-6 lg:px-8`}>
          <ModePanels
            mode={mode}
            visited={visited}
            employees={employees}
            staffError={staffError}
            onRetry={load}
            recommendChoice={recommendChoice}
            onRecommendFor={setRecommendFor}
            registeredAt={registeredAt}
          />

          <section ref={taskSection} className="space-y-4" data-testid="task-section" aria-busy={list.loading}>
            {list.error && (
              <p role="alert" className="flex items-center gap-2 rounded-lg bg-red-50 px-3 py-2 text-sm text-red-700">
                <AlertTriangle className="h-4 w-4 shrink-0" aria-hidden />
                <span className="min-w-0 flex-1 wrap-anywhere">{list.error}</span>
                <button
                  type="button"
                  onClick={load}
                  className="shrink-0 text-xs underline hover:text-red-900"
                >
                  重试
                </button>
              </p>
            )}

            <FreshnessLine freshness={list.freshness} onRetry={load} />

            {stats && (
              <div className="grid grid-cols-5 gap-3" data-testid="task-stats">
                {statTiles.map((t) => (
                  <TaskStatTile key={t.label} label={t.label} value={t.value} color={t.color} />
                ))}
              </div>
            )}

            <div className="flex flex-wrap items-center gap-2">
              {TASK_FILTERS.map((f) => {
                const active = f.key === filter;
                return (
                  <button
                    key={f.key}
                    type="button"
                    aria-pressed={active}
                    onClick={() => setFilter(f.key)}
                    className={`rounded-full px-3.5 py-1.5 text-sm transition-colors ${
                      active ? 'bg-accent text-white shadow-sm' : 'bg-white text-gray-600 ring-1 ring-gray-200 hover:bg-gray-50'
                    }`}
                  >
                    {f.label}
                  </button>
                );
              })}
              <EmployeePicker
                label="员工："
                employees={employees}
                value={employeeFilter}
                onChange={setEmployeeFilter}
                allLabel="全部员工"
                testId="task-employee-filter"
                buttonClassName="max-w-[12rem]"
              />
              {list.loading && (
                <span className="text-gray-400" data-testid="tasks-reloading">
                  <Spinner className="h-4 w-4" />
                </span>
              )}
              <TaskSearchBox value={search} onChange={setSearch} />
            </div>

            <TaskList
              list={list}
              search={search}
              employees={employees}
              summaryTotal={summaryTotal(stats, filter, employeeFilter)}
              filtering={filtering}
              onClearFilters={clearFilters}
              onCreate={() => setFormOpen(true)}
            />
          </section>
        </div>
      </div>
    </div>
  );
}
