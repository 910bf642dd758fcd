// Records that only the task center and its panels use. Backend records shared with other views
// (Task, DailyPlan, TeamProject, ...) live in the foundation's types.
import type { Id } from '../foundation/types';

/** The five working modes of the task center, in tab order. */
export type TaskMode = 'command' | 'plan' | 'team' | 'discovery' | 'growth';

/** Status filter of the task list; `all` sends no query. */
export type TaskFilter = 'all' | 'running' | 'completed' | 'failed' | 'pending';

/** Offer to turn a repeated command into a workflow, attached to the result it came with. */
export interface SopPrompt {
  similarCount: number;
  taskTitle: string;
  dismissed: boolean;
}

export type ConversationRole = 'user' | 'clarify' | 'result' | 'error';

/** One entry of the command conversation; kept in the panel only. */
export interface ConversationMessage {
  id: string;
  role: ConversationRole;
  content: string;
  taskId?: string;
  /** For a result: the status the backend gave the command ("accepted", "completed", ...). */
  status?: string;
  sopPrompt?: SopPrompt;
  /** A failed command's text, offered again by the error's 重试. */
  retryText?: string;
  /** Milliseconds since the epoch when it was added; not shown. */
  timestamp: number;
}

/** A plan item after the gaps were filled: name, role and minutes are always there. */
export interface FilledPlanItem {
  id: Id;
  employee_id: string;
  employee_name: string;
  employee_role: string;
  title: string;
  description?: string;
  priority: number;
  status: string;
  estimated_minutes: number;
  result_summary?: string;
}

/** Items of one employee in a plan, in plan order. */
export interface PlanGroup {
  employeeId: string;
  name: string;
  role: string;
  items: FilledPlanItem[];
}

/**
 * One kept item of a plan adjustment as the backend receives it. An item added in the dialog
 * has only a temporary id, so it also says what it is: its title, assignee and minutes.
 */
export interface PlanAdjustEntry {
  id: Id;
  priority: number;
  title?: string;
  employee_id?: string;
  estimated_minutes?: number;
}
