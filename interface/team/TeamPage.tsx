// The hired AI employees: status at a glance, wake / sleep / restart, the detail dialog with
// history, report, memory and growth, and dismissal.
import { useCallback, useEffect, useRef, useState } from 'react';
import { RefreshCw, Store, Users } from 'lucide-react';
import { api, errorMessage } from '../foundation/api';
import { Button, PageAlert, PageEmptyState, Spinner, Toast, useToast } from '../foundation/widgets';
import type { Employee, Id, ItemList } from '../foundation/types';
import { isRunningStatus } from '../foundation/widgets/EmployeeStatusBadge';
import { DismissDialog } from './DismissDialog';
import { EmployeeCard } from './EmployeeCard';
import { EmployeeDetailDialog } from './EmployeeDetailDialog';
import { StatusConfirmDialog } from './StatusConfirmDialog';
import { pageNavigation } from '../foundation/navigation';
import { doneMessage, type StatusAction } from './statusActions';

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
  const [employees, setEmployees] = useState<Employee[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [pending, setPending] = useState<PendingAction | null>(null);
  const [running, setRunning] = useState<{ id: Id; action: StatusAction } | null>(null);
  const [detail, setDetail] = useState<Detail | null>(null);
  const [toDismiss, setToDismiss] = useState<{ id: Id; name: string } | null>(null);
  const [dismissingId, setDismissingId] = useState<Id | null>(null);
  const alive = useRef(true);
  const openings = useRef(0);

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const answer = await api.get<ItemList<Employee>>('/employees');
      if (!alive.current) return;
      setEmployees(Array.isArray(answer?.items) ? answer.items : []);
      setError(null);
    } catch (e) {
      // A list held from before stays visible under the message.
      if (alive.current) setError(errorMessage(e, '加载失败'));
    } finally {
      if (alive.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void load();
    return () => {
      alive.current = false;
    };
  }, [load]);

  const runAction = async (id: Id, name: string, action: StatusAction) => {
    setRunning({ id, action });
    try {
      await api.post(`/employees/${encodeURIComponent(String(id))}/action`, { action });
      if (!alive.current) return;
      toast.success(doneMessage(action, name));
      setPending(null);
      setRunning(null);
      void load();
    } catch (e) {
      if (!alive.current) return;
      toast.error(errorMessage(e, '操作失败'));
      setPending(null);
      setRunning(null);
    }
  };

  const askAction = (emp: Employee, action: StatusAction) => {
    if (action === 'activate') void runAction(emp.id, emp.name, action);
    else setPending({ id: emp.id, name: emp.name, action });
  };

  const openDetail = async (emp: Employee) => {
    const opening = ++openings.current;
    let shown = emp;
    try {
      const answer = await api.get<Employee>(`/employees/${encodeURIComponent(String(emp.id))}`);
      if (answer && typeof answer === 'object' && !Array.isArray(answer)) shown = answer;
    } catch {
      // Silent: the dialog shows the list's copy.
    }
    // Only the latest "查看" opens the dialog.
    if (alive.current && opening === openings.current) setDetail({ employee: shown, opening });
  };

  const dismiss = async () => {
    if (!toDismiss) return;
    const { id, name } = toDismiss;
    setDismissingId(id);
    try {
      await api.delete(`/employees/${encodeURIComponent(String(id))}`);
      if (!alive.current) return;
      toast.success(`${name} 已解雇`);
      setEmployees((list) => list.filter((e) => e.id !== id));
      setDetail(null);
    } catch (e) {
      if (!alive.current) return;
      toast.error(errorMessage(e, '解雇失败'));
    } finally {
      if (alive.current) {
        setDismissingId((cur) => (cur === id ? null : cur));
        setToDismiss((cur) => (cur && cur.id === id ? null : cur));
      }
    }
  };

  const runningCount = employees.filter((e) => isRunningStatus(e.status)).length;
  const failedCount = employees.filter((e) => e.status === 'error').length;

  return (
    <>
      <Toast toast={toast.toast} onDismiss={toast.dismiss} />
      {loading ? (
        <div className="flex h-full items-center justify-center text-gray-400" data-testid="team-loading">
          <Spinner className="h-8 w-8" />
        </div>
      ) : (
        <div className="mx-auto max-w-5xl p-6 lg:p-8">
          <header className="mb-6 flex items-start justify-between gap-4">
            <div>
              <h1 className="text-2xl font-bold text-gray-900">我的团队</h1>
              <p className="mt-1 flex flex-wrap gap-x-3 text-sm text-gray-500" data-testid="team-summary">
                <span>{`${employees.length} 名 AI 员工`}</span>
                {runningCount > 0 && <span className="text-green-600">{`${runningCount} 名运行中`}</span>}
                {failedCount > 0 && <span className="text-red-600">{`${failedCount} 名异常`}</span>}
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

          {error && <PageAlert message={error} className="mb-4" />}

          {employees.length === 0 ? (
            <PageEmptyState
              icon={Users}
              title="还没有 AI 员工"
              desc="去市场浏览并录用你的第一个 AI 员工"
              action={{ icon: Store, label: '去人才市场', onClick: () => pageNavigation.reloadAt('/market') }}
            />
          ) : (
            <ul className="space-y-3">
              {employees.map((emp) => (
                <EmployeeCard
                  key={String(emp.id)}
                  employee={emp}
                  busyAction={running && running.id === emp.id ? running.action : null}
                  dismissing={dismissingId === emp.id}
                  onAction={(action) => askAction(emp, action)}
                  onView={() => void openDetail(emp)}
                  onDismiss={() => setToDismiss({ id: emp.id, name: emp.name })}
                />
              ))}
            </ul>
          )}
        </div>
      )}

      {pending && (
        <StatusConfirmDialog
          action={pending.action}
          name={pending.name}
          busy={running !== null && running.id === pending.id}
          onCancel={() => setPending(null)}
          onConfirm={() => void runAction(pending.id, pending.name, pending.action)}
        />
      )}

      {detail && (
        <EmployeeDetailDialog
          key={detail.opening}
          employee={detail.employee}
          dismissing={dismissingId === detail.employee.id}
          onClose={() => setDetail(null)}
          onDismiss={() => setToDismiss({ id: detail.employee.id, name: detail.employee.name })}
        />
      )}

      {toDismiss && (
        <DismissDialog
          name={toDismiss.name}
          busy={dismissingId === toDismiss.id}
          onCancel={() => setToDismiss(null)}
          onConfirm={() => void dismiss()}
        />
      )}
    </>
  );
}
