import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Employee } from '../foundation/types';

type Call = { method: string; path: string; arg?: unknown };
let calls: Call[];
let handler: (c: Call) => unknown;
// Like the real client, a request given a signal fails as cancelled once the signal fires.
const record = (method: string) => (path: string, arg?: unknown, options?: { signal?: AbortSignal }) => {
  const c = { method, path, arg };
  calls.push(c);
  let answer: Promise<unknown>;
  try {
    answer = Promise.resolve(handler(c));
  } catch (e) {
    answer = Promise.reject(e);
  }
  const signal = options?.signal;
  if (!signal) return answer;
  return new Promise((resolve, reject) => {
    signal.addEventListener('abort', () => reject(new Error('请求已取消')), { once: true });
    answer.then(resolve, reject);
  });
};
vi.mock('../foundation/api', async (importOriginal) => {
  const real = await importOriginal<typeof import('../foundation/api')>();
  return {
    ...real,
    api: {
      get: (p: string, a?: unknown) => record('GET')(p, a),
      post: (p: string, a?: unknown, o?: { signal?: AbortSignal }) => record('POST')(p, a, o),
      delete: (p: string) => record('DELETE')(p),
      put: (p: string, a?: unknown) => record('PUT')(p, a),
    },
  };
});

import { ApiError } from '../foundation/api';
import { TeamPage } from './TeamPage';
import { employeeDetailRequest, pageNavigation } from '../foundation/navigation';
import { statusActions } from './statusActions';
import { taskEntries } from './EmployeeDetailDialog';

vi.setConfig({ testTimeout: 20000 });

const flush = () =>
  act(async () => {
    for (let i = 0; i < 12; i++) await Promise.resolve();
  });

const emp = (id: string, name: string, status: string, extra: Partial<Employee> = {}): Employee => ({
  id, name, status, role: '运营', created_at: '2025-03-07T10:00:00Z', ...extra,
});

let team: Employee[];
let routes: Record<string, (c: Call) => unknown>;

beforeEach(() => {
  calls = [];
  team = [];
  routes = {};
  handler = (c) => {
    const own = routes[`${c.method} ${c.path}`];
    if (own) return own(c);
    if (c.method === 'GET' && c.path === '/employees') return { items: team };
    const m = c.path.match(/^\/employees\/([^/]+)$/);
    if (c.method === 'GET' && m) {
      const e = team.find((x) => x.id === m[1]);
      if (!e) throw new ApiError('Not Found', 404, null);
      return { ...e, template_name: '运营模板' };
    }
    if (c.method === 'POST' && /\/action$/.test(c.path)) return { ok: true };
    if (c.method === 'DELETE') return null;
    if (c.method === 'GET' && c.path === '/tasks') return [];
    if (c.method === 'GET' && c.path.startsWith('/memory/')) return { items: [], total: 0 };
    if (c.method === 'GET' && c.path.startsWith('/sops/growth/')) return null;
    throw new Error(`unexpected ${c.method} ${c.path}`);
  };
});

const count = (method: string, path: string | RegExp) =>
  calls.filter((c) => c.method === method && (typeof path === 'string' ? c.path === path : path.test(c.path))).length;

async function mount() {
  render(<TeamPage />);
  await flush();
}

const card = (name: string) =>
  screen.getAllByTestId('employee-card').find((c) => within(c).queryByText(name)) as HTMLElement;
const cardButtons = (name: string) => within(card(name)).getAllByRole('button').map((b) => b.getAttribute('aria-label'));

describe('status actions rule', () => {
  it.each([
    ['active', ['deactivate', 'restart']],
    ['running', ['deactivate', 'restart']],
    ['idle', ['activate', 'restart']],
    ['sleeping', ['activate', 'restart']],
    ['inactive', ['activate', 'restart']],
    ['error', ['restart']],
    ['pending', ['restart']],
    ['retired', ['restart']],
    [undefined, ['restart']],
  ])('%s offers %j', (status, actions) => expect(statusActions(status)).toEqual(actions));

  it('reads task history as a bare array or as items', () => {
    expect(taskEntries([{ id: 1 }])).toHaveLength(1);
    expect(taskEntries({ items: [{ id: 1 }, { id: 2 }] })).toHaveLength(2);
    expect(taskEntries({ detail: 'x' })).toEqual([]);
  });
});

describe('TeamPage list', () => {
  it('shows the header counts and the buttons each status offers', async () => {
    team = [emp('a', '小王', 'running'), emp('b', '小李', 'error'), emp('c', '小张', 'sleeping', { role: '' }), emp('d', '', 'pending')];
    await mount();
    expect(screen.getByTestId('team-summary')).toHaveTextContent('4 名 AI 员工1 名运行中1 名异常');
    expect(screen.getByText('1 名运行中')).toHaveClass('text-green-600');
    expect(screen.getByText('1 名异常')).toHaveClass('text-red-600');
    expect(cardButtons('小王')).toEqual(['休眠', '重启', '查看', '解雇']);
    expect(cardButtons('小李')).toEqual(['重启', '查看', '解雇']);
    expect(cardButtons('小张')).toEqual(['激活', '重启', '查看', '解雇']);
    expect(card('小张')).toHaveTextContent('AI 员工');
    const cards = screen.getAllByTestId('employee-card');
    expect(within(cards[3]).getByText('AI')).toBeInTheDocument();
    expect(within(cards[3]).getByText('待处理')).toBeInTheDocument();
  });

  it('without running employees the green part is absent', async () => {
    team = [emp('a', '小王', 'idle')];
    await mount();
    expect(screen.getByTestId('team-summary')).toHaveTextContent(/^1 名 AI 员工$/);
  });

  it('an empty team offers the employee market, where one is hired, as a full page load', async () => {
    const reload = vi.spyOn(pageNavigation, 'reloadAt').mockImplementation(() => {});
    await mount();
    expect(screen.getByText('还没有 AI 员工')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: /去人才市场/ }));
    expect(reload).toHaveBeenCalledWith('/employees');
    reload.mockRestore();
  });

  it('a failed first load says so with 重试, never "no employees"; 重试 loads; a failed refresh keeps the list', async () => {
    routes['GET /employees'] = () => {
      throw new ApiError('后端不可用', 503, null);
    };
    await mount();
    expect(screen.getByRole('alert')).toHaveTextContent('后端不可用');
    expect(screen.queryByText('还没有 AI 员工')).toBeNull();

    team = [emp('a', '小王', 'idle')];
    delete routes['GET /employees'];
    fireEvent.click(within(screen.getByRole('alert')).getByRole('button', { name: '重试' }));
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(card('小王')).toBeInTheDocument();

    routes['GET /employees'] = () => {
      throw 'socket closed';
    };
    fireEvent.click(screen.getByRole('button', { name: /刷新/ }));
    await flush();
    // The list stays, marked as old by the one stale line.
    expect(screen.getByTestId('stale-line')).toHaveTextContent(/^更新失败（\d\d:\d\d 的数据）· 重试$/);
    expect(card('小王')).toBeInTheDocument();
  });
});

describe('TeamPage status actions', () => {
  it('"激活" runs at once, tells the name and reloads the list', async () => {
    team = [emp('a', '小王', 'sleeping')];
    await mount();
    fireEvent.click(within(card('小王')).getByRole('button', { name: '激活' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    await flush();
    expect(calls.filter((c) => c.method === 'POST')).toEqual([
      { method: 'POST', path: '/employees/a/action', arg: { action: 'activate' } },
    ]);
    expect(screen.getByRole('status')).toHaveTextContent('小王 已激活');
    expect(count('GET', '/employees')).toBe(2);
  });

  it('"休眠" asks first: cancel and backdrop send nothing, confirm sends and reloads', async () => {
    team = [emp('a', '小王', 'running')];
    await mount();
    fireEvent.click(within(card('小王')).getByRole('button', { name: '休眠' }));
    const dialog = screen.getByRole('dialog', { name: '确认休眠？' });
    expect(dialog).toHaveTextContent('小王 将进入休眠状态，停止所有任务。');
    fireEvent.click(screen.getByTestId('status-confirm-backdrop'));
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    fireEvent.click(within(dialog).getByRole('button', { name: '取消' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(count('POST', /action$/)).toBe(0);

    fireEvent.click(within(card('小王')).getByRole('button', { name: '休眠' }));
    let finish!: () => void;
    routes['POST /employees/a/action'] = () => new Promise<void>((res) => (finish = res));
    fireEvent.click(screen.getByRole('button', { name: '确认休眠' }));
    expect(screen.getByRole('button', { name: /确认休眠/ })).toBeDisabled();
    finish();
    await flush();
    expect(calls.find((c) => c.method === 'POST')?.arg).toEqual({ action: 'deactivate' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('status')).toHaveTextContent('小王 已休眠');
    expect(count('GET', '/employees')).toBe(2);
  });

  it('"重启" names an unnamed employee "该员工" and a failure tells the message without reloading', async () => {
    team = [emp('a', '', 'error')];
    await mount();
    fireEvent.click(screen.getByRole('button', { name: '重启' }));
    expect(screen.getByRole('dialog', { name: '确认重启？' })).toHaveTextContent('该员工 将被重启，当前任务可能被中断。');
    routes['POST /employees/a/action'] = () => {
      throw new ApiError('员工忙', 409, { detail: '员工忙' });
    };
    fireEvent.click(screen.getByRole('button', { name: '确认重启' }));
    await flush();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('alert')).toHaveTextContent('员工忙');
    expect(count('GET', '/employees')).toBe(1);
  });

  it('a failure without a message reads "操作失败"; an unnamed success says "员工"', async () => {
    team = [emp('a', '', 'idle')];
    await mount();
    routes['POST /employees/a/action'] = () => {
      throw 'x';
    };
    fireEvent.click(screen.getByRole('button', { name: '激活' }));
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('操作失败');
    delete routes['POST /employees/a/action'];
    fireEvent.click(screen.getByRole('button', { name: '激活' }));
    await flush();
    expect(screen.getByRole('status')).toHaveTextContent('员工 已激活');
  });
});

describe('TeamPage detail', () => {
  const openDetail = async (name: string) => {
    fireEvent.click(within(card(name)).getByRole('button', { name: '查看' }));
    await flush();
    return screen.getByRole('dialog');
  };
  const tab = (label: string) => fireEvent.click(screen.getByRole('tab', { name: label }));

  it('opens with the fetched record and its info tiles; closes by cross, backdrop and "关闭"', async () => {
    team = [emp('a', '小王', 'running', { role: '' })];
    await mount();
    const dialog = await openDetail('小王');
    expect(count('GET', '/employees/a')).toBe(1);
    expect(screen.getAllByRole('tab').map((t) => t.textContent)).toEqual(['基本信息', '任务历史', '工作报告', '记忆', '成长面板']);
    expect(screen.getByRole('tab', { name: '基本信息' })).toHaveAttribute('aria-selected', 'true');
    const panel = within(dialog).getByRole('tabpanel');
    expect(panel).toHaveTextContent('状态运行中');
    expect(panel).toHaveTextContent('角色-');
    expect(panel).toHaveTextContent('模板运营模板');
    expect(panel).toHaveTextContent('创建时间2025/3/7');

    fireEvent.click(screen.getByRole('button', { name: '关闭详情' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    await openDetail('小王');
    fireEvent.click(screen.getByTestId('detail-backdrop'));
    expect(screen.queryByRole('dialog')).toBeNull();
    await openDetail('小王');
    fireEvent.click(screen.getByRole('button', { name: '关闭' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('a failed detail request opens the dialog with the list copy', async () => {
    team = [emp('a', '小王', 'idle')];
    routes['GET /employees/a'] = () => {
      throw new ApiError('boom', 500, null);
    };
    await mount();
    const dialog = await openDetail('小王');
    expect(within(dialog).getByRole('tabpanel')).toHaveTextContent('状态空闲');
    expect(within(dialog).getByRole('tabpanel')).not.toHaveTextContent('模板');
  });

  it('task history loads on the first visit and is kept; an empty one is asked for again', async () => {
    team = [emp('a', '小王', 'running'), emp('b', '小李', 'idle')];
    const history: Record<string, unknown> = {
      a: { items: [{ id: 't1', title: '上架新品', status: 'completed' }, { id: 't2', name: '改价', status: 'failed' }, { id: 't3', title: '盘点', status: 'running' }, { id: 't4', title: '对账', status: 'archived_x' }] },
      b: [],
    };
    routes['GET /tasks'] = (c) => history[(c.arg as { employee_id: string }).employee_id];
    await mount();
    await openDetail('小王');
    tab('任务历史');
    await flush();
    expect(calls.filter((c) => c.path === '/tasks').map((c) => c.arg)).toEqual([{ employee_id: 'a', page: '1', page_size: '20' }]);
    const rows = screen.getAllByTestId('task-row');
    // Statuses read as words; one no table knows reads as itself, marked unknown.
    expect(rows.map((r) => r.textContent)).toEqual(['上架新品已完成', '改价失败', '盘点进行中', '对账archived_x（未知状态）']);
    expect(screen.getAllByTestId('task-chip').map((c) => c.className.match(/bg-(\w+)-/)![1])).toEqual(['green', 'red', 'gray', 'gray']);
    tab('基本信息');
    tab('任务历史');
    await flush();
    expect(count('GET', '/tasks')).toBe(1);

    // Another employee's detail starts without A's history.
    fireEvent.click(screen.getByRole('button', { name: '关闭' }));
    await openDetail('小李');
    tab('任务历史');
    await flush();
    expect(calls.filter((c) => c.path === '/tasks').at(-1)!.arg).toEqual({ employee_id: 'b', page: '1', page_size: '20' });
    expect(screen.getByText('暂无任务记录')).toBeInTheDocument();
    tab('基本信息');
    tab('任务历史');
    await flush();
    expect(count('GET', '/tasks')).toBe(3);
  });

  it.each([
    // Without a total, the first page shorter than 20 is the last.
    ['without a total', false, ['已加载 20 条任务', '已加载 40 条任务']],
    ['with a total', true, ['已加载 20 / 共 45 条任务', '已加载 40 / 共 45 条任务']],
  ])('the history pages %s until the last page; a failed page keeps what is loaded', async (_, withTotal, counts) => {
    team = [emp('a', '小王', 'running')];
    const all = Array.from({ length: 45 }, (_, i) => ({ id: `t${i}`, title: `历史${i}`, status: 'completed' }));
    let failNext = false;
    routes['GET /tasks'] = (c) => {
      const q = c.arg as { page: string; page_size: string };
      if (failNext) {
        failNext = false;
        throw new ApiError('服务繁忙', 503, null);
      }
      const size = Number(q.page_size);
      const items = all.slice((Number(q.page) - 1) * size, Number(q.page) * size);
      return withTotal ? { items, total: all.length } : items;
    };
    await mount();
    await openDetail('小王');
    tab('任务历史');
    await flush();
    const pager = () => screen.getByTestId('history-pager');
    expect(screen.getAllByTestId('task-row')).toHaveLength(20);
    expect(pager()).toHaveTextContent(counts[0]);
    failNext = true;
    fireEvent.click(within(pager()).getByRole('button', { name: '加载更多' }));
    await flush();
    expect(within(pager()).getByRole('alert')).toHaveTextContent('加载失败：服务繁忙');
    expect(screen.getAllByTestId('task-row')).toHaveLength(20);
    fireEvent.click(within(pager()).getByRole('button', { name: '重试' }));
    await flush();
    expect(pager()).toHaveTextContent(counts[1]);
    fireEvent.click(within(pager()).getByRole('button', { name: '加载更多' }));
    await flush();
    expect(screen.getAllByTestId('task-row')).toHaveLength(45);
    expect(pager()).toHaveTextContent('共 45 条任务，已全部加载');
    expect(within(pager()).queryByRole('button')).toBeNull();
    expect(calls.filter((c) => c.path === '/tasks').map((c) => (c.arg as { page: string }).page)).toEqual(['1', '2', '2', '3']);
  });

  it('a failed history says so with 重试, never "no tasks"; 重试 asks again', async () => {
    team = [emp('a', '小王', 'running')];
    routes['GET /tasks'] = () => {
      throw new ApiError('boom', 500, null);
    };
    await mount();
    await openDetail('小王');
    tab('任务历史');
    await flush();
    expect(within(screen.getByRole('dialog')).getByRole('alert')).toHaveTextContent('boom');
    expect(screen.queryByText('暂无任务记录')).toBeNull();
    delete routes['GET /tasks'];
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: '重试' }));
    await flush();
    expect(count('GET', '/tasks')).toBe(2);
    expect(screen.getByText('暂无任务记录')).toBeInTheDocument();
  });

  it('on a resume the team and an opened history are asked again, and the dialog stays open', async () => {
    team = [emp('a', '小王', 'running')];
    routes['GET /tasks'] = () => [{ id: 't1', title: '整理订单', status: 'completed' }];
    await mount();
    await openDetail('小王');
    tab('任务历史');
    await flush();
    expect(screen.getByText('整理订单')).toBeInTheDocument();
    act(() => void window.dispatchEvent(new Event('online')));
    await flush();
    expect(count('GET', '/employees')).toBe(2);
    expect(count('GET', '/tasks')).toBe(2);
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    expect(screen.getByText('整理订单')).toBeInTheDocument();
    expect(screen.queryByTestId('team-loading')).toBeNull();
  });

  it('a half-typed memory survives a look at another tab', async () => {
    team = [emp('a', '小王', 'running')];
    await mount();
    await openDetail('小王');
    tab('记忆');
    await flush();
    fireEvent.click(screen.getByRole('button', { name: '添加记忆' }));
    fireEvent.change(screen.getByPlaceholderText(/详细内容/), { target: { value: '客户多是宝妈' } });
    tab('成长面板');
    await flush();
    tab('记忆');
    await flush();
    expect(screen.getByPlaceholderText(/详细内容/)).toHaveValue('客户多是宝妈');
    expect(count('GET', '/memory/a')).toBe(1);
  });

  it('the report is generated once per opening; after a failure every visit asks again', async () => {
    team = [emp('a', '小王', 'running')];
    let fail = true;
    routes['POST /reports/generate'] = () => {
      if (fail) throw new ApiError('模型不可用', 503, null);
      return {
        title: '小王 的工作日报（2027-01-02）', created_at: '2027-01-02T20:30:00Z', period: 'daily', summary: '今天共处理 2 项任务',
        metrics: { total: 2, completed: 1, completion_rate: 50, running: 1 }, highlights: ['完成「上架新品」'], todos: ['跟进「盘点」'],
      };
    };
    await mount();
    await openDetail('小王');
    tab('工作报告');
    await flush();
    expect(screen.queryByText('暂无报告')).toBeNull();
    expect(screen.getByRole('alert')).toHaveTextContent('模型不可用');
    expect(screen.getByRole('button', { name: '重试' })).toBeInTheDocument();
    tab('基本信息');
    fail = false;
    tab('工作报告');
    await flush();
    expect(calls.filter((c) => c.path === '/reports/generate').map((c) => c.arg)).toEqual([
      { employee_id: 'a', period: 'daily' },
      { employee_id: 'a', period: 'daily' },
    ]);
    // The same card as the reports page: title, figures, highlights and follow-ups, no JSON.
    const card = screen.getByTestId('report-card');
    expect(within(card).getByRole('heading', { level: 2 })).toHaveTextContent(/^小王 的工作日报（2027\/1\/[23]）$/);
    expect(card).toHaveTextContent('50%');
    expect(within(card).getByTestId('highlights')).toHaveTextContent('完成「上架新品」');
    expect(within(card).getByTestId('todos')).toHaveTextContent('跟进「盘点」');
    expect(card.textContent).not.toContain('{');
    tab('记忆');
    await flush();
    tab('工作报告');
    await flush();
    expect(count('POST', '/reports/generate')).toBe(2);

    // A new opening of the same employee generates afresh.
    fireEvent.click(screen.getByRole('button', { name: '关闭' }));
    await openDetail('小王');
    tab('工作报告');
    await flush();
    expect(count('POST', '/reports/generate')).toBe(3);
  });

  it('a report on its way can be cancelled, and its late answer is dropped', async () => {
    team = [emp('a', '小王', 'running')];
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    routes['POST /reports/generate'] = () => held.then(() => ({ title: '迟到的日报' }));
    await mount();
    await openDetail('小王');
    tab('工作报告');
    await flush();
    fireEvent.click(screen.getByRole('button', { name: '取消' }));
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('已取消');
    release();
    await flush();
    expect(screen.queryByTestId('report-card')).toBeNull();
    expect(screen.getByRole('button', { name: '重试' })).toBeInTheDocument();
  });

  it('the memory and growth tabs show their panels for this employee', async () => {
    team = [emp('a', '小王', 'running')];
    await mount();
    await openDetail('小王');
    tab('记忆');
    await flush();
    expect(screen.getByText('AI 还没有积累记忆')).toBeInTheDocument();
    expect(calls.some((c) => c.path === '/memory/a')).toBe(true);
    tab('成长面板');
    await flush();
    expect(screen.getByText('AI 员工还在积累经验，成长数据即将呈现')).toBeInTheDocument();
    expect(calls.some((c) => c.path === '/sops/growth/a')).toBe(true);
  });
});

describe('TeamPage dismissal', () => {
  it('from the detail: confirmation above it, then both close and the card goes without a reload', async () => {
    team = [emp('a', '小王', 'running'), emp('b', '小李', 'idle')];
    await mount();
    fireEvent.click(within(card('小王')).getByRole('button', { name: '查看' }));
    await flush();
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: '解雇' }));
    const confirm = screen.getByRole('dialog', { name: '确定要解雇 小王 吗？' });
    expect(confirm).toHaveTextContent('此操作不可撤销。');
    expect(screen.getAllByRole('dialog')).toHaveLength(2);
    let finish!: () => void;
    routes['DELETE /employees/a'] = () => new Promise<void>((res) => (finish = res));
    fireEvent.click(within(confirm).getByRole('button', { name: '确认解雇' }));
    expect(within(confirm).getByRole('button', { name: /处理中\.\.\./ })).toBeDisabled();
    expect(within(card('小王')).getByRole('button', { name: '解雇' })).toBeDisabled();
    finish();
    await flush();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('status')).toHaveTextContent('小王 已解雇');
    expect(screen.getAllByTestId('employee-card')).toHaveLength(1);
    expect(count('GET', '/employees')).toBe(1);
  });

  it('from a card: backdrop cancels; a failure tells and keeps the card', async () => {
    team = [emp('a', '小王', 'running')];
    await mount();
    fireEvent.click(within(card('小王')).getByRole('button', { name: '解雇' }));
    fireEvent.click(screen.getByTestId('dismiss-backdrop'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(count('DELETE', /./)).toBe(0);

    routes['DELETE /employees/a'] = () => {
      throw 'gone';
    };
    fireEvent.click(within(card('小王')).getByRole('button', { name: '解雇' }));
    fireEvent.click(screen.getByRole('button', { name: '确认解雇' }));
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('解雇失败');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(card('小王')).toBeInTheDocument();
    expect(within(card('小王')).getByRole('button', { name: '解雇' })).toBeEnabled();
  });
});

describe('TeamPage opened for one employee', () => {
  it('opens the detail of the employee another view asked for, once', async () => {
    team = [emp('a', '小王', 'running'), emp('b', '小李', 'idle')];
    employeeDetailRequest.ask('b');
    await mount();
    await flush();
    expect(screen.getByRole('dialog', { name: '小李' })).toBeInTheDocument();
    expect(employeeDetailRequest.peek()).toBeNull();
  });

  it('a failed first load says it failed instead of counting no employees', async () => {
    routes['GET /employees'] = () => {
      throw new ApiError('Network error: refused', 0, null, 'network');
    };
    await mount();
    expect(screen.getByTestId('team-summary')).toHaveTextContent('员工列表未能加载');
    expect(screen.getByTestId('team-summary')).not.toHaveTextContent('0 名');
    expect(screen.getByRole('alert')).toHaveTextContent('无法连接后端服务');
    expect(screen.getByRole('alert')).not.toHaveTextContent('Network error');
  });
});
