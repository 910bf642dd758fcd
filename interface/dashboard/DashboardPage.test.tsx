import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { MemoryRouter, Route, Routes } from 'react-router-dom';
import { employeeDetailRequest } from '../foundation/navigation';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Employee } from '../foundation/types';
import { DashboardPage, WIZARD_DELAY_MS, avatarText, greetingFor } from './DashboardPage';
import { useReachability } from '../foundation/reachability';
import { deferred, fakeBackend, flush, reply, type FakeBackend } from '../foundation/testing/fakeBackend';

const emp = (id: number, name: string, status: string, role = '运营'): Employee => ({
  id, name, status, role, created_at: '2025-06-01T00:00:00Z',
});

const TEAM = [
  emp(1, '小运', 'active'),
  emp(2, '小客', 'running', ''),
  emp(3, '小眠', 'sleeping'),
  emp(4, '小睡', 'sleeping'),
  emp(5, '小闲', 'idle'),
  emp(6, '小怪', 'dreaming'),
  emp(7, '', 'error'),
];

let backend: FakeBackend;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  vi.setSystemTime(new Date(2025, 5, 10, 9, 30));
  backend = fakeBackend({
    'GET /employees': { items: TEAM },
    'GET /tasks/stats/summary': { total: 20, completed: 12, completion_rate: 87.5, running: 2, pending: 3, failed: 1 },
    'GET /tasks/stats/roi': { monthly_savings_cny: 12345.6, fte_equivalent: 1.5 },
    'GET /users/me': { id: 'u', onboarding_completed: '1' },
    'GET /roi': { available: false, usage_days: 2 },
    'GET /discoveries': { items: [] },
    'GET /ecommerce/snapshot-v2': { connected: false },
    'GET /onboarding/status': { guides: [] },
    'GET /onboarding/triggers': { triggers: [] },
    'PUT /users/me/profile': { onboarding_completed: '1' },
    'PUT /onboarding/guides/first_use': { guide_type: 'first_use', status: 'completed' },
  });
});

afterEach(() => {
  backend.uninstall();
  vi.useRealTimers();
});

/** The team page as the dashboard reaches it: the route and the employee it is asked to open. */
function TeamStandIn() {
  const [asked] = useState(() => employeeDetailRequest.peek());
  return <p>{`团队页 ${asked}`}</p>;
}

function mount() {
  return render(
    <MemoryRouter initialEntries={['/']}>
      <Routes>
        <Route path="/" element={<DashboardPage />} />
        <Route path="/team" element={<TeamStandIn />} />
        <Route path="/market" element={<p>方案页</p>} />
        <Route path="/employees" element={<p>市场页</p>} />
      </Routes>
    </MemoryRouter>,
  );
}

async function mountLoaded() {
  const r = mount();
  await flush();
  return r;
}

const tile = (label: string) => screen.getByText(label, { selector: 'p.text-sm' }).parentElement as HTMLElement;

describe('greeting', () => {
  it.each([
    [0, '🌙', '夜深了，你的 AI 团队仍在值守'],
    [5, '🌙', '夜深了，你的 AI 团队仍在值守'],
    [6, '☀️', '早上好，你的 AI 团队已经开始工作了'],
    [11, '☀️', '早上好，你的 AI 团队已经开始工作了'],
    [12, '🌤️', '下午好，你的 AI 团队运转正常'],
    [17, '🌤️', '下午好，你的 AI 团队运转正常'],
    [18, '🌙', '晚上好，你的 AI 团队今日战报已出'],
    [23, '🌙', '晚上好，你的 AI 团队今日战报已出'],
  ])('hour %i → %s %s', (hour, emoji, text) => expect(greetingFor(hour)).toEqual({ emoji, text }));

  it.each([
    [5, 59, '🌙 老板驾驶舱', '夜深了'],
    [6, 0, '☀️ 老板驾驶舱', '早上好'],
    [12, 0, '🌤️ 老板驾驶舱', '下午好'],
    [18, 0, '🌙 老板驾驶舱', '晚上好'],
  ])('at %i:%i the page reads %s', async (h, m, title, text) => {
    vi.setSystemTime(new Date(2025, 5, 10, h, m));
    await mountLoaded();
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent(title);
    expect(screen.getByText(new RegExp(`^${text}`))).toBeInTheDocument();
  });

  it.each([
    ['小运', '小'],
    ['', 'AI'],
    ['😀bot', '😀'],
  ])('avatar of %j is %s', (name, text) => expect(avatarText(name)).toBe(text));
});

describe('DashboardPage', () => {
  it('shows a spinner until all three requests have settled, each sent once', async () => {
    const slow = deferred();
    backend.on('GET /tasks/stats/roi', () => slow.promise);
    mount();
    await flush();
    expect(screen.getByTestId('dashboard-loading')).toBeInTheDocument();
    expect(screen.queryByText('AI 团队动态')).toBeNull();
    slow.resolve({ monthly_savings_cny: 0, fte_equivalent: 0 });
    await flush();
    expect(screen.queryByTestId('dashboard-loading')).toBeNull();
    for (const route of ['GET /employees', 'GET /tasks/stats/summary', 'GET /tasks/stats/roi']) {
      expect(backend.requests(route)).toHaveLength(1);
    }
  });

  it('shows the counts, the business summary, the cards and the roster', async () => {
    await mountLoaded();
    expect(tile('AI 员工')).toHaveTextContent('7');
    expect(tile('已完成任务')).toHaveTextContent('12已完成任务87.5% 成功率');
    expect(tile('活跃任务')).toHaveTextContent('5');
    // active and running count; the unknown word counts in neither group.
    expect(tile('运行中员工')).toHaveTextContent('2运行中员工共 7 名');

    const strip = screen.getByTestId('business-summary');
    expect(strip).toHaveTextContent('📊 经营快报');
    expect(strip).toHaveTextContent('你的 AI 团队已完成 12 项任务，预计节省人力成本约 ¥12,346');
    expect(within(strip).getByTestId('summary-fte')).toHaveTextContent('1.5 人等效人力');
    // Said what it counts, apart from the ROI card's person-months.
    expect(within(strip).getByTestId('summary-fte-basis')).toHaveTextContent('按近 30 天工作量折算的全职人数');

    expect(screen.getByText('ROI 计算中')).toBeInTheDocument();
    expect(screen.getByText('待你处理')).toBeInTheDocument();
    expect(screen.getByText('想看 AI 帮你多赚了多少钱？')).toBeInTheDocument();

    const rows = screen.getAllByTestId('roster-row');
    expect(rows.map((r) => r.textContent)).toEqual([
      '小小运运行中运营查看详情',
      '小小客运行中AI 员工查看详情',
      '小小眠休眠中运营查看详情',
      '小小睡休眠中运营查看详情',
      '小小闲空闲运营查看详情',
      '小小怪dreaming（未知状态）运营查看详情',
      'AI异常运营查看详情',
    ]);
    expect(within(rows[5]).getByText('dreaming（未知状态）')).toHaveAttribute('data-status-color', 'grey');
  });

  it('the wake-all button wakes each sleeping employee, busy until all answered, and tells a failure', async () => {
    await mountLoaded();
    const held = deferred();
    backend.on('POST /employees/3/action', () => held.promise.then(() => ({})));
    backend.on('POST /employees/4/action', {});
    backend.on('POST /employees/5/action', reply(409, { detail: '员工正在重启' }));
    const wake = screen.getByRole('button', { name: '唤醒全部 (3 名休眠)' });
    fireEvent.click(wake);
    fireEvent.click(wake);
    await flush();
    expect(wake).toBeDisabled();
    held.resolve(undefined);
    await flush();
    const sent = backend.host.proxied().filter((c) => c.method === 'POST');
    expect(sent.map((c) => [c.path, JSON.parse(c.body!)])).toEqual(
      ['3', '4', '5'].map((id) => [`/employees/${id}/action`, { action: 'activate' }]),
    );
    expect(screen.getByRole('alert')).toHaveTextContent('1 名员工唤醒失败：员工正在重启');
    expect(screen.queryByText(/^团队页/)).toBeNull();
  });

  it('"查看详情" leads to the team page and asks it to open that employee', async () => {
    await mountLoaded();
    const rows = screen.getAllByTestId('roster-row');
    fireEvent.click(within(rows[1]).getByRole('button', { name: /查看详情/ }));
    expect(screen.getByText(/^团队页/)).toHaveTextContent('团队页 2');
  });

  it.each([
    ['no completed tasks', { completed: 0, completion_rate: 0, running: 0, pending: 0 }, { monthly_savings_cny: 500, fte_equivalent: 1 }, null],
    ['no saving', { completed: 3, completion_rate: 100, running: 1 }, { monthly_savings_cny: 0, fte_equivalent: 0 }, '你的 AI 团队已完成 3 项任务'],
    ['roi request failed', { completed: 3, completion_rate: 100 }, reply(500, { detail: 'x' }), '你的 AI 团队已完成 3 项任务'],
  ])('summary strip with %s', async (_n, summary, roi, text) => {
    backend.on('GET /tasks/stats/summary', summary);
    backend.on('GET /tasks/stats/roi', roi);
    await mountLoaded();
    const strip = screen.queryByTestId('business-summary');
    if (text === null) {
      expect(strip).toBeNull();
      expect(tile('已完成任务')).toHaveTextContent(/^—已完成任务$/);
      expect(tile('活跃任务')).toHaveTextContent(/^—活跃任务$/);
    } else {
      expect(strip).toHaveTextContent(new RegExp(`^📊 经营快报${text}$`));
      expect(screen.queryByTestId('summary-fte')).toBeNull();
    }
  });

  it('a summary that could not be loaded is a failure with 重试 in the tiles\' place, not "—"', async () => {
    backend.on('GET /tasks/stats/summary', reply(500, { detail: 'down' }));
    await mountLoaded();
    expect(screen.queryByText('已完成任务')).toBeNull();
    expect(screen.queryByText('活跃任务')).toBeNull();
    expect(screen.getByTestId('summary-failed')).toHaveTextContent('任务统计加载失败：down');
    expect(screen.queryByTestId('business-summary')).toBeNull();
    backend.on('GET /tasks/stats/summary', { completed: 1234, completion_rate: 85.714, running: 1, pending: 0 });
    fireEvent.click(within(screen.getByTestId('summary-failed')).getByRole('button', { name: '重试' }));
    await flush();
    expect(tile('已完成任务')).toHaveTextContent(/^1,234已完成任务85.7% 成功率$/);
  });

  it('a failed reload keeps the roster and figures under the one stale line', async () => {
    await mountLoaded();
    backend.stop();
    await act(() => useReachability.setState((s) => ({ resumes: s.resumes + 1 })));
    await flush();
    expect(screen.getAllByTestId('roster-row')).toHaveLength(TEAM.length);
    expect(screen.getAllByTestId('stale-line')[0]).toHaveTextContent('更新失败（09:30 的数据）· 重试');
    expect(screen.queryByText('你还没有 AI 员工')).toBeNull();
  });

  it('with no employees only the title, greeting and the empty block show', async () => {
    backend.on('GET /employees', { items: [] });
    await mountLoaded();
    expect(screen.getByText('你还没有 AI 员工')).toBeInTheDocument();
    expect(screen.getByText('招一个 AI 员工，让它帮你干活、省钱、赚钱')).toBeInTheDocument();
    for (const gone of ['AI 员工', '活跃任务', 'AI 团队动态', '待你处理']) expect(screen.queryByText(gone)).toBeNull();
    expect(screen.queryByTestId('business-summary')).toBeNull();
    for (const route of ['GET /roi', 'GET /discoveries', 'GET /ecommerce/snapshot-v2']) {
      expect(backend.requests(route)).toHaveLength(0);
    }
    fireEvent.click(screen.getByRole('button', { name: '去市场看看' }));
    expect(screen.getByText('市场页')).toBeInTheDocument();
  });

  it.each([
    ['its message', reply(503, { detail: '后端维护中' }), '后端维护中'],
    ['"加载失败" without a message', reply(500, { detail: '' }), '加载失败'],
  ])('a failing employee request shows %s with 重试, never "no employees"; 重试 fills the page', async (_n, answer, text) => {
    backend.on('GET /employees', answer);
    await mountLoaded();
    expect(screen.getByRole('alert')).toHaveTextContent(text);
    expect(screen.queryByText('你还没有 AI 员工')).toBeNull();
    expect(screen.queryByRole('button', { name: '去市场看看' })).toBeNull();
    backend.on('GET /employees', { items: [{ id: 'e1', name: '小美', status: 'active' }] });
    fireEvent.click(within(screen.getByRole('alert')).getByRole('button', { name: '重试' }));
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getAllByTestId('roster-row')).toHaveLength(1);
  });
});

describe('first-use wizard on the dashboard', () => {
  beforeEach(() => backend.on('GET /users/me', { id: 'u', onboarding_completed: '0' }));
  const dialog = () => screen.queryByRole('dialog');

  it('opens 500 ms after loading when onboarding is needed, and not again after completion', async () => {
    await mountLoaded();
    act(() => vi.advanceTimersByTime(WIZARD_DELAY_MS - 1));
    expect(dialog()).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    await flush();
    expect(dialog()).toHaveTextContent('你是什么行业？');
    fireEvent.click(screen.getByRole('button', { name: '跳过' }));
    await flush();
    expect(dialog()).toBeNull();
    expect(backend.requests('PUT /users/me/profile')[0].json).toMatchObject({ onboarding_completed: '1' });
    act(() => vi.advanceTimersByTime(5000));
    await flush();
    expect(dialog()).toBeNull();
  });

  it('after "下次再说" it stays closed while the view is open', async () => {
    await mountLoaded();
    act(() => vi.advanceTimersByTime(WIZARD_DELAY_MS));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: '下次再说' }));
    await flush();
    act(() => vi.advanceTimersByTime(5000));
    await flush();
    expect(dialog()).toBeNull();
    expect(backend.requests('PUT /onboarding/guides/first_use')[0].json).toEqual({ status: 'skipped' });
  });

  it.each([
    ['completed profile', { id: 'u', onboarding_completed: '1' }],
    ['failed profile load', reply(500, { detail: 'x' })],
  ])('does not open with a %s', async (_n, me) => {
    backend.on('GET /users/me', me);
    await mountLoaded();
    act(() => vi.advanceTimersByTime(2000));
    await flush();
    expect(dialog()).toBeNull();
  });

  it('waits for the dashboard load too', async () => {
    const slow = deferred();
    backend.on('GET /employees', () => slow.promise);
    mount();
    await flush();
    act(() => vi.advanceTimersByTime(2000));
    await flush();
    expect(dialog()).toBeNull();
    slow.resolve({ items: [] });
    await flush();
    act(() => vi.advanceTimersByTime(WIZARD_DELAY_MS));
    await flush();
    expect(dialog()).not.toBeNull();
  });

  it('leaving the view before 500 ms cancels the opening', async () => {
    backend.on('GET /employees', { items: [] });
    await mountLoaded();
    act(() => vi.advanceTimersByTime(200));
    fireEvent.click(screen.getByRole('button', { name: '去市场看看' }));
    act(() => vi.advanceTimersByTime(2000));
    await flush();
    expect(screen.getByText('市场页')).toBeInTheDocument();
    expect(dialog()).toBeNull();
  });

  it('answers that arrive after the view was left are dropped', async () => {
    const slow = deferred();
    backend.on('GET /employees', () => slow.promise);
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { unmount } = mount();
    await flush();
    unmount();
    slow.resolve({ items: TEAM });
    await flush();
    act(() => vi.advanceTimersByTime(2000));
    expect(errors).not.toHaveBeenCalled();
    expect(backend.requests('GET /roi')).toHaveLength(0);
    errors.mockRestore();
  });
});
