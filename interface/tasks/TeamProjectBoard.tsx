// Collaboration mode: the team projects in three columns by stage, each card with its progress
// and members, and the owner's review of a member's finished subtask.
import { useCallback, useEffect, useState, type ComponentType } from 'react';
import {
  CheckCircle2, Crown, Headphones, Loader2, Megaphone, Package, Palette, Target, Users,
} from 'lucide-react';
import { api, errorMessage } from '../foundation/api';
import { recordsOf, textOf } from '../foundation/answers';
import { ROLE_WORDS, wordFor } from '../foundation/labels';
import { useInFlight } from '../foundation/hooks/useInFlight';
import { useRequestSequence } from '../foundation/hooks/useRequestSequence';
import { useReloadOnResume } from '../foundation/hooks/useReloadOnResume';
import type { ProjectMember, TeamProject } from '../foundation/types';
import {
  Button, ErrorBanner, FreshnessLine, WindowedList, useFreshness, LoadingSkeleton,
} from '../foundation/widgets';

/** Raised after each successful review, for anyone showing project state. */
export const TEAM_PROJECT_UPDATED = 'team-project-updated';
export const MAX_ROLE_ICONS = 5;

export interface StatusLook {
  label: string;
  badge: string;
}

export const PROJECT_STATUS: Readonly<Record<string, StatusLook>> = {
  planning: { label: '规划中', badge: 'bg-purple-50 text-purple-700' },
  executing: { label: '执行中', badge: 'bg-blue-50 text-blue-700' },
  reviewing: { label: '审核中', badge: 'bg-yellow-50 text-yellow-700' },
  completed: { label: '已完成', badge: 'bg-green-50 text-green-700' },
  failed: { label: '已失败', badge: 'bg-red-50 text-red-700' },
};

const has = (table: object, key: unknown): key is string =>
  typeof key === 'string' && Object.prototype.hasOwnProperty.call(table, key);

export function projectStatusLook(status: unknown): StatusLook {
  return has(PROJECT_STATUS, status) ? PROJECT_STATUS[status] : PROJECT_STATUS.planning;
}

export const MEMBER_STATUS: Readonly<Record<string, StatusLook>> = {
  pending: { label: '待执行', badge: 'bg-gray-100 text-gray-600' },
  running: { label: '执行中', badge: 'bg-blue-50 text-blue-700' },
  completed: { label: '已完成', badge: 'bg-green-50 text-green-700' },
  failed: { label: '失败', badge: 'bg-red-50 text-red-700' },
  skipped: { label: '已跳过', badge: 'bg-gray-50 text-gray-400' },
};

/** A member status outside the table shows as its own text in grey. */
export function memberStatusLook(status: unknown): StatusLook {
  return has(MEMBER_STATUS, status) ? MEMBER_STATUS[status] : { label: String(status ?? ''), badge: 'bg-gray-100 text-gray-500' };
}

type IconType = ComponentType<{ className?: string; 'aria-hidden'?: boolean }>;

export const ROLE_ICONS: Readonly<Record<string, IconType>> = {
  team_leader: Crown,
  operations: Package,
  content: Palette,
  advertising: Megaphone,
  customer_service: Headphones,
};

export interface BoardColumn {
  title: string;
  Icon: IconType;
  spin?: boolean;
  statuses: readonly string[];
  empty: string;
}

export const BOARD_COLUMNS: readonly BoardColumn[] = [
  { title: '规划中', Icon: Target, statuses: ['planning'], empty: '还没有规划中的项目' },
  { title: '执行中', Icon: Loader2, spin: true, statuses: ['executing', 'reviewing'], empty: '没有正在执行的项目' },
  { title: '已完成', Icon: CheckCircle2, statuses: ['completed', 'failed'], empty: '项目完成后会在这里展示' },
];

export interface ProjectFigures {
  done: number;
  total: number;
  progress: number;
  roles: string[];
  extra: number;
}

export function projectFigures(members: readonly ProjectMember[] | null | undefined): ProjectFigures {
  const list = recordsOf<ProjectMember>(members);
  const done = list.filter((m) => m.status === 'completed').length;
  const roles: string[] = [];
  for (const m of list) {
    const r = m.employee_role;
    if (typeof r === 'string' && r !== '' && !roles.includes(r)) roles.push(r);
  }
  return {
    done,
    total: list.length,
    progress: list.length === 0 ? 0 : Math.round((done / list.length) * 100),
    roles: roles.slice(0, MAX_ROLE_ICONS),
    extra: list.length > MAX_ROLE_ICONS ? list.length - MAX_ROLE_ICONS : 0,
  };
}

// Made once: a formatter is costly to make, and the board shows a time on every card.
const PROJECT_TIME = new Intl.DateTimeFormat('zh-CN', {
  month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', hour12: false,
});

/** Month/day hour:minute, two digits each, in the zh-CN convention ("03/07 09:05"). */
export function projectTime(value: string): string {
  const d = new Date(value);
  if (Number.isNaN(d.getTime())) return '';
  return PROJECT_TIME.format(d);
}

const canReview = (project: TeamProject, member: ProjectMember) =>
  (project.status === 'reviewing' || project.status === 'executing') && member.status === 'completed';

type ReviewAction = 'approve' | 'reject';
const projectKey = (p: TeamProject) => String(p.id);
const reviewKey = (project: TeamProject, member: ProjectMember) => `${String(project.id)}\u0000${String(member.id)}`;

interface ProjectCardProps {
  project: TeamProject;
  open: boolean;
  onToggle: () => void;
  reviewFailure: string | undefined;
  /** Whether a review of the member is on its way. */
  reviewBusy: (member: ProjectMember) => boolean;
  onReview: (member: ProjectMember, action: ReviewAction) => void;
}

// What a card holds (open or not, a review on its way, a failed review) lives with the board:
// a card scrolled out of the column and back in finds it again.
function ProjectCard({ project, open, onToggle, reviewFailure, reviewBusy, onReview }: ProjectCardProps) {
  const members = recordsOf<ProjectMember>(project.members);
  const look = projectStatusLook(project.status);
  const fig = projectFigures(members);

  return (
    <div data-testid="project-card" className="rounded-xl border border-gray-200 bg-white p-3.5 shadow-sm transition-shadow hover:shadow-md">
      <div className="flex items-start justify-between gap-2">
        <p className="min-w-0 truncate text-sm font-semibold text-gray-900" title={textOf(project.name)}>
          {textOf(project.name)}
        </p>
        <span className={`shrink-0 rounded-full px-2 py-0.5 text-xs font-medium ${look.badge}`}>{look.label}</span>
      </div>
      {project.description && <p className="mt-1 line-clamp-2 text-xs wrap-anywhere text-gray-500">{project.description}</p>}
      {fig.total > 0 && (
        <div className="mt-3">
          <div className="flex items-center justify-between text-xs text-gray-500">
            <span>{`${fig.done}/${fig.total} 成员完成`}</span>
            <span data-testid="project-progress">{`${fig.progress}%`}</span>
          </div>
          <div className="mt-1 h-1.5 overflow-hidden rounded-full bg-gray-100">
            {/* A failed project is never drawn as a success, however many members finished. */}
            <div
              data-testid="project-bar"
              data-tone={project.status === 'failed' ? 'red' : 'green'}
              className={`h-full rounded-full transition-all ${project.status === 'failed' ? 'bg-red-500' : 'bg-green-500'}`}
              style={{ width: `${fig.progress}%` }}
            />
          </div>
        </div>
      )}
      {(fig.roles.length > 0 || fig.extra > 0) && (
        <div className="mt-3 flex items-center gap-1" data-testid="project-roles">
          {fig.roles.map((role) => {
            const Icon = ROLE_ICONS[role] ?? Crown;
            const known = has(ROLE_ICONS, role);
            return (
              <span
                key={role}
                title={wordFor(ROLE_WORDS, role)}
                role="img"
                aria-label={wordFor(ROLE_WORDS, role)}
                data-role-icon={role}
                className="flex h-6 w-6 items-center justify-center rounded-full bg-gray-100 text-gray-600"
              >
                <Icon className={known ? 'h-3.5 w-3.5' : 'h-2.5 w-2.5'} aria-hidden />
              </span>
            );
          })}
          {fig.extra > 0 && <span className="ml-0.5 text-xs text-gray-500">{`+${fig.extra}`}</span>}
        </div>
      )}
      <div className="mt-3 flex items-center justify-between border-t border-gray-100 pt-2 text-xs">
        <span className="text-gray-400">{projectTime(project.created_at)}</span>
        <button type="button" onClick={onToggle} className="font-medium text-accent hover:underline">
          {open ? '收起' : '查看成员'}
        </button>
      </div>
      {open && members.length > 0 && (
        <div className="mt-2 space-y-2">
          {members.map((m) => {
            const ml = memberStatusLook(m.status);
            const memberBusy = reviewBusy(m);
            return (
              <div key={String(m.id)} data-testid="project-member" className="rounded-lg bg-gray-50 p-2.5">
                <div className="flex items-start justify-between gap-2">
                  <p className="min-w-0 truncate text-xs font-medium text-gray-800" title={textOf(m.subtask_title)}>
                    {textOf(m.subtask_title)}
                  </p>
                  <span className={`shrink-0 rounded-full px-1.5 py-0.5 text-[11px] ${ml.badge}`}>{ml.label}</span>
                </div>
                <div className="mt-1 flex items-center justify-between gap-2">
                  <p className="text-xs text-gray-500">{m.employee_name || 'AI 员工'}</p>
                  {canReview(project, m) && (
                    <div className="flex shrink-0 gap-1">
                      <Button
                        variant="plain"
                        size="none"
                        disabled={memberBusy}
                        onClick={() => onReview(m, 'approve')}
                        className="rounded-md bg-green-600 px-2 py-0.5 text-xs font-medium text-white hover:bg-green-700 disabled:opacity-50"
                      >
                        通过
                      </Button>
                      <Button
                        variant="danger"
                        size="none"
                        disabled={memberBusy}
                        onClick={() => onReview(m, 'reject')}
                        className="rounded-md px-2 py-0.5 text-xs disabled:opacity-50"
                      >
                        打回
                      </Button>
                    </div>
                  )}
                </div>
                {m.output_preview && (
                  <p className="mt-1.5 line-clamp-3 rounded-md border border-gray-200 bg-white p-2 text-xs wrap-anywhere text-gray-600">
                    {m.output_preview}
                  </p>
                )}
              </div>
            );
          })}
        </div>
      )}
      {reviewFailure && (
        <p role="alert" className="mt-2 rounded-md bg-red-50 px-2 py-1.5 text-xs break-words text-red-700">
          {reviewFailure}
        </p>
      )}
    </div>
  );
}

export function TeamProjectBoard() {
  const [projects, setProjects] = useState<TeamProject[]>([]);
  const [loading, setLoading] = useState(true);
  // The board's answer has come at least once; until then a failure is shown as such, never as
  // an empty board.
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const freshness = useFreshness();
  const { answered, failed } = freshness;
  // Reloads after reviews may overlap: only the latest one's answer is shown.
  const loads = useRequestSequence();
  const reviewing = useInFlight();
  const [openCards, setOpenCards] = useState<ReadonlySet<string>>(() => new Set());
  const [reviewFailures, setReviewFailures] = useState<Readonly<Record<string, string>>>({});

  const setReviewFailure = (project: TeamProject, failure: string | null) =>
    setReviewFailures((all) => {
      const next = { ...all };
      if (failure === null) delete next[projectKey(project)];
      else next[projectKey(project)] = failure;
      return next;
    });

  const review = (project: TeamProject, member: ProjectMember, action: ReviewAction) =>
    reviewing.run(reviewKey(project, member), async () => {
      setReviewFailure(project, null);
      try {
        await api.put(
          `/team-projects/${encodeURIComponent(String(project.id))}/review/${encodeURIComponent(String(member.id))}`,
          { action },
        );
        window.dispatchEvent(new CustomEvent(TEAM_PROJECT_UPDATED, { detail: { projectId: project.id, memberId: member.id } }));
      } catch (e) {
        // Said on the card; the buttons become usable again.
        setReviewFailure(project, `${action === 'approve' ? '通过' : '打回'}失败：${errorMessage(e, '请稍后重试')}`);
      }
    });

  const toggleCard = (project: TeamProject) =>
    setOpenCards((all) => {
      const next = new Set(all);
      const key = projectKey(project);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });

  const fetchProjects = useCallback(async () => {
    const ticket = loads.begin();
    setLoading(true);
    try {
      const answer = await api.get<unknown>('/team-projects');
      if (!ticket()) return;
      setProjects(recordsOf<TeamProject>(answer));
      setLoaded(true);
      setError(null);
      answered();
    } catch (e) {
      console.error('Failed to fetch team projects:', e);
      // Projects shown before stay on the board, marked as old.
      if (ticket()) {
        setError(errorMessage(e, '加载失败'));
        failed();
      }
    } finally {
      if (ticket()) setLoading(false);
    }
  }, [loads, answered, failed]);

  useReloadOnResume(() => void fetchProjects());

  useEffect(() => {
    void fetchProjects();
    // A review changes the member's and the project's state: show it without the spinner.
    const onUpdated = () => void fetchProjects();
    window.addEventListener(TEAM_PROJECT_UPDATED, onUpdated);
    return () => {
      window.removeEventListener(TEAM_PROJECT_UPDATED, onUpdated);
    };
  }, [fetchProjects]);

  if (!loaded && error !== null && !loading) {
    return (
      <div className="rounded-2xl border border-gray-200 bg-white p-5 shadow-sm" data-testid="board-load-failed">
        <ErrorBanner message={`团队项目加载失败：${error}`} onRetry={() => void fetchProjects()} />
      </div>
    );
  }

  if (!loaded) {
    return (
      <LoadingSkeleton shape="cards" testId="board-loading" />
    );
  }

  const staleLine = <FreshnessLine freshness={freshness} onRetry={() => void fetchProjects()} className="mb-2" />;

  if (projects.length === 0) {
    return (
      <>
      {staleLine}
      <div className="flex flex-col items-center rounded-2xl border border-gray-200 bg-white px-6 py-14 text-center shadow-sm">
        <div className="flex h-14 w-14 items-center justify-center rounded-2xl bg-blue-50">
          <Users className="h-7 w-7 text-accent" aria-hidden />
        </div>
        <p className="mt-4 text-base font-semibold text-gray-900">还没有团队项目</p>
        <p className="mt-1 max-w-sm text-sm text-gray-500">在指令模式中下达复杂目标，AI 会自动拆分为团队协作项目。</p>
      </div>
      </>
    );
  }

  return (
    <>
    {staleLine}
    <div className="grid grid-cols-3 gap-4" data-testid="team-board">
      {BOARD_COLUMNS.map((col) => {
        const inColumn = projects.filter((p) => col.statuses.includes(p.status));
        return (
          <section
            key={col.title}
            data-testid="board-column"
            aria-label={col.title}
            className="flex min-h-[200px] flex-col rounded-2xl border border-gray-200 bg-white p-3 shadow-sm"
          >
            <h3 className="mb-3 flex items-center gap-2 px-1 text-sm font-semibold text-gray-800">
              <col.Icon className={`h-4 w-4 text-gray-500 ${col.spin ? 'animate-spin' : ''}`} aria-hidden />
              {col.title}
              <span className="ml-auto flex h-5 min-w-5 items-center justify-center rounded-full bg-gray-100 px-1.5 text-xs text-gray-600" data-testid="column-count">
                {inColumn.length}
              </span>
            </h3>
            {inColumn.length === 0 ? (
              <p className="flex flex-1 items-center justify-center px-2 text-center text-xs text-gray-400">{col.empty}</p>
            ) : (
              <WindowedList
                items={inColumn}
                itemKey={projectKey}
                gap={12}
                estimateSize={181}
                label={`${col.title}的项目`}
                renderItem={(p) => (
                  <ProjectCard
                    project={p}
                    open={openCards.has(projectKey(p))}
                    onToggle={() => toggleCard(p)}
                    reviewFailure={reviewFailures[projectKey(p)]}
                    reviewBusy={(m) => reviewing.has(reviewKey(p, m))}
                    onReview={(m, action) => void review(p, m, action)}
                  />
                )}
              />
            )}
          </section>
        );
      })}
    </div>
    </>
  );
}
