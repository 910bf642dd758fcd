import { act, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PlanItem } from '../foundation/types';
import { fakeBackend, flush, reply, type FakeBackend } from '../foundation/testing/fakeBackend';
import {
  DailyPlanPanel, PLAN_PAUSED_RETRY_MS, PLAN_POLL_FAILURE_LIMIT, PLAN_REFRESH_MS, fillPlanItem, groupPlanItems, planCounts, planItemLook, todayLocal,
} from './DailyPlanPanel';
import { adjustEntries, moveRow, type AdjustRow } from './PlanAdjustDialog';

const item = (id: string, employee_id: string, extra: Partial<PlanItem> = {}): PlanItem => ({
  id, employee_id, title: `任务${id}`, priority: Number(id.replace(/\D/g, '')) || 1, status: 'pending',
  employee_name: `员工${employee_id}`, employee_role: '运营', estimated_minutes: 20, ...extra,
});

describe('today is the owner\'s local date', () => {
  const savedTz = process.env.TZ;
  afterEach(() => {
    process.env.TZ = savedTz;
    vi.useRealTimers();
  });

  it.each([
    [2025, 2, 8, 1, '2025-03-08'],
    [2025, 0, 1, 0, '2025-01-01'],
    [2024, 11, 31, 23, '2024-12-31'],
  ])('%i-%i-%i %i:00 local is %s', (y, m, d, h, day) => expect(todayLocal(new Date(y, m, d, h, 30))).toBe(day));

  it('at 01:00 in Shanghai asks for that calendar day, not the UTC one before it', async () => {
    process.env.TZ = 'Asia/Shanghai';
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2025, 2, 8, 1, 0, 0));
    expect(new Date().toISOString().slice(0, 10)).toBe('2025-03-07');
    const backend = fakeBackend({ 'GET /daily-plans': { plans: [] }, 'POST /daily-plans/generate': {} });
    render(<DailyPlanPanel />);
    await flush();
    expect(backend.requests('GET /daily-plans')[0].query.get('plan_date')).toBe('2025-03-08');
    fireEvent.click(screen.getByRole('button', { name: /立即生成今日计划/ }));
    await flush();
    expect(backend.requests('POST /daily-plans/generate')[0].json).toEqual({ plan_date: '2025-03-08' });
    backend.uninstall();
  });
});

describe('plan figures', () => {
  it.each([
    ['own name and role win', item('1', 'content'), '员工content', '运营'],
    ['known id fills the gaps', item('1', 'content', { employee_name: '', employee_role: undefined }), 'AI 内容设计师', '内容设计'],
    ['unknown id', item('1', 'xyz', { employee_name: undefined, employee_role: '' }), 'AI xyz', '未知'],
    ['inherited key is no default', item('1', 'constructor', { employee_name: '', employee_role: '' }), 'AI constructor', '未知'],
  ])('%s', (_n, it_, name, role) => {
    const filled = fillPlanItem(it_);
    expect([filled.employee_name, filled.employee_role]).toEqual([name, role]);
  });

  it.each([
    [undefined, 30],
    [0, 30],
    [45, 45],
  ])('minutes %s count as %i', (minutes, shown) =>
    expect(fillPlanItem(item('1', 'a', { estimated_minutes: minutes })).estimated_minutes).toBe(shown));

  it('groups by employee in order of first appearance, items in plan order', () => {
    const items = [item('1', 'b'), item('2', 'a'), item('3', 'b'), item('4', 'c'), item('5', 'a')].map(fillPlanItem);
    expect(groupPlanItems(items).map((g) => [g.employeeId, g.items.map((i) => i.id)])).toEqual([
      ['b', ['1', '3']],
      ['a', ['2', '5']],
      ['c', ['4']],
    ]);
  });

  it('counts statuses and sums the minutes of ticked items only', () => {
    const items = [
      item('1', 'a', { status: 'completed' }),
      item('2', 'a', { status: 'running', estimated_minutes: 0 }),
      item('3', 'b', { status: 'failed' }),
      item('4', 'b'),
    ].map(fillPlanItem);
    expect(planCounts(items, (id) => id !== '4')).toEqual({ total: 4, completed: 1, running: 1, failed: 1, minutes: 70 });
  });

  it.each([
    ['pending', '待执行'],
    ['running', '执行中'],
    ['skipped', '已跳过'],
    ['weird', 'weird（未知状态）'],
    ['', '—（未知状态）'],
  ])('item status %s reads %s', (s, label) => expect(planItemLook(s).label).toBe(label));

  it('moving rows changes the order of the entries, never their priorities', () => {
    const rows: AdjustRow[] = [item('1', 'a'), item('2', 'a'), item('3', 'b')].map((i) => ({ item: fillPlanItem(i), kept: true }));
    const moved = moveRow(moveRow(rows, 2, -1), 1, -1);
    expect(adjustEntries(moved)).toEqual([
      { id: '3', priority: 3 },
      { id: '1', priority: 1 },
      { id: '2', priority: 2 },
    ]);
    expect(moveRow(rows, 0, -1)).toEqual(rows);
    expect(adjustEntries(rows.map((r) => ({ ...r, kept: false })))).toEqual([]);
  });
});

describe('DailyPlanPanel', () => {
  let backend: FakeBackend;
  let status: string;
  let items: PlanItem[];
  beforeEach(() => {
    status = 'draft';
    items = [
      item('1', 'content', { employee_name: '', employee_role: '', estimated_minutes: undefined, description: '说明一' }),
      item('2', 'ops', { status: 'completed', result_summary: '做完了' }),
      item('3', 'content', { status: 'skipped' }),
    ];
    backend = fakeBackend({
      'GET /daily-plans': { plans: [{ id: 'p1' }] },
      'GET /daily-plans/p1': () => ({ id: 'p1', status, summary: '', items }),
    });
  });
  afterEach(() => {
    backend.uninstall();
    vi.useRealTimers();
  });
  const loads = () => backend.requests('GET /daily-plans/p1').length;

  async function mount() {
    const view = render(<DailyPlanPanel />);
    await flush();
    return view;
  }

  it('shows groups with filled names, ticks, results and the estimated total', async () => {
    await mount();
    const groups = screen.getAllByTestId('plan-group');
    expect(groups).toHaveLength(2);
    expect(groups[0]).toHaveTextContent('AI 内容设计师');
    expect(groups[0]).toHaveTextContent('内容设计');
    expect(groups[0]).toHaveTextContent('2 项');
    expect(screen.getByText('3 项任务')).toBeInTheDocument();
    expect(screen.getByTestId('plan-counts')).toHaveTextContent('共 3 项1 完成');
    expect(screen.getByText('30 分钟')).toBeInTheDocument();
    expect(screen.getByText('结果：做完了')).toBeInTheDocument();
    expect(screen.getByText('任务3').className).toContain('line-through');
    // Only the one item that is not final has a tick box.
    const boxes = screen.getAllByRole('checkbox');
    expect(boxes).toHaveLength(1);
    expect(screen.getByTestId('plan-minutes')).toHaveTextContent('约 70 分钟');
    await userEvent.click(boxes[0]);
    expect(screen.getByTestId('plan-minutes')).toHaveTextContent('约 40 分钟');
    await userEvent.click(within(groups[0]).getByRole('button', { expanded: true }));
    expect(within(groups[0]).queryByTestId('plan-item')).toBeNull();
    expect(backend.host.proxied().filter((p) => p.method !== 'GET')).toHaveLength(0);
  });

  it('"明天再说" hides the plan without a request; generating brings it back', async () => {
    backend.on('POST /daily-plans/generate', { id: 'p1' });
    await mount();
    await userEvent.click(screen.getByRole('button', { name: /明天再说/ }));
    expect(screen.getByText('还没有今日计划')).toBeInTheDocument();
    expect(backend.host.proxied()).toHaveLength(2);
    await userEvent.click(screen.getByRole('button', { name: /立即生成今日计划/ }));
    await flush();
    expect(backend.requests('POST /daily-plans/generate')[0].json).toEqual({ plan_date: todayLocal() });
    expect(screen.getByTestId('daily-plan')).toBeInTheDocument();
    expect(screen.getByRole('status')).toHaveTextContent('今日计划已生成');
    expect(screen.getByRole('status').className).toContain('bg-green-600');
  });

  it.each([
    ['generate fails', 'POST /daily-plans/generate', '立即生成今日计划', '生成计划失败', true],
    ['start fails', 'POST /daily-plans/p1/start', '全部开始', '启动失败', false],
  ])('%s: a solid red message that stays', async (_n, route, button, text, noPlan) => {
    if (noPlan) backend.on('GET /daily-plans', { plans: [] });
    backend.on(route, reply(500, { detail: 'x' }));
    await mount();
    await userEvent.click(screen.getByRole('button', { name: new RegExp(button) }));
    await flush();
    const alert = screen.getByRole('alert');
    expect(alert).toHaveTextContent(text);
    expect(alert.className).toContain('bg-red-600');
    expect(within(alert).queryByRole('button')).toBeNull();
  });

  it('a failed load leaves the panel as it was and writes to the console', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    await mount();
    backend.on('GET /daily-plans/p1', reply(500, { detail: 'down' }));
    await userEvent.click(screen.getByRole('button', { name: '刷新' }));
    await flush();
    expect(screen.getAllByTestId('plan-group')).toHaveLength(2);
    expect(screen.getByTestId('stale-line')).toHaveTextContent('更新失败');
    expect(log.mock.calls[0][0]).toBe('Failed to fetch daily plan:');
    log.mockRestore();
  });

  describe('refresh timer', () => {
    beforeEach(() => vi.useFakeTimers());
    const tick = (ms: number) => act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
    });

    it.each(['completed', 'failed'])('reloads every 5000 ms while executing and stops on %s', async (end) => {
      status = 'executing';
      await mount();
      expect(loads()).toBe(1);
      expect(screen.getByText('AI 团队正在执行中，每 5 秒自动刷新')).toBeInTheDocument();
      await tick(PLAN_REFRESH_MS - 1);
      expect(loads()).toBe(1);
      await tick(1);
      expect(loads()).toBe(2);
      await tick(PLAN_REFRESH_MS);
      expect(loads()).toBe(3);
      status = end;
      await tick(PLAN_REFRESH_MS);
      expect(loads()).toBe(4);
      await tick(PLAN_REFRESH_MS * 4);
      expect(loads()).toBe(4);
    });

    it('a start runs one timer even though the reload also sees the plan executing', async () => {
      backend.on('POST /daily-plans/p1/start', () => {
        status = 'executing';
        return { ok: true };
      });
      await mount();
      fireEvent.click(screen.getByRole('button', { name: /全部开始/ }));
      await flush();
      expect(backend.requests('POST /daily-plans/p1/start')[0].json).toBeNull();
      expect(loads()).toBe(2);
      expect(screen.getByRole('status')).toHaveTextContent('计划已启动');
      // The refresh button starts no second timer either.
      fireEvent.click(screen.getByRole('button', { name: '刷新' }));
      await flush();
      expect(loads()).toBe(3);
      await tick(PLAN_REFRESH_MS);
      expect(loads()).toBe(4);
      await tick(PLAN_REFRESH_MS);
      expect(loads()).toBe(5);
    });

    it('stops when the panel closes', async () => {
      status = 'executing';
      const view = await mount();
      view.unmount();
      await tick(PLAN_REFRESH_MS * 3);
      expect(loads()).toBe(1);
    });

    it('server errors while executing are said as such with 重试, polling goes on slowly, and an answer resumes the pace', async () => {
      const log = vi.spyOn(console, 'error').mockImplementation(() => {});
      status = 'executing';
      await mount();
      backend.on('GET /daily-plans/p1', reply(500, { detail: '数据库忙' }));
      await tick(PLAN_REFRESH_MS * PLAN_POLL_FAILURE_LIMIT);
      const paused = screen.getByTestId('plan-polling-paused');
      expect(paused).toHaveTextContent('刷新出错（数据库忙）');
      expect(paused).not.toHaveTextContent('后端暂时无法访问');
      const before = loads();
      await tick(PLAN_REFRESH_MS * 2);
      expect(loads()).toBe(before);
      backend.on('GET /daily-plans/p1', () => ({ id: 'p1', status, items: [] }));
      await tick(PLAN_PAUSED_RETRY_MS - PLAN_REFRESH_MS * 2);
      expect(loads()).toBe(before + 1);
      expect(screen.queryByTestId('plan-polling-paused')).toBeNull();
      expect(screen.getByText('AI 团队正在执行中，每 5 秒自动刷新')).toBeInTheDocument();
      await tick(PLAN_REFRESH_MS);
      expect(loads()).toBe(before + 2);

      backend.on('GET /daily-plans/p1', reply(503, { detail: 'x' }));
      await tick(PLAN_REFRESH_MS * PLAN_POLL_FAILURE_LIMIT);
      backend.on('GET /daily-plans/p1', () => ({ id: 'p1', status, items: [] }));
      fireEvent.click(within(screen.getByTestId('plan-polling-paused')).getByRole('button', { name: '重试' }));
      await flush();
      expect(screen.queryByTestId('plan-polling-paused')).toBeNull();
      log.mockRestore();
    });

    it('a plan in draft starts no timer', async () => {
      await mount();
      await tick(PLAN_REFRESH_MS * 3);
      expect(loads()).toBe(1);
    });
  });
});

describe('PlanAdjustDialog inside the panel', () => {
  let backend: FakeBackend;
  beforeEach(() => {
    backend = fakeBackend({
      'GET /daily-plans': { plans: [{ id: 'p1' }] },
      'GET /daily-plans/p1': {
        id: 'p1', status: 'confirmed', summary: '今天的安排',
        items: [item('1', 'a'), item('2', 'b', { estimated_minutes: 0 }), item('3', 'a')],
      },
    });
  });
  afterEach(() => backend.uninstall());

  async function open(mount = true) {
    if (mount) {
      render(<DailyPlanPanel />);
      await flush();
    }
    await userEvent.click(screen.getByRole('button', { name: /调整计划/ }));
    return screen.getByRole('dialog', { name: '调整今日计划' });
  }
  const rows = (d: HTMLElement) => within(d).getAllByTestId('adjust-row');
  const summary = (d: HTMLElement) => within(d).getByTestId('adjust-summary').textContent;

  it('sends the ticked rows in the new order with their own priorities, then starts the plan', async () => {
    backend.on('PUT /daily-plans/p1', { ok: true });
    backend.on('POST /daily-plans/p1/start', { ok: true });
    const d = await open();
    expect(summary(d)).toBe('已选 3 项，预计 70 分钟');
    expect(within(rows(d)[0]).getByRole('button', { name: '上移' })).toBeDisabled();
    expect(within(rows(d)[2]).getByRole('button', { name: '下移' })).toBeDisabled();
    await userEvent.click(within(rows(d)[2]).getByRole('button', { name: '上移' }));
    await userEvent.click(within(rows(d)[0]).getByRole('checkbox'));
    expect(summary(d)).toBe('已选 2 项，预计 50 分钟');
    expect(rows(d)[1]).toHaveTextContent('员工a · 20 分钟');

    await userEvent.click(within(d).getByRole('button', { name: /添加任务/ }));
    const select = within(d).getByRole('combobox', { name: '负责人' });
    expect(within(select).getAllByRole('option').map((o) => o.textContent)).toEqual(['选择负责人', '员工a', '员工b']);
    await userEvent.type(within(d).getByPlaceholderText('输入任务标题'), '  新任务 ');
    await userEvent.click(within(d).getByRole('button', { name: '添加' }));
    expect(rows(d)).toHaveLength(3);
    await userEvent.selectOptions(select, 'b');
    await userEvent.click(within(d).getByRole('button', { name: '添加' }));
    expect(rows(d)).toHaveLength(4);
    expect(rows(d)[3]).toHaveTextContent('新任务员工b · 30 分钟');
    // A row added to be done starts ticked.
    expect(within(rows(d)[3]).getByRole('checkbox')).toBeChecked();

    await userEvent.click(within(d).getByRole('button', { name: '确认并开始' }));
    await flush();
    const body = backend.requests('PUT /daily-plans/p1')[0].json as { items: { id: string; priority: number }[] };
    expect(body.items.slice(0, 2)).toEqual([
      { id: '3', priority: 3 },
      { id: '2', priority: 2 },
    ]);
    expect(body.items[2].id).toMatch(/^new-\d+$/);
    expect(body.items[2].priority).toBe(4);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('status')).toHaveTextContent('计划已调整并启动');
    expect(backend.requests('GET /daily-plans/p1')).toHaveLength(2);
    // "确认并开始" starts the plan, after the adjustment was taken.
    expect(backend.requests('POST /daily-plans/p1/start')).toHaveLength(1);
    const order = backend.host.proxied().filter((r) => r.method !== 'GET').map((r) => `${r.method} ${r.path}`);
    expect(order).toEqual(['PUT /daily-plans/p1', 'POST /daily-plans/p1/start']);
  });

  it('a start that fails after the adjustment says so; the adjustment stays saved', async () => {
    backend.on('PUT /daily-plans/p1', { ok: true });
    backend.on('POST /daily-plans/p1/start', reply(409, { detail: '计划正在执行' }));
    const d = await open();
    await userEvent.click(within(d).getByRole('button', { name: '确认并开始' }));
    await flush();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('alert')).toHaveTextContent('计划已调整，但启动失败：计划正在执行');
  });

  it('rows move by dragging them and by the arrow keys on their handle', async () => {
    const d = await open();
    const titles = () => rows(d).map((r) => within(r).getAllByText(/./)[0].textContent);
    const before = titles();
    // Pointer: the last row dropped on the first.
    fireEvent.dragStart(rows(d)[2]);
    fireEvent.dragOver(rows(d)[0]);
    fireEvent.drop(rows(d)[0]);
    fireEvent.dragEnd(rows(d)[0]);
    expect(titles()).toEqual([before[2], before[0], before[1]]);
    // Keyboard: the handle keeps the focus while its row moves down, then to the top.
    const handle = within(rows(d)[0]).getByRole('button', { name: `拖动排序：${before[2]}` });
    handle.focus();
    await userEvent.keyboard('{ArrowDown}');
    expect(titles()).toEqual([before[0], before[2], before[1]]);
    expect(handle).toHaveFocus();
    expect(within(d).getByRole('status')).toHaveTextContent(`${before[2]} 已移到第 2 位`);
    await userEvent.keyboard('{End}');
    expect(titles()).toEqual([before[0], before[1], before[2]]);
  });

  it('unchanged, 取消, the cross and Escape close it; the backdrop never does', async () => {
    let d = await open();
    await userEvent.click(within(d).getByRole('button', { name: '取消' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    d = await open(false);
    await userEvent.click(within(d).getByRole('button', { name: '关闭' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    await open(false);
    await userEvent.click(screen.getByTestId('plan-adjust-backdrop'));
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    await userEvent.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(backend.requests('PUT /daily-plans/p1')).toHaveLength(0);
  });

  it('with edits, nothing ticked sends nothing, and backdrop, Escape, 取消 and the cross never lose the edits unasked', async () => {
    const d = await open();
    for (const r of rows(d)) await userEvent.click(within(r).getByRole('checkbox'));
    await userEvent.click(within(d).getByRole('button', { name: '确认并开始' }));
    await userEvent.click(screen.getByTestId('plan-adjust-backdrop'));
    await userEvent.keyboard('{Escape}');
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    for (const close of ['取消', '关闭']) {
      await userEvent.click(within(d).getByRole('button', { name: close }));
      expect(within(d).getByText('放弃这些修改？')).toBeInTheDocument();
      await userEvent.click(within(d).getByRole('button', { name: '继续编辑' }));
      expect(rows(d).map((r) => (within(r).getByRole('checkbox') as HTMLInputElement).checked)).toEqual([false, false, false]);
    }
    await userEvent.click(within(d).getByRole('button', { name: '取消' }));
    await userEvent.click(within(d).getByRole('button', { name: '放弃修改' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(backend.requests('PUT /daily-plans/p1')).toHaveLength(0);
  });

  it('a refused adjustment keeps the dialog open with every edit and the reason; sending again closes it', async () => {
    backend.on('PUT /daily-plans/p1', reply(400, { detail: '计划已开始执行' }));
    const d = await open();
    await userEvent.click(within(rows(d)[0]).getByRole('checkbox'));
    await userEvent.click(within(d).getByRole('button', { name: '确认并开始' }));
    await flush();
    expect(screen.getByRole('dialog')).toBe(d);
    expect(within(d).getByRole('alert')).toHaveTextContent('调整失败：计划已开始执行');
    expect(within(rows(d)[0]).getByRole('checkbox')).not.toBeChecked();
    await userEvent.click(screen.getByTestId('plan-adjust-backdrop'));
    expect(screen.getByRole('dialog')).toBe(d);
    backend.on('PUT /daily-plans/p1', { ok: true });
    await userEvent.click(within(d).getByRole('button', { name: '确认并开始' }));
    await flush();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(backend.requests('PUT /daily-plans/p1').map((r) => (r.json as { items: unknown[] }).items.length)).toEqual([2, 2]);
  });
});
