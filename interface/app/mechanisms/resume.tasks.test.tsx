// Coming back, in the task center and its panels: a panel whose load failed while the backend was
// away fills by itself when it answers again; a panel that shows data reloads quietly (no
// placeholder over it); the plan's polling pauses during an outage, says so, and resumes with the
// backend.
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import type { ReactElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, fakeBackend, flush, type FakeBackend } from '../../foundation/testing/fakeBackend';
import { PROBE_INTERVAL_MS, PROBE_MAX_INTERVAL_MS, useReachability } from '../../foundation/reachability';
import { DailyPlanPanel, PLAN_POLL_FAILURE_LIMIT, PLAN_REFRESH_MS } from '../../tasks/DailyPlanPanel';
import { DiscoveriesPanel } from '../../tasks/DiscoveriesPanel';
import { RecommendationsPanel } from '../../tasks/RecommendationsPanel';
import { SopReviewPanel } from '../../tasks/SopReviewPanel';
import { TaskCenterPage } from '../../tasks/TaskCenterPage';
import { TeamProjectBoard } from '../../tasks/TeamProjectBoard';

const ROUTES = {
  'GET /tasks': { items: [{ id: 't1', title: '巡检标题', status: 'completed', created_at: '2025-03-07T10:00:00Z' }] },
  'GET /tasks/stats/summary': { total: 1, running: 0, completed: 1, pending: 0, failed: 0 },
  'GET /employees': { items: [{ id: 'e1', name: '小运', role: '运营', status: 'active', created_at: '2025-01-01T00:00:00Z' }] },
  'GET /users/me': { created_at: '2024-01-01T00:00:00Z' },
  'POST /command': { status: 'accepted', intent: 'task', message: '收到，马上处理', task_id: 'c1' },
  'GET /daily-plans': { plans: [{ id: 'p1' }] },
  'GET /daily-plans/p1': {
    id: 'p1', status: 'draft', summary: '今天的安排',
    items: [{ id: 'i1', employee_id: 'e1', employee_name: '小运', title: '计划项一', priority: 1, status: 'pending' }],
  },
  'GET /team-projects': [{ id: 'tp1', name: '大促项目', status: 'planning', members: [], created_at: '2025-03-07T10:00:00Z' }],
  'GET /discoveries': {
    items: [{ id: 1, level: 'urgent', level_emoji: '🔔', level_color: '#ef4444', title: '库存告急', body: '补货' }],
  },
  'GET /sops/': {
    items: [{ id: 's1', name: '上新流程', status: 'pending_review', description: '', pattern_count: 3, success_rate: 0.9, use_count: 1, version: 1 }],
  },
  'GET /sops/stats': { total_pending: 1, total_approved: 0, total_uses: 1, overall_success_rate: 0.9 },
  'GET /recommendations/employees/e1': [
    { id: 'r1', title: '学会写文案', description: '', recommendation_type: 'skill_suggestion', confidence: 0.9, priority: 3 },
  ],
};

let backend: FakeBackend;
beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  backend = fakeBackend(ROUTES);
});
afterEach(() => {
  backend.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const tick = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
/** The browser's online event: a resume while the backend answers. */
const online = () =>
  act(async () => {
    window.dispatchEvent(new Event('online'));
  });

// Each panel: how it is shown, a text it shows once filled, and the placeholder of a first load.
const PANELS: [string, () => ReactElement, string, string][] = [
  ['task center', () => <TaskCenterPage />, '巡检标题', 'tasks-loading'],
  ['daily plan', () => <DailyPlanPanel />, '计划项一', 'plan-loading'],
  ['project board', () => <TeamProjectBoard />, '大促项目', 'board-loading'],
  ['discoveries', () => <DiscoveriesPanel />, '库存告急', 'discoveries-loading'],
  ['SOP review', () => <SopReviewPanel />, '上新流程', 'sop-loading'],
  ['recommendations', () => <RecommendationsPanel employeeId="e1" />, '学会写文案', 'recommendations-loading'],
];

describe('a view opened while the backend is away', () => {
  it.each(PANELS)('%s shows the failure, then fills by itself once the backend answers', async (_n, view, filled) => {
    backend.stop();
    render(view());
    await flush();
    expect(screen.getAllByRole('alert').length).toBeGreaterThan(0);
    expect(screen.queryByText(filled)).toBeNull();

    await tick(PROBE_INTERVAL_MS * 2);
    expect(screen.queryByText(filled)).toBeNull();
    backend.start();
    await tick(PROBE_INTERVAL_MS);
    await flush();
    expect(screen.getByText(filled)).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('a view that shows data', () => {
  it.each(PANELS)('%s reloads quietly on a resume: its data stays until the new answer', async (_n, view, filled, placeholder) => {
    render(view());
    await flush();
    expect(screen.getByText(filled)).toBeInTheDocument();
    const before = backend.host.proxied().length;
    // Every GET of the reload waits until the test lets it through.
    const held = deferred();
    for (const [route, answer] of Object.entries(ROUTES)) {
      if (route.startsWith('GET ')) backend.on(route, () => held.promise.then(() => answer));
    }
    await online();
    await flush();
    expect(backend.host.proxied().length).toBeGreaterThan(before);
    expect(screen.queryByTestId(placeholder)).toBeNull();
    expect(screen.getByText(filled)).toBeInTheDocument();
    held.resolve(undefined);
    await flush();
    expect(screen.getByText(filled)).toBeInTheDocument();
  });
});

describe('the task center across an outage', () => {
  it('keeps the command text and the conversation while its list fails and comes back', async () => {
    render(<TaskCenterPage />);
    await flush();
    const input = () => screen.getByRole('textbox', { name: '指令' });
    fireEvent.change(input(), { target: { value: '第一条指令' } });
    fireEvent.click(screen.getByRole('button', { name: '发送' }));
    await flush();
    expect(screen.getAllByTestId('message')).toHaveLength(2);
    fireEvent.change(input(), { target: { value: '还没发出的草稿' } });

    backend.stop();
    fireEvent.click(screen.getByRole('button', { name: '失败' }));
    await flush();
    expect(within(screen.getByTestId('task-section')).getByRole('alert')).toBeInTheDocument();
    backend.start();
    await tick(PROBE_INTERVAL_MS);
    await flush();

    expect(backend.requests('GET /tasks').at(-1)!.query.get('status')).toBe('failed');
    expect(within(screen.getByTestId('task-section')).queryByRole('alert')).toBeNull();
    expect(input()).toHaveValue('还没发出的草稿');
    expect(screen.getAllByTestId('message').map((m) => m.textContent)).toEqual([
      '第一条指令',
      expect.stringContaining('收到，马上处理'),
    ]);
  });
});

describe('polling of an executing plan across an outage', () => {
  it('pauses after failed loads, says so, and resumes when the backend answers again', async () => {
    backend.on('GET /daily-plans/p1', { ...ROUTES['GET /daily-plans/p1'], status: 'executing' });
    render(<DailyPlanPanel />);
    await flush();
    const loads = () => backend.requests('GET /daily-plans').length;
    expect(screen.getByText('AI 团队正在执行中，每 5 秒自动刷新')).toBeInTheDocument();

    backend.stop();
    await tick(PLAN_REFRESH_MS * (PLAN_POLL_FAILURE_LIMIT + 3));
    expect(loads()).toBe(1 + PLAN_POLL_FAILURE_LIMIT);
    expect(screen.getByTestId('plan-polling-paused')).toHaveTextContent('自动刷新已暂停');
    expect(screen.queryByText('AI 团队正在执行中，每 5 秒自动刷新')).toBeNull();
    // The plan shown before stays.
    expect(screen.getByText('计划项一')).toBeInTheDocument();

    backend.start();
    // The probe backs off while the backend stays away: the next one comes within 30 s.
    for (let s = 0; s < PROBE_MAX_INTERVAL_MS && useReachability.getState().reach !== 'reachable'; s += 500) await tick(500);
    await flush();
    const afterResume = loads();
    expect(afterResume).toBe(2 + PLAN_POLL_FAILURE_LIMIT);
    expect(screen.getByText('AI 团队正在执行中，每 5 秒自动刷新')).toBeInTheDocument();
    await tick(PLAN_REFRESH_MS * 2);
    expect(loads()).toBe(afterResume + 2);
  });
});
