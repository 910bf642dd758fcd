import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Employee, Task } from '../foundation/types';
import { deferred, fakeBackend, flush, reply, type FakeBackend } from '../foundation/testing/fakeBackend';
import { TaskCenterPage, createFailureText, searchTasks } from './TaskCenterPage';
import { pickEmployee, pickedEmployee } from '../foundation/testing/employeePicker';
import { useReachability } from '../foundation/reachability';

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
    await waitFor(() => expect(rows()).toHaveLength(1));
    await userEvent.type(screen.getByPlaceholderText('搜索任务...'), 'zzz');
    expect(await screen.findByText('没有匹配的任务')).toBeInTheDocument();
    expect(backend.host.calls.length).toBe(before);
    await userEvent.click(screen.getByRole('button', { name: '清空筛选条件' }));
    await flush();
    expect(screen.getByPlaceholderText('搜索任务...')).toHaveValue('');
    await waitFor(() => expect(rows()).toHaveLength(3));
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
    // The tasks kept belong to the filter before: nothing claims they are all of 进行中.
    expect(screen.queryByTestId('task-pager')).toBeNull();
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

  it("discovery shows the first employee's recommendations, and the picker chooses another's", async () => {
    backend.on('GET /recommendations/employees/e2', []);
    await mount();
    await userEvent.click(tab('发现模式'));
    await flush();
    expect(pickedEmployee('recommendations-employee')).toBe('小运');
    pickEmployee('小客', 'recommendations-employee');
    await flush();
    expect(backend.requests('GET /recommendations/employees/e2')).toHaveLength(1);
    expect(pickedEmployee('recommendations-employee')).toBe('小客');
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

describe('TaskCenterPage paging', () => {
  let backend: FakeBackend;
  const employees = [emp('e1', '小运'), emp('e2', '小客')];
  const made = (n: number): Task[] =>
    Array.from({ length: n }, (_, i) => ({
      id: `t${i}`,
      title: `任务${i}`,
      status: i % 3 === 0 ? 'failed' : 'completed',
      created_at: '2025-03-07T10:00:00Z',
      employee_id: i % 2 === 0 ? 'e1' : 'e2',
      result: i % 3 === 0 ? `失败原因${i}` : `结果${i}`,
    }));
  /** GET /tasks as a backend pages it, honouring status and employee_id; `total` when asked. */
  const paged = (all: Task[], withTotal = true) => (req: { query: URLSearchParams }) => {
    const page = Number(req.query.get('page') ?? 1);
    const size = Number(req.query.get('page_size') ?? 50);
    const status = req.query.get('status');
    const who = req.query.get('employee_id');
    const list = all.filter((t) => (!status || t.status === status) && (!who || t.employee_id === who));
    const items = list.slice((page - 1) * size, page * size);
    return withTotal ? { items, total: list.length } : items;
  };
  beforeEach(() => {
    backend = fakeBackend({
      'GET /tasks/stats/summary': STATS,
      'GET /employees': { items: employees },
      'GET /users/me': { created_at: '2024-01-01T00:00:00Z' },
    });
  });
  afterEach(() => backend.uninstall());

  const rows = () => screen.queryAllByTestId('task-row');
  const pager = () => screen.getByTestId('task-pager');
  const more = () => within(pager()).queryByRole('button', { name: '加载更多' });
  const pages = () => backend.requests('GET /tasks').map((r) => [r.query.get('page'), r.query.get('page_size')]);
  async function mount() {
    render(<TaskCenterPage />);
    await flush();
  }

  it.each([
    ['with the total in the answer', 120, true, ['已加载 50 / 共 120 条任务', '已加载 100 / 共 120 条任务', '共 120 条任务，已全部加载'], 3],
    // Without a total the last page is the first one shorter than the page size: a full last
    // page costs one more (empty) request. The statistics' total (12) is below what is loaded,
    // so it is not offered as the count.
    ['without a total, ending on a full page', 100, false, ['已加载 50 条任务', '已加载 100 条任务', '共 100 条任务，已全部加载'], 3],
  ])('pages %s until the last page ends the button', async (_, n, withTotal, counts, requests) => {
    backend.on('GET /tasks', paged(made(n), withTotal));
    await mount();
    expect(rows()).toHaveLength(50);
    expect(pager()).toHaveTextContent(counts[0]);
    await userEvent.click(more()!);
    await flush();
    expect(rows()).toHaveLength(Math.min(n, 100));
    expect(pager()).toHaveTextContent(counts[1]);
    await userEvent.click(more()!);
    await flush();
    expect(rows()).toHaveLength(n);
    expect(pager()).toHaveTextContent(counts[2]);
    expect(more()).toBeNull();
    expect(pages()).toEqual(Array.from({ length: requests }, (_, i) => [String(i + 1), '50']));
    expect(rows()[n - 1]).toHaveTextContent(`任务${n - 1}`);
  });

  it('a page that fails says so with 重试 and keeps what is loaded; 重试 asks for that page again', async () => {
    const all = made(120);
    backend.on('GET /tasks', paged(all));
    await mount();
    backend.on('GET /tasks', reply(500, { detail: '服务繁忙' }));
    await userEvent.click(more()!);
    await flush();
    expect(rows()).toHaveLength(50);
    expect(within(pager()).getByRole('alert')).toHaveTextContent('加载失败：服务繁忙');
    expect(screen.queryByText('没有匹配的任务')).toBeNull();
    backend.on('GET /tasks', paged(all));
    await userEvent.click(within(pager()).getByRole('button', { name: '重试' }));
    await flush();
    expect(rows()).toHaveLength(100);
    expect(within(pager()).queryByRole('alert')).toBeNull();
    expect(pages().slice(1)).toEqual([['2', '50'], ['2', '50']]);
  });

  it('a filter change while a page is on its way drops the late page; filters are asked of the backend', async () => {
    const all = made(120);
    backend.on('GET /tasks', paged(all));
    await mount();
    const late = deferred();
    backend.on('GET /tasks', () => late.promise);
    await userEvent.click(more()!);
    expect(within(pager()).getByRole('button', { name: /加载中/ })).toBeDisabled();
    backend.on('GET /tasks', paged(all));
    await userEvent.click(screen.getByRole('button', { name: '失败' }));
    await flush();
    late.resolve(paged(all)({ query: new URLSearchParams('page=2&page_size=50') }));
    await flush();
    expect(rows()).toHaveLength(40);
    expect(rows().every((r) => within(r).queryByText('失败') !== null)).toBe(true);
    expect(pager()).toHaveTextContent('共 40 条任务，已全部加载');

    // The employee filter goes to the backend with the status; the table names, never ids.
    fireEvent.click(screen.getByTestId('task-employee-filter'));
    fireEvent.click(screen.getByRole('option', { name: /^小客/ }));
    await flush();
    const last = backend.requests('GET /tasks').at(-1)!.query;
    expect([last.get('status'), last.get('employee_id'), last.get('page')]).toEqual(['failed', 'e2', '1']);
    expect(rows()).toHaveLength(20);
    expect(rows()[0]).toHaveTextContent('小客');
    expect(rows()[0]).not.toHaveTextContent('e2');
    expect(within(rows()[0]).getByTestId('task-outcome')).toHaveTextContent('失败原因3');
    await userEvent.click(screen.getByRole('button', { name: '全部' }));
    await flush();
    expect(backend.requests('GET /tasks').at(-1)!.query.get('employee_id')).toBe('e2');
    expect(within(rows()[0]).getByTestId('task-outcome')).toHaveTextContent('结果1');
  });

  it.each([
    ['a resume', async () => act(() => useReachability.setState((st) => ({ resumes: st.resumes + 1 })))],
    ['a new task', async () => {
      await userEvent.click(screen.getByRole('button', { name: '新建任务' }));
      await userEvent.type(screen.getByLabelText('任务标题'), '新任务');
      await userEvent.click(screen.getByRole('button', { name: '下达任务' }));
    }],
  ])('after %s the pages paged through stay in view, asked again', async (_, cause) => {
    const all = made(120);
    backend.on('GET /tasks', paged(all));
    backend.on('POST /tasks', () => {
      all.unshift({ id: 'new', title: '新任务', status: 'pending', created_at: '2025-03-08T10:00:00Z' });
      return {};
    });
    await mount();
    await userEvent.click(more()!);
    await flush();
    expect(rows()).toHaveLength(100);
    await cause();
    await flush();
    expect(pages().slice(2)).toEqual([['1', '50'], ['2', '50']]);
    expect(rows().length).toBeGreaterThanOrEqual(100);
    expect(rows().at(-1)).toHaveTextContent(all[rows().length - 1].title);
    expect(more()).not.toBeNull();
  });

  it('the search covers the loaded tasks and says so; it never claims no match for tasks not loaded yet', async () => {
    backend.on('GET /tasks', paged(made(120)));
    await mount();
    const box = screen.getByPlaceholderText('搜索任务...');
    await userEvent.type(box, '任务11');
    // 任务11 is loaded; 任务110..119 are on the third page.
    await waitFor(() => expect(rows()).toHaveLength(1));
    expect(screen.getByTestId('partial-search')).toHaveTextContent('只在已加载的 50 条任务中搜索，找到 1 条，还有 70 条未加载');
    await userEvent.clear(box);
    await userEvent.type(box, '任务115');
    await waitFor(() => expect(rows()).toHaveLength(0));
    expect(screen.queryByText('没有匹配的任务')).toBeNull();
    expect(screen.getByTestId('partial-search')).toHaveTextContent('已加载的 50 条任务中没有匹配的，还有 70 条未加载');
    await userEvent.click(screen.getByRole('button', { name: '加载全部任务再搜索' }));
    await flush();
    expect(rows()).toHaveLength(1);
    expect(rows()[0]).toHaveTextContent('任务115');
    expect(screen.queryByTestId('partial-search')).toBeNull();
    await userEvent.type(box, 'x');
    // Everything is loaded now: only now is "no match" the truth.
    expect(await screen.findByText('没有匹配的任务')).toBeInTheDocument();
  });

  it('a key typed shows in the search box at once; the rows follow after it is painted', async () => {
    backend.on('GET /tasks', paged(made(120)));
    await mount();
    const box = screen.getByPlaceholderText('搜索任务...');
    fireEvent.change(box, { target: { value: '任务11' } });
    expect(box).toHaveValue('任务11');
    expect(rows()).toHaveLength(50);
    await waitFor(() => expect(rows()).toHaveLength(1));
    expect(rows()[0]).toHaveTextContent('任务11');
    // Keys faster than frames are taken together: only the last text filters.
    fireEvent.change(box, { target: { value: '任务1' } });
    fireEvent.change(box, { target: { value: '任务42' } });
    await waitFor(() => expect(rows()[0]).toHaveTextContent('任务42'));
    expect(rows()).toHaveLength(1);
  });

  it('a search keeps the list as tall as it was until it is cleared: the page does not jump under the keys', async () => {
    backend.on('GET /tasks', paged(made(120)));
    // jsdom lays nothing out: the section is 2,400 px tall here whatever it holds.
    const height = vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockReturnValue(2400);
    try {
      await mount();
      const section = screen.getByTestId('task-section');
      const box = screen.getByPlaceholderText('搜索任务...');
      expect(section.style.minHeight).toBe('');
      await userEvent.type(box, '任务11');
      await waitFor(() => expect(rows()).toHaveLength(1));
      expect(section.style.minHeight).toBe('2400px');
      await userEvent.click(screen.getByRole('button', { name: '清除搜索' }));
      await waitFor(() => expect(rows()).toHaveLength(50));
      expect(box).toHaveValue('');
      expect(section.style.minHeight).toBe('');
    } finally {
      height.mockRestore();
    }
  });
});
