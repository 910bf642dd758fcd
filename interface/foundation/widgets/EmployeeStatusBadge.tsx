// The one table that turns an employee's status into a label and a colour. The dashboard roster
// and the team page both draw statuses through this module.

import { lookUp } from '../answers';
import { EMPLOYEE_STATUS_WORDS, wordFor } from '../labels';

export type EmployeeStatusColor = 'green' | 'grey' | 'red' | 'yellow';

export interface EmployeeStatusLook {
  label: string;
  color: EmployeeStatusColor;
}

const STATUS_COLOR: Readonly<Record<string, EmployeeStatusColor>> = {
  active: 'green',
  running: 'green',
  idle: 'grey',
  sleeping: 'grey',
  inactive: 'grey',
  error: 'red',
  pending: 'yellow',
};

/** Label (from the one table of status words) and colour of each known status. */
export const EMPLOYEE_STATUS_TABLE: Readonly<Record<string, EmployeeStatusLook>> = Object.freeze(
  Object.fromEntries(
    Object.entries(STATUS_COLOR).map(([key, color]) => [key, { label: wordFor(EMPLOYEE_STATUS_WORDS, key), color }]),
  ),
);

/** Statuses of the running group. */
export const RUNNING_STATUSES: readonly string[] = ['active', 'running'];
/** Statuses of the asleep group. */
export const ASLEEP_STATUSES: readonly string[] = ['idle', 'sleeping', 'inactive'];

/**
 * Label and colour of a status. A word the table does not know reads as itself, marked unknown
 * (never as a plausible "idle"); no word at all reads like `idle`.
 */
export function employeeStatusLook(status: string | null | undefined): EmployeeStatusLook {
  const fallback =
    typeof status === 'string' && status.trim() !== ''
      ? { label: wordFor(EMPLOYEE_STATUS_WORDS, status), color: 'grey' as const }
      : EMPLOYEE_STATUS_TABLE.idle;
  return lookUp(EMPLOYEE_STATUS_TABLE, status, fallback);
}

export function isRunningStatus(status: string | null | undefined): boolean {
  return typeof status === 'string' && RUNNING_STATUSES.includes(status);
}

export function isAsleepStatus(status: string | null | undefined): boolean {
  return typeof status === 'string' && ASLEEP_STATUSES.includes(status);
}

/** Utility classes of each colour: the badge and the status dot. */
export const EMPLOYEE_STATUS_CLASSES: Readonly<Record<EmployeeStatusColor, { badge: string; dot: string }>> =
  Object.freeze({
    green: { badge: 'bg-green-50 text-green-700 ring-green-600/20', dot: 'bg-green-500' },
    grey: { badge: 'bg-gray-100 text-gray-600 ring-gray-500/20', dot: 'bg-gray-400' },
    red: { badge: 'bg-red-50 text-red-700 ring-red-600/20', dot: 'bg-red-500' },
    yellow: { badge: 'bg-yellow-50 text-yellow-800 ring-yellow-600/20', dot: 'bg-yellow-400' },
  });

/** Small rounded label of an employee's status. */
export function EmployeeStatusBadge({ status, className = '' }: { status: string | null | undefined; className?: string }) {
  const { label, color } = employeeStatusLook(status);
  return (
    <span
      data-status-color={color}
      className={`inline-flex items-center rounded-full px-2 py-0.5 text-xs font-medium ring-1 ring-inset ${EMPLOYEE_STATUS_CLASSES[color].badge} ${className}`}
    >
      {label}
    </span>
  );
}

/** Round status dot in the status colour (for example on an avatar). */
export function EmployeeStatusDot({ status, className = '' }: { status: string | null | undefined; className?: string }) {
  const { label, color } = employeeStatusLook(status);
  return (
    <span
      data-status-color={color}
      title={label}
      className={`inline-block h-2.5 w-2.5 rounded-full ring-2 ring-white ${EMPLOYEE_STATUS_CLASSES[color].dot} ${className}`}
    />
  );
}
