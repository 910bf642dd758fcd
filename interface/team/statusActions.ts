// Which status actions an employee's card offers, and what each one asks and tells.
import { isAsleepStatus, isRunningStatus } from '../foundation/widgets/EmployeeStatusBadge';

export type StatusAction = 'activate' | 'deactivate' | 'restart';

export interface StatusActionSpec {
  action: StatusAction;
  /** Tooltip of the card's icon button. */
  label: string;
  /** Heading of the confirmation dialog; none runs the action at once. */
  confirmTitle: string | null;
  /** Text shown after the employee's name once the action succeeded. */
  doneText: string;
}

export const STATUS_ACTIONS: Readonly<Record<StatusAction, StatusActionSpec>> = Object.freeze({
  activate: { action: 'activate', label: '激活', confirmTitle: null, doneText: '已激活' },
  deactivate: { action: 'deactivate', label: '休眠', confirmTitle: '确认休眠？', doneText: '已休眠' },
  restart: { action: 'restart', label: '重启', confirmTitle: '确认重启？', doneText: '已重启' },
});

/** The status actions offered for a status, in card order: activate or deactivate, then restart. */
export function statusActions(status: string | null | undefined): StatusAction[] {
  const list: StatusAction[] = [];
  if (isAsleepStatus(status)) list.push('activate');
  if (isRunningStatus(status)) list.push('deactivate');
  list.push('restart');
  return list;
}

/** The name as the dialogs say it: the employee's name, or "该员工" when it is empty. */
export function dialogName(name: string | null | undefined): string {
  return name ? name : '该员工';
}

/** The confirmation text of an action that asks first. */
export function confirmText(action: StatusAction, name: string | null | undefined): string {
  const who = dialogName(name);
  return action === 'deactivate' ? `${who} 将进入休眠状态，停止所有任务。` : `${who} 将被重启，当前任务可能被中断。`;
}

/** The success message: the name (or "员工"), a blank and the action's text. */
export function doneMessage(action: StatusAction, name: string | null | undefined): string {
  return `${name ? name : '员工'} ${STATUS_ACTIONS[action].doneText}`;
}
