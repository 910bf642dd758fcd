// Typed input survives: a reload of the task center keeps its mounted panels (the command's
// text and conversation among them), and a task added in the plan adjustment goes out with what
// the owner typed for it.
import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { deferred, fakeBackend, flush, type FakeBackend } from '../../foundation/testing/fakeBackend';
import { DailyPlanPanel } from '../../tasks/DailyPlanPanel';
import { TaskCenterPage } from '../../tasks/TaskCenterPage';

let backend: FakeBackend;
afterEach(() => backend.uninstall());

describe('task center reloads', () => {
  beforeEach(() => {
    backend = fakeBackend({
      'GET /tasks': { items: [] },
      'GET /tasks/stats/summary': { total: 0, running: 0, completed: 0, pending: 0, failed: 0 },
      'GET /employees': { items: [{ id: 'e1', name: '小运', role: '运营', status: 'active', created_at: '2025-01-01T00:00:00Z' }] },
      'GET /users/me': {},
      'POST /command': { status: 'clarify', intent: 'clarify', message: '要查哪个店铺？' },
      'POST /tasks': { id: 'n1' },
    });
  });

  it('creating a task and changing the filter keep the command text and conversation; no placeholder after the first load', async () => {
    render(<TaskCenterPage />);
    await flush();
    const input = () => screen.getByRole('textbox', { name: '指令' });
    await userEvent.type(input(), '查一下销量{Enter}');
    await flush();
    await userEvent.type(input(), '写到一半的指令');

    const list = deferred();
    backend.on('GET /tasks', () => list.promise);
    await userEvent.click(screen.getByRole('button', { name: '新建任务' }));
    await userEvent.type(screen.getByLabelText('任务标题'), '写周报');
    await userEvent.click(screen.getByRole('button', { name: '下达任务' }));
    await flush();
    // The reload runs: the page, its panel and the toast stay on screen.
    expect(screen.queryByTestId('tasks-loading')).toBeNull();
    expect(screen.getByRole('status')).toHaveTextContent('任务已创建');
    expect(input()).toHaveValue('写到一半的指令');
    list.resolve({ items: [{ id: 'n1', title: '写周报', status: 'pending', created_at: '2025-03-07T10:00:00Z' }] });
    await flush();
    expect(screen.getAllByTestId('task-row')).toHaveLength(1);

    await userEvent.click(screen.getByRole('button', { name: '已完成' }));
    await flush();
    expect(backend.requests('GET /tasks')).toHaveLength(3);
    expect(input()).toHaveValue('写到一半的指令');
    expect(screen.getAllByTestId('message').map((m) => m.getAttribute('data-role'))).toEqual(['user', 'clarify']);
  });
});

describe('a task added in the plan adjustment', () => {
  beforeEach(() => {
    backend = fakeBackend({
      'GET /daily-plans': { plans: [{ id: 'p1' }] },
      'GET /daily-plans/p1': {
        id: 'p1', status: 'draft', summary: '',
        items: [
          { id: 'i1', employee_id: 'e1', employee_name: '小运', title: '巡检', priority: 1, status: 'pending', estimated_minutes: 20 },
          { id: 'i2', employee_id: 'e2', employee_name: '小客', title: '回复', priority: 2, status: 'pending' },
        ],
      },
      'PUT /daily-plans/p1': { ok: true },
    });
  });

  it('is sent with its title, assignee and minutes; the plan\'s own items with id and priority only', async () => {
    render(<DailyPlanPanel />);
    await flush();
    await userEvent.click(screen.getByRole('button', { name: /调整计划/ }));
    const d = screen.getByRole('dialog', { name: '调整今日计划' });
    for (const [who, title, minutes] of [['e2', '  整理售后 FAQ ', '45'], ['e1', '盘点库存', '']] as const) {
      await userEvent.click(within(d).getByRole('button', { name: /添加任务/ }));
      await userEvent.selectOptions(within(d).getByRole('combobox', { name: '负责人' }), who);
      const field = within(d).getByRole('spinbutton', { name: '预计分钟' });
      await userEvent.clear(field);
      if (minutes) await userEvent.type(field, minutes);
      await userEvent.type(within(d).getByPlaceholderText('输入任务标题'), title);
      await userEvent.click(within(d).getByRole('button', { name: '添加' }));
    }
    const rows = within(d).getAllByTestId('adjust-row');
    expect(rows).toHaveLength(4);
    // Added rows start ticked.
    expect(within(rows[2]).getByRole('checkbox')).toBeChecked();
    expect(within(rows[3]).getByRole('checkbox')).toBeChecked();
    await userEvent.click(within(d).getByRole('button', { name: '确认并开始' }));
    await flush();

    const { items } = backend.requests('PUT /daily-plans/p1')[0].json as { items: Record<string, unknown>[] };
    expect(items.slice(0, 2)).toEqual([
      { id: 'i1', priority: 1 },
      { id: 'i2', priority: 2 },
    ]);
    expect(items[2]).toEqual({ id: expect.stringMatching(/^new-\d+$/), priority: 3, title: '整理售后 FAQ', employee_id: 'e2', estimated_minutes: 45 });
    // An emptied minutes field counts as the default 30.
    expect(items[3]).toEqual({ id: expect.stringMatching(/^new-\d+$/), priority: 4, title: '盘点库存', employee_id: 'e1', estimated_minutes: 30 });
    expect(items[2].id).not.toBe(items[3].id);
  });
});
