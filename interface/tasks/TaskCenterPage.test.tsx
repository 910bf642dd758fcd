import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Employee, Task } from '../foundation/types';
import { deferred, fakeBackend, flush, reply, type FakeBackend } from '../foundation/testing/fakeBackend';
import { TaskCenterPage, createFailureText, searchTasks } from './TaskCenterPage';

const task = (id: string, title: string, status = 'completed', description?: string): Task => ({
  id, title, status, description, created_at: '2025-03-07T10:00:00Z',
});
const emp = (id: string, name: string): Employee => ({ id, name, role: '运营', status: 'active', created_at: '2025-01-01T00:00:00Z' });
const TASKS = [
  task('1', 'Check Titles', 'completed', '找出违禁词'),
  task('2', '分析牛排类目', 'running'),
  task('3', '准备活动', 'cancelled', 'Prepare 618 MATERIALS'),
];
const STATS = { total: 12, running: 2, completed: 7, pending: 1, failed: 2, completion_rate: 58 };

describe('rules', () => {
  it.each([
    ['', ['1', '2', '3']],
    ['titles', ['1']],
    ['违禁', ['1']],
    ['materials', ['3']],
    ['牛排', ['2']],
    ['nothing', []],
  ])('search %j finds %j', (text, ids) => expect(searchTasks(TASKS, text).map((t) => t.id)).toEqual(ids));

  it.each([
    ['请先录用AI员工', '请先录用一名 AI 员工，再来下达任务'],
    ['没有可用的AI员工', '请先录用一名 AI 员工，再来下达任务'],
    ['没有 AI 员工', '创建失败: 没有 AI 员工'],
    ['标题太长', '创建失败: 标题太长'],
  ])('refusal %j gives %j', (msg, text) => expect(createFailureText(msg)).toBe(text));
});

describe('TaskCenterPage', () => {
  let backend: FakeBackend;
  let employees: Employee[];
  beforeEach(() => {
    employees = [emp('e1', '小运'), emp('e2', '小客')];
    backend = fakeBackend({
      'GET /tasks': TASKS,
      'GET /tasks/stats/summary': STATS,
      'GET /employees': () => ({ items: employees }),
      'GET /users/me': { created_at: '2024-01-01T00:00:00Z' },
      'GET /discoveries': { items: [] },
      'GET /recommendations/employees/e1': [],
      'GET /sops/': { items: [] },
      'GET /sops/stats': { total_pending: 0, total_approved: 0, total_uses: 0, overall_success_rate: 0 },
      'GET /daily-plans': { plans: [] },
      'GET /team-projects': [],
    });
    backend.on('GET /tasks', { items: TASKS });
  });
  afterEach(() => backend.uninstall());

  const rows = () => screen.queryAllByTestId('task-row');
  const tab = (name: string) => screen.getByRole('tab', { name });
  async function mount() {
    render(<TaskCenterPage />);
    expect(screen.getByTestId('tasks-loading')).toBeInTheDocument();
    expect(screen.queryByText('任务中心')).toBeNull();
    await flush();
  }

  it('loads the four requests and shows tiles, tabs and rows', async () => {
    await mount();
    for (const r of ['GET /tasks', 'GET /tasks/stats/summary', 'GET /employees', 'GET /users/me']) {
      expect(backend.requests(r)).toHaveLength(1);
    }
    expect(backend.requests('GET /tasks')[0].query.has('status')).toBe(false);
    expect(screen.getByText('任务中心')).toBeInTheDocument();
    expect(screen.getByTestId('task-stats')).toHaveTextContent('12总计2进行中7已完成1待处理2失败');
    expect(screen.getAllByRole('tab').map((t) => t.textContent)).toEqual(['指令模式', '计划模式', '协作模式', '发现模式', '成长模式']);
    expect(tab('指令模式')).toHaveAttribute('aria-selected', 'true');
    expect(screen.getByTestId('command-panel')).toBeInTheDocument();
    expect(screen.getByTestId('employee-picker')).toHaveTextContent('小运');
    expect(rows()).toHaveLength(3);
    expect(within(rows()[2]).getByText('cancelled（未知状态）')).toBeInTheDocument();
    expect(rows()[0]).toHaveTextContent('找出违禁词');
    expect(rows()[0]).toHaveTextContent(new Date('2025-03-07T10:00:00Z').toLocaleDateString('zh-CN'));
  });

  it('a filter reloads with its status while the page stays; search sends nothing; 清空筛选条件 resets both', async () => {
    await mount();
    const tasksAnswer = deferred();
    backend.on('GET /tasks', () => tasksAnswer.promise);
    await userEvent.click(screen.getByRole('button', { name: '失败' }));
    expect(screen.queryByTestId('tasks-loading')).toBeNull();
    expect(screen.getByTestId('tasks-reloading')).toBeInTheDocument();
    expect(screen.getByTestId('command-panel')).toBeInTheDocument();
    tasksAnswer.resolve({ items: [] });
    await flush();
    expect(backend.requests('GET /tasks')[1].query.get('status')).toBe('failed');
    expect(screen.getByText('没有匹配的任务')).toBeInTheDocument();
    backend.on('GET /tasks', { items: TASKS });
    await userEvent.click(screen.getByRole('button', { name: '清空筛选条件' }));
    await flush();
    expect(backend.requests('GET /tasks')[2].query.has('status')).toBe(false);
    expect(screen.getByRole('button', { name: '全部' })).toHaveAttribute('aria-pressed', 'true');

    const before = backend.host.calls.length;
    await userEvent.type(screen.getByPlaceholderText('搜索任务...'), 'TITLES');
    expect(rows()).toHaveLength(1);
    await userEvent.type(screen.getByPlaceholderText('搜索任务...'), 'zzz');
    expect(screen.getByText('没有匹配的任务')).toBeInTheDocument();
    expect(backend.host.calls.length).toBe(before);
    await userEvent.click(screen.getByRole('button', { name: '清空筛选条件' }));
    await flush();
    expect(screen.getByPlaceholderText('搜索任务...')).toHaveValue('');
    expect(rows()).toHaveLength(3);
  });

  it('with no tasks and no filter invites the first task; its button opens the form', async () => {
    backend.on('GET /tasks', { items: [] });
    await mount();
    expect(screen.getByText('今天还没有任务')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: '创建任务' }));
    expect(screen.getByText('创建新任务')).toBeInTheDocument();
    expect(screen.getByLabelText('任务标题')).toHaveAttribute('placeholder', '例如："帮我检查店铺里所有商品的标题，找出包含违禁词的"');
  });

  it('a failed list load shows the message and keeps the earlier tasks; stats and team shown before stay', async () => {
    await mount();
    backend.on('GET /tasks', reply(500, { detail: '服务繁忙' }));
    backend.on('GET /tasks/stats/summary', reply(500, { detail: 'x' }));
    backend.on('GET /employees', reply(500, { detail: 'x' }));
    await userEvent.click(screen.getByRole('button', { name: '进行中' }));
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('服务繁忙');
    expect(rows()).toHaveLength(3);
    expect(screen.getByTestId('task-stats')).toHaveTextContent('12总计');
    expect(screen.getByTestId('employee-picker')).toHaveTextContent('小运');
  });

  it('a first load whose statistics and team fail shows neither', async () => {
    backend.on('GET /tasks/stats/summary', reply(500, { detail: 'x' }));
    backend.on('GET /employees', reply(500, { detail: 'x' }));
    await mount();
    expect(rows()).toHaveLength(3);
    expect(screen.queryByTestId('task-stats')).toBeNull();
    expect(screen.getByTestId('employee-picker')).toHaveTextContent('选择员工');
  });

  it('creates a task with the title as typed, then reloads with the form closed and a toast', async () => {
    backend.on('POST /tasks', { id: 'n' });
    await mount();
    const opener = screen.getByRole('button', { name: '新建任务' });
    await userEvent.click(opener);
    // The form opens in view: a dialog, its title box focused.
    const dialog = screen.getByRole('dialog', { name: '创建新任务' });
    expect(screen.getByLabelText('任务标题')).toHaveFocus();
    const send = within(dialog).getByRole('button', { name: '下达任务' });
    await userEvent.type(screen.getByLabelText('任务标题'), '   ');
    expect(send).toBeDisabled();
    await userEvent.type(screen.getByLabelText('任务标题'), '写文案');
    expect(send).toBeEnabled();
    await userEvent.click(send);
    await flush();
    expect(backend.requests('POST /tasks')[0].json).toEqual({ title: '   写文案', description: '' });
    expect(backend.requests('GET /tasks')).toHaveLength(2);
    expect(screen.queryByText('创建新任务')).toBeNull();
    expect(opener).toHaveFocus();
    expect(screen.getByRole('status')).toHaveTextContent('任务已创建');
    await userEvent.click(screen.getByRole('button', { name: '新建任务' }));
    expect(screen.getByLabelText('任务标题')).toHaveValue('');
    // Escape cancels, and the focus goes back to the button.
    await userEvent.type(screen.getByLabelText('任务标题'), '半句');
    await userEvent.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(opener).toHaveFocus();
  });

  it.each([
    ['请先录用 AI 员工', '请先录用一名 AI 员工，再来下达任务'],
    ['标题重复', '创建失败: 标题重复'],
  ])('a refusal %j reads %j and keeps the form', async (detail, text) => {
    backend.on('POST /tasks', reply(400, { detail }));
    await mount();
    await userEvent.click(screen.getByRole('button', { name: '新建任务' }));
    await userEvent.type(screen.getByLabelText('任务标题'), '写文案');
    await userEvent.type(screen.getByLabelText('任务描述'), '细节');
    await userEvent.click(screen.getByRole('button', { name: '下达任务' }));
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent(text);
    expect(screen.getByLabelText('任务标题')).toHaveValue('写文案');
    expect(screen.getByLabelText('任务描述')).toHaveValue('细节');
    expect(backend.requests('GET /tasks')).toHaveLength(1);
  });

  it('a visited mode stays mounted, hidden, with what was typed in it', async () => {
    await mount();
    await userEvent.type(screen.getByRole('textbox', { name: '指令' }), '草稿');
    await userEvent.click(tab('计划模式'));
    await flush();
    expect(screen.getByTestId('mode-command')).not.toBeVisible();
    expect(screen.getByTestId('daily-plan-panel')).toBeVisible();
    await userEvent.click(tab('协作模式'));
    await flush();
    expect(screen.getByText('还没有团队项目')).toBeVisible();
    expect(screen.getByTestId('mode-plan')).not.toBeVisible();
    const plans = backend.requests('GET /daily-plans').length;
    await userEvent.click(tab('指令模式'));
    expect(screen.getByRole('textbox', { name: '指令' })).toHaveValue('草稿');
    expect(screen.getByTestId('mode-team')).not.toBeVisible();
    // Coming back to a kept panel does not load it again.
    await userEvent.click(tab('计划模式'));
    await flush();
    expect(backend.requests('GET /daily-plans')).toHaveLength(plans);
  });

  it.each([
    [true, 1],
    [false, 0],
  ])('with employees %s: discovery and growth show the per-employee panels %i times', async (withStaff, n) => {
    if (!withStaff) employees = [];
    await mount();
    await userEvent.click(tab('发现模式'));
    await flush();
    expect(screen.getByText('待你处理')).toBeInTheDocument();
    expect(screen.queryAllByTestId('recommendations-panel')).toHaveLength(n);
    expect(backend.requests('GET /recommendations/employees/e1')).toHaveLength(n);
    await userEvent.click(tab('成长模式'));
    await flush();
    expect(screen.getByTestId('sop-review-panel')).toBeInTheDocument();
    expect(screen.queryAllByTestId('growth-card')).toHaveLength(n);
    // The growth card says whose figures it holds, apart from the whole team's above it.
    if (n > 0) expect(screen.getByTestId('growth-card-scope')).toHaveTextContent('只统计这名员工');
  });
});
