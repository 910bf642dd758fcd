// The hired AI employees: status at a glance, wake / sleep / restart, the detail dialog with
// history, report, memory and growth, and dismissal.
import { useCallback, useEffect, useRef, useState } from 'react';
import { RefreshCw, Store, Users } from 'lucide-react';
import { api, errorMessage } from '../foundation/api';
import { formatNumber } from '../foundation/format';
import { isRecord, itemsOf } from '../foundation/answers';
import { useInFlight } from '../foundation/hooks/useInFlight';
import { useRequestSequence } from '../foundation/hooks/useRequestSequence';
import { useReloadOnResume } from '../foundation/hooks/useReloadOnResume';
import {
  Button, FreshnessLine, PageAlert, PageEmptyState, Toast, WindowedList, useFreshness, useToast, BOARD_WIDTH, LoadingSkeleton,
} from '../foundation/widgets';
import type { Employee, Id, ItemList } from '../foundation/types';
import { isRunningStatus } from '../foundation/widgets/EmployeeStatusBadge';
import { DismissDialog } from './DismissDialog';
import { EmployeeCard } from './EmployeeCard';
import { EmployeeDetailDialog } from './EmployeeDetailDialog';
import { StatusConfirmDialog } from './StatusConfirmDialog';
import { employeeDetailRequest, pageNavigation } from '../foundation/navigation';
import { doneMessage, type StatusAction } from './statusActions';

const employeeKey = (e: Employee) => String(e.id);

interface PendingAction {
  id: Id;
  name: string;
  action: Exclude<StatusAction, 'activate'>;
}

interface Detail {
  employee: Employee;
  /** Each opening counts up, so history and report of an earlier opening are never reused. */
  opening: number;
}

export function TeamPage() {
  const toast = useToast();
  // An employee another view asked to see: opened once the first list is in.
  const [toOpen, setToOpen] = useState<string | null>(() => employeeDetailRequest.peek());
  const [employees, setEmployees] = useState<Employee[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [pending, setPending] = useState<PendingAction | null>(null);
  const [detail, setDetail] = useState<Detail | null>(null);
  const [toDismiss, setToDismiss] = useState<{ id: Id; name: string } | null>(null);
  const actions = useInFlight();
  const dismissals = useInFlight();
  const loads = useRequestSequence();
  const openingSeq = useRequestSequence();
  const openings = useRef(0);

  const freshness = useFreshness();
  const { answered, failed } = freshness;
  const listShown = useRef(false);
  const load = useCallback(async () => {
    // Reloads may overlap (refresh, after an action): only the latest one's answer is shown. The
    // placeholder shows only before the first answer; a reload keeps the list (and any dialog).
    const ticket = loads.begin();
    try {
      const answer = await api.get<ItemList<Employee>>('/employees');
      if (!ticket()) return;
      setEmployees(itemsOf<Employee>(answer));
      setError(null);
      listShown.current = true;
      answered();
    } catch (e) {
      // A list held from before stays, marked as old; without one the failure is said.
      if (!ticket()) return;
      if (listShown.current) failed();
      else setError(errorMessage(e, '加载失败'));
    } finally {
      if (ticket()) setLoading(false);
    }
  }, [loads, answered, failed]);

  useEffect(() => {
    void load();
  }, [load]);
  useReloadOnResume(() => void load());

  const runAction = (id: Id, name: string, action: StatusAction) =>
    actions.run(
      id,
      async () => {
        const ticket = loads.scope();
        try {
          await api.post(`/employees/${encodeURIComponent(String(id))}/action`, { action });
          if (!ticket()) return;
          toast.success(doneMessage(action, name));
          void load();
        } catch (e) {
          if (!ticket()) return;
          toast.error(errorMessage(e, '操作失败'));
        } finally {
          // Only this employee's confirmation closes; another one opened meanwhile stays.
          if (ticket()) setPending((cur) => (cur && cur.id === id ? null : cur));
        }
      },
      action,
    );

  const askAction = (emp: Employee, action: StatusAction) => {
    if (action === 'activate') void runAction(emp.id, emp.name, action);
    else setPending({ id: emp.id, name: emp.name, action });
  };

  const openDetail = async (emp: Employee) => {
    const ticket = openingSeq.begin();
    let shown = emp;
    try {
      const answer = await api.get<Employee>(`/employees/${encodeURIComponent(String(emp.id))}`);
      if (isRecord(answer)) shown = answer as Employee;
    } catch {
      // Silent: the dialog shows the list's copy.
    }
    // Only the latest "查看" opens the dialog.
    if (ticket()) setDetail({ employee: shown, opening: ++openings.current });
  };

  const dismiss = (id: Id, name: string) =>
    dismissals.run(id, async () => {
      const ticket = loads.scope();
      try {
        await api.delete(`/employees/${encodeURIComponent(String(id))}`);
        if (!ticket()) return;
        toast.success(`${name} 已解雇`);
        setEmployees((list) => list.filter((e) => e.id !== id));
        // The detail closes only when it shows the dismissed employee.
        setDetail((cur) => (cur && cur.employee.id === id ? null : cur));
      } catch (e) {
        if (ticket()) toast.error(errorMessage(e, '解雇失败'));
      } finally {
        if (ticket()) setToDismiss((cur) => (cur && cur.id === id ? null : cur));
      }
    });

  useEffect(() => {
    if (toOpen === null || loading) return;
    setToOpen(null);
    employeeDetailRequest.clear();
    const emp = employees.find((e) => String(e.id) === toOpen);
    if (emp) void openDetail(emp);
  });

  const runningCount = employees.filter((e) => isRunningStatus(e.status)).length;
  const failedCount = employees.filter((e) => e.status === 'error').length;

  return (
    <>
      <Toast toast={toast.toast} onDismiss={toast.dismiss} />
      {loading ? (
        <LoadingSkeleton shape="page" testId="team-loading" />
      ) : (
        <div className={`${BOARD_WIDTH} p-6 lg:p-8`}>
          <header className="mb-6 flex items-start justify-between gap-4">
            <div>
              <h1 className="text-2xl font-bold text-gray-900">我的团队</h1>
              <p className="mt-1 flex flex-wrap gap-x-3 text-sm text-gray-500" data-testid="team-summary">
                {/* Not knowing the team is not having none. */}
                <span>{employees.length === 0 && error ? '员工列表未能加载' : `${formatNumber(employees.length)} 名 AI 员工`}</span>
                {runningCount > 0 && <span className="text-green-600">{`${formatNumber(runningCount)} 名运行中`}</span>}
                {failedCount > 0 && <span className="text-red-600">{`${formatNumber(failedCount)} 名异常`}</span>}
              </p>
            </div>
            <Button
              size="none"
              onClick={() => void load()}
              icon={<RefreshCw className="h-4 w-4" aria-hidden />}
              className="px-3 py-2 text-sm font-medium shadow-sm"
            >
              刷新
            </Button>
          </header>

          {error && <PageAlert message={error} onRetry={() => void load()} className="mb-4" />}
          <FreshnessLine freshness={freshness} onRetry={() => void load()} className="mb-4" />

          {employees.length === 0 && error ? null : employees.length === 0 ? (
            <PageEmptyState
              icon={Users}
              title="还没有 AI 员工"
              desc="去市场浏览并录用你的第一个 AI 员工"
              action={{ icon: Store, label: '去人才市场', onClick: () => pageNavigation.reloadAt('/employees') }}
            />
          ) : (
            <WindowedList
              items={employees}
              itemKey={employeeKey}
              gap={12}
              estimateSize={80}
              label="AI 员工"
              renderItem={(emp) => (
                <EmployeeCard
                  employee={emp}
                  busyAction={(actions.tag(emp.id) as StatusAction | null) ?? null}
                  dismissing={dismissals.has(emp.id)}
                  onAction={(action) => askAction(emp, action)}
                  onView={() => void openDetail(emp)}
                  onDismiss={() => setToDismiss({ id: emp.id, name: emp.name })}
                />
              )}
            />
          )}
        </div>
      )}

      {pending && (
        <StatusConfirmDialog
          action={pending.action}
          name={pending.name}
          busy={actions.has(pending.id)}
          onCancel={() => setPending(null)}
          onConfirm={() => void runAction(pending.id, pending.name, pending.action)}
        />
      )}

      {detail && (
        <EmployeeDetailDialog
          key={detail.opening}
          employee={detail.employee}
          dismissing={dismissals.has(detail.employee.id)}
          onClose={() => setDetail(null)}
          onDismiss={() => setToDismiss({ id: detail.employee.id, name: detail.employee.name })}
        />
      )}

      {toDismiss && (
        <DismissDialog
          name={toDismiss.name}
          busy={dismissals.has(toDismiss.id)}
          onCancel={() => setToDismiss(null)}
          onConfirm={() => void dismiss(toDismiss.id, toDismiss.name)}
        />
      )}
    </>
  );
}
