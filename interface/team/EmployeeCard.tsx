import type { ComponentType } from 'react';
import { Eye, Pause, Play, RotateCw, UserMinus } from 'lucide-react';
import { Button } from '../foundation/widgets';
import type { Employee } from '../foundation/types';
import { EmployeeStatusBadge } from '../foundation/widgets/EmployeeStatusBadge';
import { EmployeeAvatar } from '../foundation/widgets/EmployeeAvatar';
import { STATUS_ACTIONS, statusActions, type StatusAction } from './statusActions';

const ACTION_LOOK: Record<StatusAction, { Icon: ComponentType<{ className?: string }>; tone: string }> = {
  activate: { Icon: Play, tone: 'text-green-600 hover:bg-green-50' },
  deactivate: { Icon: Pause, tone: 'text-yellow-600 hover:bg-yellow-50' },
  restart: { Icon: RotateCw, tone: 'text-blue-600 hover:bg-blue-50' },
};

function IconButton({
  label, tone, disabled, busy, onClick, Icon,
}: {
  label: string;
  tone: string;
  disabled?: boolean;
  busy?: boolean;
  onClick: () => void;
  Icon: ComponentType<{ className?: string }>;
}) {
  return (
    <Button
      variant="plain"
      size="none"
      title={label}
      aria-label={label}
      onClick={onClick}
      disabled={disabled}
      busy={busy}
      icon={<Icon className="h-4 w-4" aria-hidden />}
      className={`p-2 disabled:opacity-40 ${tone}`}
    />
  );
}

export interface EmployeeCardProps {
  employee: Employee;
  /** The status action of this employee whose request is running, if any. */
  busyAction: StatusAction | null;
  dismissing: boolean;
  onAction: (action: StatusAction) => void;
  onView: () => void;
  onDismiss: () => void;
}

export function EmployeeCard({ employee, busyAction, dismissing, onAction, onView, onDismiss }: EmployeeCardProps) {
  return (
    <div
      data-testid="employee-card"
      data-employee-id={String(employee.id)}
      className="flex items-center gap-4 rounded-2xl border border-gray-200 bg-white px-5 py-4 shadow-sm transition-all hover:border-gray-300 hover:shadow-md"
    >
      <EmployeeAvatar name={employee.name} status={employee.status} />
      <div className="min-w-0 flex-1">
        <div className="flex flex-wrap items-center gap-2">
          <span className="truncate text-base font-semibold text-gray-900">{employee.name}</span>
          <EmployeeStatusBadge status={employee.status} />
        </div>
        <p className="mt-0.5 truncate text-sm text-gray-500">{employee.role || 'AI 员工'}</p>
      </div>
      <div className="flex shrink-0 items-center gap-0.5">
        {statusActions(employee.status).map((action) => (
          <IconButton
            key={action}
            label={STATUS_ACTIONS[action].label}
            tone={ACTION_LOOK[action].tone}
            Icon={ACTION_LOOK[action].Icon}
            busy={busyAction === action}
            disabled={busyAction !== null}
            onClick={() => onAction(action)}
          />
        ))}
        <IconButton label="查看" tone="text-gray-500 hover:bg-gray-100" Icon={Eye} onClick={onView} />
        <IconButton
          label="解雇"
          tone="text-red-500 hover:bg-red-50"
          Icon={UserMinus}
          disabled={dismissing}
          onClick={onDismiss}
        />
      </div>
    </div>
  );
}
