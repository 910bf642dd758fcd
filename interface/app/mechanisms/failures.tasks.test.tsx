// No failure shown as "none": a plan or task list that could not be loaded is said to have
// failed, with 重试, and never offers the action meant for an empty state (a second plan, a
// first task).
import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend, flush, reply, type FakeBackend } from '../../foundation/testing/fakeBackend';
import { DailyPlanPanel } from '../../tasks/DailyPlanPanel';
import { TaskCenterPage } from '../../tasks/TaskCenterPage';

const PLAN = {
  id: 'p1', status: 'draft', summary: '',
  items: [{ id: 'i1', employee_id: 'e1', employee_name: '小运', title: '计划项一', priority: 1, status: 'pending' }],
};

let backend: FakeBackend;
beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  backend = fakeBackend({ 'GET /daily-plans': { plans: [{ id: 'p1' }] }, 'GET /daily-plans/p1': PLAN });
});
afterEach(() => {
  backend.uninstall();
  vi.restoreAllMocks();
});

const noPlanOffer = () => {
  expect(screen.queryByText('还没有今日计划')).toBeNull();
  expect(screen.queryByRole('button', { name: /立即生成今日计划/ })).toBeNull();
};

describe('today\'s plan', () => {
  it.each([
    ['the list of plans', 'GET /daily-plans'],
    ['the plan itself', 'GET /daily-plans/p1'],
  ])('a failed first load of %s is a failure with 重试, not an offer to generate', async (_n, route) => {
    backend.on(route, reply(503, { detail: '服务维护中' }));
    render(<DailyPlanPanel />);
    await flush();
    noPlanOffer();
    const alert = screen.getByRole('alert');
    expect(alert).toHaveTextContent('今日计划加载失败：服务维护中');
    backend.on(route, route === 'GET /daily-plans' ? { plans: [{ id: 'p1' }] } : PLAN);
    await userEvent.click(within(alert).getByRole('button', { name: '重试' }));
    await flush();
    expect(screen.getByText('计划项一')).toBeInTheDocument();
  });

  it('a plan just generated whose load fails is not shown as "no plan" again', async () => {
    backend.on('GET /daily-plans', { plans: [] });
    backend.on('POST /daily-plans/generate', { id: 'p1' });
    render(<DailyPlanPanel />);
    await flush();
    expect(screen.getByText('还没有今日计划')).toBeInTheDocument();
    backend.on('GET /daily-plans', reply(500, { detail: 'down' }));
    await userEvent.click(screen.getByRole('button', { name: /立即生成今日计划/ }));
    await flush();
    noPlanOffer();
    expect(screen.getByTestId('plan-load-failed')).toHaveTextContent('down');
  });
});

describe('the task list', () => {
  it('a failed first load says so with 重试 and does not invite a first task', async () => {
    backend.on('GET /tasks', reply(500, { detail: '服务繁忙' }));
    backend.on('GET /tasks/stats/summary', { total: 0, running: 0, completed: 0, pending: 0, failed: 0 });
    backend.on('GET /employees', { items: [] });
    backend.on('GET /users/me', {});
    render(<TaskCenterPage />);
    await flush();
    const section = screen.getByTestId('task-section');
    expect(within(section).getByRole('alert')).toHaveTextContent('服务繁忙');
    expect(screen.queryByText('今天还没有任务')).toBeNull();
    backend.on('GET /tasks', { items: [] });
    await userEvent.click(within(section).getByRole('button', { name: '重试' }));
    await flush();
    expect(within(section).queryByRole('alert')).toBeNull();
    expect(screen.getByText('今天还没有任务')).toBeInTheDocument();
  });

  it('a team that could not be loaded is said with 重试, not left as "选择员工"', async () => {
    backend.on('GET /tasks', { items: [] });
    backend.on('GET /tasks/stats/summary', reply(500, { detail: 'x' }));
    backend.on('GET /employees', reply(503, { detail: '员工服务不可用' }));
    backend.on('GET /users/me', {});
    render(<TaskCenterPage />);
    await flush();
    const panel = screen.getByTestId('mode-command');
    expect(within(panel).getByRole('alert')).toHaveTextContent('员工列表加载失败：员工服务不可用');
    backend.on('GET /employees', { items: [{ id: 'e1', name: '小运', role: '运营', status: 'active', created_at: '2025-01-01T00:00:00Z' }] });
    await userEvent.click(within(panel).getByRole('button', { name: '重试' }));
    await flush();
    expect(within(panel).queryByRole('alert')).toBeNull();
    expect(screen.getByTestId('employee-picker')).toHaveTextContent('小运');
  });
});
