// The task list as a dense table an owner scans: status, title (with the description), the
// employee by name, when it was created, and what it came to (the result, or why it failed).
import { textOf } from '../foundation/answers';
import { formatDateTime } from '../foundation/format';
import type { Employee, Task } from '../foundation/types';
import { LoadMore } from '../foundation/widgets';
import { TaskStatusBadge, TaskStatusIcon } from './TaskStatus';

export const taskKey = (t: Task) => String(t.id);

/** The employee's name as the task or the team gives it; never an id. */
export function taskEmployeeName(task: Task, employees: readonly Employee[]): string {
  const own = textOf(task.employee_name);
  if (own) return own;
  if (task.employee_id === undefined || task.employee_id === null) return '—';
  const found = employees.find((e) => String(e.id) === String(task.employee_id));
  return found && textOf(found.name) ? textOf(found.name) : '—';
}

/** What a task came to: a failure's reason, or the result a finished task gave; empty otherwise. */
export function taskOutcome(task: Task): { text: string; failed: boolean } {
  const failed = task.status === 'failed';
  const reason = textOf(task.error) || textOf(task.error_message);
  if (failed) return { text: reason || textOf(task.result), failed };
  return { text: textOf(task.result), failed };
}

const HEAD = 'px-3 py-2 text-left text-xs font-medium text-gray-500';

export function TaskTable({ tasks, employees }: { tasks: readonly Task[]; employees: readonly Employee[] }) {
  return (
    <div className="overflow-x-auto rounded-2xl border border-gray-200 bg-white">
      <table className="w-full table-fixed text-sm" data-testid="task-list">
        <colgroup>
          <col className="w-28" />
          <col />
          <col className="w-36" />
          <col className="w-36" />
          <col className="w-[30%]" />
        </colgroup>
        <thead className="border-b border-gray-100 bg-gray-50/60">
          <tr>
            <th scope="col" className={HEAD}>状态</th>
            <th scope="col" className={HEAD}>任务</th>
            <th scope="col" className={HEAD}>员工</th>
            <th scope="col" className={HEAD}>创建时间</th>
            <th scope="col" className={HEAD}>结果</th>
          </tr>
        </thead>
        <tbody className="divide-y divide-gray-100">
          {tasks.map((t) => {
            const title = textOf(t.title) || textOf(t.name);
            const description = textOf(t.description);
            const who = taskEmployeeName(t, employees);
            const outcome = taskOutcome(t);
            return (
              <tr key={taskKey(t)} data-testid="task-row" className="align-top transition-colors hover:bg-gray-50">
                <td className="px-3 py-2">
                  <span className="flex items-center gap-1.5">
                    <TaskStatusIcon status={t.status} className="h-4 w-4" />
                    <TaskStatusBadge status={t.status} />
                  </span>
                </td>
                <td className="min-w-0 px-3 py-2">
                  <p className="truncate font-medium text-gray-900" title={title}>
                    {title}
                  </p>
                  {description && (
                    <p className="truncate text-xs text-gray-400" title={description}>
                      {description}
                    </p>
                  )}
                </td>
                <td className="truncate px-3 py-2 text-gray-700" title={who}>
                  {who}
                </td>
                <td className="px-3 py-2 text-xs whitespace-nowrap text-gray-500">{formatDateTime(t.created_at)}</td>
                <td
                  className={`truncate px-3 py-2 text-xs ${outcome.failed ? 'text-red-600' : 'text-gray-600'}`}
                  title={outcome.text || undefined}
                  data-testid="task-outcome"
                >
                  {outcome.text || '—'}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

export interface TaskPagerProps {
  loaded: number;
  total: number | null;
  hasMore: boolean;
  loadingMore: boolean;
  error: string | null;
  onMore: () => void;
}

export function TaskPager(props: TaskPagerProps) {
  return <LoadMore {...props} unit="条任务" testId="task-pager" />;
}
