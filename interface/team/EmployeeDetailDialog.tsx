// The employee detail: basic data, task history, a freshly generated daily report, memory and
// growth. Each opening is its own instance, so history and report never carry over.
import { useEffect, useMemo, useRef, useState } from 'react';
import { ClipboardList, UserMinus, X } from 'lucide-react';
import { AI_WORK_TIMEOUT_MS, api, errorMessage } from '../foundation/api';
import { useRequestSequence } from '../foundation/hooks/useRequestSequence';
import { useReloadOnResume } from '../foundation/hooks/useReloadOnResume';
import { usePagedList } from '../foundation/hooks/usePagedList';
import { formatDate, formatDateTime } from '../foundation/format';
import { isRecord, textOf } from '../foundation/answers';
import { TASK_STATUS_WORDS, wordFor } from '../foundation/labels';
import { employeeStatusLook } from '../foundation/widgets/EmployeeStatusBadge';
import {
  Button, CANCELLED_TEXT, CancelButton, Dialog, DialogTitle, ErrorBanner, LoadMore, ReportCard, LoadingSkeleton,
} from '../foundation/widgets';
import type { Employee, Task, WorkReport } from '../foundation/types';
import { GrowthPanel } from './GrowthPanel';
import { MemoryPanel } from './MemoryPanel';
import { EmployeeAvatar } from '../foundation/widgets/EmployeeAvatar';

/** Tasks of the history asked for per page. */
export const HISTORY_PAGE_SIZE = 20;

export type DetailTab = 'info' | 'tasks' | 'reports' | 'memory' | 'growth';

export const DETAIL_TABS: readonly { key: DetailTab; label: string }[] = [
  { key: 'info', label: '基本信息' },
  { key: 'tasks', label: '任务历史' },
  { key: 'reports', label: '工作报告' },
  { key: 'memory', label: '记忆' },
  { key: 'growth', label: '成长面板' },
];

/** The task list of an answer that is either the array itself or an object whose `items` is it. */
export function taskEntries(answer: unknown): Task[] {
  if (Array.isArray(answer)) return answer as Task[];
  if (answer && typeof answer === 'object' && Array.isArray((answer as { items?: unknown }).items)) {
    return (answer as { items: Task[] }).items;
  }
  return [];
}

/** Colour of a task's status chip: green for completed, red for failed, grey otherwise. */
export function taskChipClass(status: string | null | undefined): string {
  if (status === 'completed') return 'bg-green-50 text-green-700';
  if (status === 'failed') return 'bg-red-50 text-red-700';
  return 'bg-gray-100 text-gray-600';
}

function InfoTile({ label, value }: { label: string; value: string }) {
  return (
    <div className="rounded-xl bg-gray-50 px-4 py-3">
      <p className="text-xs text-gray-500">{label}</p>
      <p className="mt-1 text-sm font-medium break-words text-gray-900">{value}</p>
    </div>
  );
}

function CenteredSpinner() {
  return (
    <LoadingSkeleton shape="list" testId="detail-tab-loading" />
  );
}

function EmptyLine({ text }: { text: string }) {
  return (
    <div className="flex flex-col items-center py-10 text-center text-sm text-gray-400">
      <ClipboardList className="h-8 w-8 text-gray-300" aria-hidden />
      <p className="mt-2">{text}</p>
    </div>
  );
}

export interface EmployeeDetailDialogProps {
  employee: Employee;
  /** Whether this employee's dismissal is in flight. */
  dismissing: boolean;
  onClose: () => void;
  onDismiss: () => void;
}

export function EmployeeDetailDialog({ employee, dismissing, onClose, onDismiss }: EmployeeDetailDialogProps) {
  const [tab, setTab] = useState<DetailTab>('info');
  // Memory and growth stay mounted once shown, so a half-typed memory survives a look elsewhere.
  const [visited, setVisited] = useState<ReadonlySet<DetailTab>>(() => new Set(['info']));
  // The history pages through the employee's tasks once its tab is first shown.
  const historyQuery = useMemo(() => ({ employee_id: String(employee.id) }), [employee.id]);
  const history = usePagedList<Task>({
    path: '/tasks',
    query: historyQuery,
    pageSize: HISTORY_PAGE_SIZE,
    keyOf: (t) => String(t.id),
    enabled: visited.has('tasks'),
    failureText: '任务历史加载失败',
  });
  const [report, setReport] = useState<WorkReport | null>(null);
  const [reportLoading, setReportLoading] = useState(false);
  const [reportError, setReportError] = useState<string | null>(null);
  const generation = useRef<AbortController | null>(null);
  useEffect(() => () => generation.current?.abort(), []);
  const reports = useRequestSequence();

  // Generating a report is AI work: up to two minutes, with 取消. A failure says so with 重试.
  const generateReport = async () => {
    const ticket = reports.begin();
    const abort = new AbortController();
    generation.current = abort;
    setReportLoading(true);
    setReportError(null);
    try {
      const answer = await api.post('/reports/generate', { employee_id: employee.id, period: 'daily' }, { timeoutMs: AI_WORK_TIMEOUT_MS, signal: abort.signal });
      // Only a report record is drawn; any other answer counts as none written.
      if (ticket()) setReport(isRecord(answer) ? (answer as unknown as WorkReport) : null);
    } catch (e) {
      if (ticket()) setReportError(abort.signal.aborted ? CANCELLED_TEXT : errorMessage(e, '报告生成失败'));
    } finally {
      if (generation.current === abort) generation.current = null;
      if (ticket()) setReportLoading(false);
    }
  };

  // A history asked for before is asked again on a resume, quietly.
  useReloadOnResume(() => {
    if (visited.has('tasks')) void history.refresh();
  });

  const choose = (key: DetailTab) => {
    setTab(key);
    setVisited((v) => (v.has(key) ? v : new Set(v).add(key)));
    // An empty history counts as nothing held and is asked for again.
    if (key === 'tasks' && visited.has('tasks') && !history.loading && history.items.length === 0) void history.reload();
    if (key === 'reports' && !reportLoading && report === null) void generateReport();
  };

  return (
    <Dialog
      label={employee.name || 'AI 员工'}
      onClose={onClose}
      width="max-w-3xl"
      testId="detail-backdrop"
      footerClassName="flex justify-between gap-2 border-t border-gray-100 bg-gray-50/60 px-6 py-3"
      footer={
        <>
          <Button
            variant="plain"
            size="none"
            onClick={onDismiss}
            disabled={dismissing}
            icon={<UserMinus className="h-4 w-4" aria-hidden />}
            className="px-3 py-2 text-sm font-medium text-red-600 hover:bg-red-50 disabled:opacity-50"
          >
            解雇
          </Button>
          <Button onClick={onClose} className="font-medium">
            关闭
          </Button>
        </>
      }
    >
      <div className="flex items-center gap-3 border-b border-gray-100 px-6 py-4">
        <EmployeeAvatar name={employee.name} status={employee.status} size="lg" />
        <div className="min-w-0 flex-1">
          <DialogTitle className="truncate text-lg font-semibold text-gray-900">{employee.name}</DialogTitle>
          <p className="truncate text-sm text-gray-500">{employee.role || 'AI 员工'}</p>
        </div>
        <Button variant="ghost" size="icon" aria-label="关闭详情" onClick={onClose} icon={<X className="h-5 w-5" aria-hidden />} />
      </div>

      <div role="tablist" className="flex gap-1 overflow-x-auto border-b border-gray-100 px-6">
        {DETAIL_TABS.map(({ key, label }) => (
          <button
            key={key}
            type="button"
            role="tab"
            aria-selected={tab === key}
            onClick={() => choose(key)}
            className={`-mb-px shrink-0 border-b-2 px-3 py-2.5 text-sm transition-colors ${
              tab === key
                ? 'border-accent font-medium text-accent'
                : 'border-transparent text-gray-500 hover:text-gray-800'
            }`}
          >
            {label}
          </button>
        ))}
      </div>

      <div role="tabpanel" className="max-h-[50vh] min-h-[12rem] overflow-y-auto px-6 py-5">
        {tab === 'info' && (
          <div className="grid grid-cols-2 gap-3">
            <InfoTile label="状态" value={employeeStatusLook(employee.status).label} />
            <InfoTile label="角色" value={employee.role || '-'} />
            {employee.template_name && <InfoTile label="模板" value={employee.template_name} />}
            {employee.created_at && <InfoTile label="创建时间" value={formatDate(employee.created_at)} />}
          </div>
        )}

        {tab === 'tasks' &&
          (history.loading && history.items.length === 0 ? (
            <CenteredSpinner />
          ) : history.error !== null ? (
            <ErrorBanner message={history.error} onRetry={() => void history.reload()} />
          ) : history.items.length === 0 ? (
            <EmptyLine text="暂无任务记录" />
          ) : (
            <div className="space-y-3">
            <ul className="divide-y divide-gray-100">
              {history.items.map((t, i) => (
                <li key={`${t.id ?? i}`} data-testid="task-row" className="flex items-center gap-3 py-2.5">
                  <div className="min-w-0 flex-1">
                    <p className="truncate text-sm font-medium text-gray-900" title={textOf(t.title) || textOf(t.name)}>
                      {textOf(t.title) || textOf(t.name)}
                    </p>
                    {t.created_at && <p className="text-xs text-gray-500">{formatDateTime(t.created_at)}</p>}
                  </div>
                  <span
                    data-testid="task-chip"
                    className={`shrink-0 rounded-full px-2 py-0.5 text-xs font-medium ${taskChipClass(t.status)}`}
                  >
                    {wordFor(TASK_STATUS_WORDS, t.status)}
                  </span>
                </li>
              ))}
            </ul>
            <LoadMore
              loaded={history.items.length}
              total={history.total}
              hasMore={history.hasMore}
              loadingMore={history.loadingMore}
              error={history.moreError}
              onMore={() => void history.loadMore()}
              unit="条任务"
              testId="history-pager"
            />
            </div>
          ))}

        {tab === 'reports' &&
          (reportLoading ? (
            <div className="flex flex-col items-center gap-3">
              <CenteredSpinner />
              <CancelButton onCancel={() => generation.current?.abort()} />
            </div>
          ) : reportError !== null ? (
            <ErrorBanner message={reportError} onRetry={() => void generateReport()} />
          ) : report === null ? (
            <EmptyLine text="暂无报告" />
          ) : (
            <ReportCard report={report} />
          ))}

        {visited.has('memory') && (
          <div hidden={tab !== 'memory'}>
            <MemoryPanel employeeId={employee.id} />
          </div>
        )}
        {visited.has('growth') && (
          <div hidden={tab !== 'growth'}>
            <GrowthPanel employeeId={employee.id} />
          </div>
        )}
      </div>
    </Dialog>
  );
}
