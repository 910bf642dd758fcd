// Backend records as the interface reads them. Only the fields the views use are typed; the
// backend may send more. View modules may add their own records here.

export type Id = string | number;

/** A list answer whose `items` member holds the list. */
export interface ItemList<T> {
  items: T[];
  total?: number;
}

/** The signed-in user (GET /users/me); `role` is "user" when the backend sends none. */
export interface User {
  id?: Id;
  name?: string;
  email?: string;
  company?: string;
  role: string;
  [key: string]: unknown;
}

export interface LoginAnswer {
  access_token: string;
  token_type?: string;
}

export type EmployeeStatus =
  | 'active' | 'running' | 'idle' | 'sleeping' | 'inactive' | 'error' | 'pending' | (string & {});

export interface Employee {
  id: Id;
  name: string;
  status: EmployeeStatus;
  role: string;
  template_name?: string;
  created_at: string;
}

export interface EmployeeTemplateSkill {
  name: string;
}

export interface EmployeeTemplate {
  id: Id;
  name: string;
  role_type: string;
  industry: string;
  description?: string;
  skills?: EmployeeTemplateSkill[];
}

export type TaskStatus =
  | 'completed' | 'running' | 'in_progress' | 'failed' | 'pending' | 'queued' | (string & {});

export interface Task {
  id: string;
  title: string;
  name?: string;
  description?: string;
  status: TaskStatus;
  created_at: string;
  /** The employee the task went to, and the name it had then. */
  employee_id?: Id;
  employee_name?: string;
  /** What the task came to: its outcome, or for a failed one the reason. */
  result?: string | null;
  /** Why it failed, where the backend says so apart from `result`. */
  error?: string | null;
  error_message?: string | null;
}

export interface TaskStatsSummary {
  total: number;
  running: number;
  completed: number;
  pending: number;
  failed: number;
  /** Success rate in percent, shown as sent. */
  completion_rate: number;
}

export interface TaskRoiStats {
  monthly_savings_cny: number;
  fte_equivalent: number;
}

export type SopStatus = 'draft' | 'pending_review' | 'approved' | 'stale' | 'archived' | (string & {});

export interface Sop {
  id: Id;
  name: string;
  description: string;
  status: SopStatus;
  pattern_count: number;
  success_rate: number;
  use_count: number;
  intent?: string;
  action_type?: string;
  quality_score?: number | null;
  version: number | string;
  ownership: 'user' | 'platform' | (string & {});
  role_tags?: string[];
  parent_version_id?: Id;
}

export interface SopStats {
  total_pending: number;
  total_approved: number;
  total_uses: number;
  overall_success_rate: number;
}

export interface GrowthMilestone {
  id: Id;
  name: string;
  description: string;
  achieved: boolean;
}

export interface GrowthReport {
  first_success_rate: number;
  human_confirmation_rate: number;
  approved_sops: number;
  avg_satisfaction: number;
  first_success_trend: { rate: number | null }[];
  total_sops: number;
  sop_total_uses: number;
  total_tasks: number;
  milestones: GrowthMilestone[];
}

export type MemoryLayer = 'short_term' | 'long_term';

export interface MemoryItem {
  id: Id;
  layer: MemoryLayer | (string & {});
  summary?: string;
  content: string;
  source: string;
  created_at: string;
  type_tag?: string;
  importance: number;
}

export interface MemoryList {
  items?: MemoryItem[];
  layer_counts?: Partial<Record<MemoryLayer, number>>;
  total?: number;
}

export interface Recommendation {
  id: Id;
  recommendation_type: string;
  title: string;
  description: string;
  confidence: number;
  priority: number;
}

export interface Discovery {
  id: Id;
  level: 'urgent' | 'attention' | 'suggestion' | (string & {});
  level_emoji: string;
  level_color: string;
  title: string;
  body: string;
  link?: string;
}

export interface TeamPackage {
  id: Id;
  name: string;
  industry: string;
  description: string;
  difficulty: string;
  team_size: number;
  skill_count: number;
  workflow_count: number;
  tags: string[];
}

export interface TeamPackageDetail {
  id: Id;
  name: string;
  industry: string;
  version: string | number;
  monthly_price: number;
  summary?: string;
  tags: string[];
  team: { role: string; highlight?: string }[];
  skill_packs: { name: string; skills: { name: string }[] }[];
  workflows: { id: Id; name: string; description?: string; trigger?: string }[];
}

export interface RoiReport {
  available: boolean;
  message?: string;
  usage_days: number;
  completed_tasks: number;
  equivalent_headcount: number;
  ai_work_hours: number;
  monthly_savings: number;
  monthly_cost: number;
  roi_multiple: number;
}

export interface ShopMetric {
  name: string;
  value: number;
  unit: string;
  change_pct: number;
  trend: string;
}

export interface ShopSnapshot {
  connected: boolean;
  onboarding: boolean;
  platform: string;
  shop_name: string;
  synced_at?: string;
  metrics: ShopMetric[];
}

export interface CommandResult {
  status: string;
  intent: string;
  message: string;
  task_id?: string;
}

export type PlanStatus = 'draft' | 'confirmed' | 'executing' | 'completed' | 'failed' | (string & {});

export interface PlanItem {
  id: Id;
  employee_id: string;
  employee_name?: string;
  employee_role?: string;
  title: string;
  description?: string;
  priority: number;
  status: string;
  estimated_minutes?: number;
  result_summary?: string;
}

export interface DailyPlan {
  id: Id;
  status: PlanStatus;
  summary?: string;
  items: PlanItem[];
}

export interface ProjectMember {
  id: Id;
  subtask_title: string;
  status: string;
  employee_name?: string;
  employee_role?: string;
  output_preview?: string;
}

export interface TeamProject {
  id: Id;
  name: string;
  description?: string;
  status: 'planning' | 'executing' | 'reviewing' | 'completed' | 'failed' | (string & {});
  members?: ProjectMember[];
  created_at: string;
}

export interface WorkReport {
  title: string;
  created_at: string;
  period: 'daily' | 'weekly' | (string & {});
  summary: string;
  metrics: { total: number; completed: number; completion_rate: number; running: number };
  highlights?: string[];
  todos?: string[];
}

export interface ObservationEntry {
  id: Id;
  event_type: string;
  source?: string;
  status?: string;
  intent?: string;
  duration_ms?: number;
  rating?: number;
  created_at: string;
}

export interface AutoGeneration {
  id: Id;
  title: string;
  description: string;
  generation_type: string;
  status: 'draft' | 'published' | 'archived' | (string & {});
  quality_score: number;
}

export interface KnowledgeDocument {
  id: Id;
  title: string;
  doc_type: string;
  chunks: number;
  created_at: string;
}

export interface KnowledgeSearchHit {
  doc_id: Id;
  score: number;
  content: string;
}

export type NotificationType =
  | 'workflow_completed' | 'workflow_failed' | 'sop_discovered' | 'system' | (string & {});

export interface AppNotification {
  id: Id;
  type: NotificationType;
  title: string;
  body: string;
  created_at: string;
  read: boolean;
  link?: string;
}
