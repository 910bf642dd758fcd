// "工作报告 & AI 优化": a daily or weekly report of one AI employee, written by the backend on
// request, and below it the optimiser's three panels for the same employee.
import { useState } from 'react';
import { Eye, FileText, Lightbulb, RefreshCw, Sparkles, Zap } from 'lucide-react';
import { AI_WORK_TIMEOUT_MS, api, errorMessage, isCancelled } from '../foundation/api';
import { isRecord } from '../foundation/answers';
import { useInFlight } from '../foundation/hooks/useInFlight';
import { useRequestSequence } from '../foundation/hooks/useRequestSequence';
import type { Id, WorkReport } from '../foundation/types';
import {
  Button, CANCELLED_TEXT, CancelButton, ErrorBanner, FreshnessLine, PageAlert, PageEmptyState, ReportCard, Spinner, BOARD_WIDTH, LoadingSkeleton,
} from '../foundation/widgets';
import { EmployeeSelect, useEmployeeChoice } from '../foundation/EmployeeChoice';
import type { OptimiserTab, ReportPeriod } from './types';
import { AutoGenerationList } from './optimiser/AutoGenerationList';
import { ObservationLog } from './optimiser/ObservationLog';
import { SuggestionList } from './optimiser/SuggestionList';

export const PERIOD_LABEL: Readonly<Record<ReportPeriod, string>> = { daily: '日报', weekly: '周报' };

const TABS: readonly { key: OptimiserTab; label: string; Icon: typeof Lightbulb }[] = [
  { key: 'recommend', label: '优化建议', Icon: Lightbulb },
  { key: 'observations', label: '观察日志', Icon: Eye },
  { key: 'generations', label: '自动生成', Icon: Zap },
];

function OptimiserSection({ employeeId, tab, onTab }: { employeeId: Id; tab: OptimiserTab; onTab: (t: OptimiserTab) => void }) {
  return (
    <section data-testid="optimiser-section" className="mt-8 overflow-hidden rounded-2xl border border-gray-200 bg-white shadow-sm">
      <header className="flex items-center gap-2 border-b border-violet-100 bg-violet-50/70 px-6 py-4">
        <Sparkles className="h-5 w-5 text-violet-600" aria-hidden />
        <h2 className="text-base font-semibold text-gray-900">Voduzo AI 优化</h2>
        <span className="rounded-full bg-violet-100 px-2 py-0.5 text-xs font-medium text-violet-700">智能分析</span>
      </header>
      <div role="tablist" aria-label="Voduzo AI 优化" className="flex gap-1 border-b border-gray-100 px-4">
        {TABS.map(({ key, label, Icon }) => {
          const active = key === tab;
          return (
            <button
              key={key}
              type="button"
              role="tab"
              aria-selected={active}
              onClick={() => onTab(key)}
              className={`-mb-px inline-flex items-center gap-1.5 border-b-2 px-3 py-3 text-sm font-medium transition-colors ${
                active ? 'border-violet-600 text-violet-700' : 'border-transparent text-gray-500 hover:text-gray-800'
              }`}
            >
              <Icon className="h-4 w-4" aria-hidden />
              {label}
            </button>
          );
        })}
      </div>
      <div role="tabpanel" className="p-5">
        {tab === 'recommend' && <SuggestionList employeeId={employeeId} />}
        {tab === 'observations' && <ObservationLog employeeId={employeeId} />}
        {tab === 'generations' && <AutoGenerationList employeeId={employeeId} />}
      </div>
    </section>
  );
}

export function ReportsPage() {
  const {
    employees, loaded, selectedId, setSelectedId, find, error: teamError, freshness: teamFreshness, retry: retryTeam,
  } = useEmployeeChoice();
  const [report, setReport] = useState<WorkReport | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [period, setPeriod] = useState<ReportPeriod>('daily');
  const [tab, setTab] = useState<OptimiserTab>('recommend');
  // A report, its failure and its spinner belong to one employee and period: an answer for an
  // earlier choice is dropped, and generating for one choice leaves another free.
  const choice = `${String(selectedId)}|${period}`;
  const answers = useRequestSequence(choice);
  const generations = useInFlight();
  const generating = generations.has(choice);

  const selected = employees.find((e) => String(e.id) === String(selectedId)) ?? null;

  const chooseEmployee = (value: string) => {
    const emp = find(value);
    if (!emp) return;
    setSelectedId(emp.id);
    setReport(null);
  };

  const choosePeriod = (p: ReportPeriod) => {
    if (p === period) return;
    setPeriod(p);
    setReport(null);
  };

  const generate = () => {
    if (selectedId === null) return;
    const ticket = answers.scope();
    return generations.run(choice, async (signal) => {
      setError(null);
      try {
        // AI work: up to two minutes, with 取消.
        const answer = await api.post<WorkReport>('/reports/generate', { employee_id: selectedId, period }, { timeoutMs: AI_WORK_TIMEOUT_MS, signal });
        // A report for another employee or period than the one now chosen is not shown.
        if (ticket()) setReport(isRecord(answer) ? answer : null);
      } catch (e) {
        if (ticket()) setError(isCancelled(e) ? `生成报告：${CANCELLED_TEXT}` : errorMessage(e, '生成报告失败'));
      }
    });
  };

  return (
    <div className={`${BOARD_WIDTH} p-6 lg:p-8`}>
      <header className="mb-6">
        <h1 className="text-2xl font-bold text-gray-900">工作报告 & AI 优化</h1>
        <p className="mt-1 text-sm text-gray-500">查看 AI 员工的工作报告和 Voduzo 智能优化建议</p>
      </header>

      {employees.length > 0 && (
        <div
          data-testid="reports-toolbar"
          className="mb-5 flex flex-wrap items-center gap-x-5 gap-y-3 rounded-2xl border border-gray-200 bg-white px-4 py-3 shadow-sm"
        >
          <EmployeeSelect employees={employees} selectedId={selectedId} onChoose={chooseEmployee} />
          <div className="flex items-center gap-2 text-sm text-gray-600">
            类型：
            <div className="inline-flex rounded-lg border border-gray-200 bg-gray-50 p-0.5" role="group" aria-label="报告类型">
              {(['daily', 'weekly'] as const).map((p) => (
                <button
                  key={p}
                  type="button"
                  aria-pressed={period === p}
                  onClick={() => choosePeriod(p)}
                  className={`rounded-md px-3 py-1 text-sm font-medium transition-colors ${
                    period === p ? 'bg-accent text-white shadow-sm' : 'text-gray-600 hover:bg-white hover:text-gray-900'
                  }`}
                >
                  {PERIOD_LABEL[p]}
                </button>
              ))}
            </div>
          </div>
          <Button
            variant="primary"
            onClick={() => void generate()}
            disabled={selectedId === null}
            busy={generating}
            icon={<RefreshCw className="h-4 w-4" aria-hidden />}
            className="ml-auto shadow-sm"
          >
            {generating ? '生成中...' : '生成报告'}
          </Button>
          {generating && <CancelButton onCancel={() => generations.cancel(choice)} />}
        </div>
      )}

      {/* A team shown before stays when its reload fails, marked as old. */}
      <FreshnessLine freshness={teamFreshness} onRetry={retryTeam} className="mb-4" />
      {error !== null && <PageAlert message={error} onClose={() => setError(null)} className="mb-5" />}

      {!loaded ? (
        <LoadingSkeleton shape="list" testId="reports-loading" />
      ) : employees.length === 0 && teamError !== null ? (
        // Not knowing the team is not having none.
        <ErrorBanner message={`员工列表加载失败：${teamError}`} onRetry={retryTeam} />
      ) : employees.length === 0 ? (
        <PageEmptyState icon={FileText} title="还没有 AI 员工" desc="录用 AI 员工后即可查看工作报告和优化建议" />
      ) : report !== null ? (
        <ReportCard report={report} />
      ) : generating ? (
        <div
          data-testid="report-generating"
          className="flex flex-col items-center rounded-2xl border border-gray-200 bg-white py-16 text-center text-gray-400"
        >
          <Spinner className="h-8 w-8" />
          <p className="mt-3 text-sm">生成中...</p>
        </div>
      ) : error === null ? (
        <div
          data-testid="report-prompt"
          className="flex flex-col items-center rounded-2xl border border-dashed border-gray-200 bg-white py-16 text-center"
        >
          <FileText className="h-14 w-14 text-gray-300" aria-hidden />
          <p className="mt-4 text-sm font-medium text-gray-700">
            {`点击"生成报告"查看 ${selected?.name ?? ''} 的${PERIOD_LABEL[period]}`}
          </p>
          <p className="mt-1 text-xs text-gray-400">AI 员工今天刚开始工作？报告将在有任务数据后生成</p>
        </div>
      ) : null}

      {selectedId !== null && <OptimiserSection employeeId={selectedId} tab={tab} onTab={setTab} />}
    </div>
  );
}
