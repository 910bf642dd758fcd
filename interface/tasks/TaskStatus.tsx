// How a task's status looks wherever tasks are listed: label, icon and colour. A status the
// table does not know is shown as the word it is, marked unknown — never as "待处理".
import type { ComponentType } from 'react';
import { CheckCircle2, Clock, HelpCircle, PauseCircle, XCircle } from 'lucide-react';
import { lookUp } from '../foundation/answers';
import { TASK_STATUS_WORDS, wordFor } from '../foundation/labels';

export interface TaskStatusLook {
  /** The key the look belongs to (`unknown` for a status the table does not know). */
  key: string;
  label: string;
  Icon: ComponentType<{ className?: string; 'aria-hidden'?: boolean }>;
  /** Text colour class of icon and label. */
  text: string;
  /** Background and text classes of the rounded badge. */
  badge: string;
}

const GREEN = { text: 'text-green-600', badge: 'bg-green-50 text-green-700' };
const BLUE = { text: 'text-blue-600', badge: 'bg-blue-50 text-blue-700' };
const RED = { text: 'text-red-600', badge: 'bg-red-50 text-red-700' };
const GREY = { text: 'text-gray-400', badge: 'bg-gray-100 text-gray-600' };

export const TASK_STATUS: Readonly<Record<string, TaskStatusLook>> = {
  completed: { key: 'completed', label: wordFor(TASK_STATUS_WORDS, 'completed'), Icon: CheckCircle2, ...GREEN },
  running: { key: 'running', label: wordFor(TASK_STATUS_WORDS, 'running'), Icon: Clock, ...BLUE },
  in_progress: { key: 'in_progress', label: wordFor(TASK_STATUS_WORDS, 'in_progress'), Icon: Clock, ...BLUE },
  failed: { key: 'failed', label: wordFor(TASK_STATUS_WORDS, 'failed'), Icon: XCircle, ...RED },
  pending: { key: 'pending', label: wordFor(TASK_STATUS_WORDS, 'pending'), Icon: PauseCircle, ...GREY },
  queued: { key: 'queued', label: wordFor(TASK_STATUS_WORDS, 'queued'), Icon: PauseCircle, ...GREY },
};

export function taskStatusLook(status: string | null | undefined): TaskStatusLook {
  const known = lookUp(TASK_STATUS, status, null);
  if (known) return known;
  const label = typeof status === 'string' && status.trim() !== '' ? wordFor(TASK_STATUS_WORDS, status) : '—（未知状态）';
  return { key: 'unknown', label, Icon: HelpCircle, ...GREY };
}

export function TaskStatusIcon({ status, className = 'h-5 w-5' }: { status: string; className?: string }) {
  const { Icon, text, key } = taskStatusLook(status);
  return (
    <span data-status-icon={key} className={`inline-flex shrink-0 ${text}`}>
      <Icon className={className} aria-hidden />
    </span>
  );
}

export function TaskStatusBadge({ status }: { status: string }) {
  const { label, badge, key } = taskStatusLook(status);
  return (
    <span
      data-status={key}
      className={`inline-flex shrink-0 items-center rounded-full px-2.5 py-0.5 text-xs font-medium ${badge}`}
    >
      {label}
    </span>
  );
}
