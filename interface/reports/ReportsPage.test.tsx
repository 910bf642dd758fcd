import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Employee, WorkReport } from '../foundation/types';
import { deferred, fakeBackend, flush, reply, type FakeBackend } from '../foundation/testing/fakeBackend';
import { offeredEmployees, pickEmployee } from '../foundation/testing/employeePicker';
import { useReachability } from '../foundation/reachability';
import { ReportsPage } from './ReportsPage';

const emp = (id: string, name: string): Employee => ({ id, name, status: 'active', role: 'ops', created_at: '' });
const EMPLOYEES = [emp('e1', '小运营'), emp('e2', '小客服')];

const report = (extra: Partial<WorkReport> = {}): WorkReport => ({
  title: '小运营 的工作日报',
  created_at: '2025-03-07T18:30:00',
  period: 'daily',
  summary: '今天共处理 4 项任务。',
  metrics: { total: 4, completed: 3, completion_rate: 75, running: 1 },
  highlights: ['完成「标题优化」'],
  todos: ['排查失败任务「价格巡检」'],
  ...extra,
});

let be: FakeBackend;
beforeEach(() => {
  be = fakeBackend({
    'GET /employees': { items: EMPLOYEES },
    'GET /recommendations/employees/e1': { items: [] },
    'GET /recommendations/employees/e2': { items: [] },
    'GET /observations/employees/e1': { items: [] },
    'GET /observations/employees/e2': { items: [] },
  });
});
afterEach(() => be.uninstall());

const generateButton = () => screen.getByRole('button', { name: /生成报告|生成中/ });

describe('ReportsPage', () => {
  it('without employees shows neither the toolbar nor the optimiser section', async () => {
    be.on('GET /employees', { items: [] });
    render(<ReportsPage />);
    await flush();
    expect(screen.getByText('还没有 AI 员工')).toBeInTheDocument();
    expect(screen.getByText('录用 AI 员工后即可查看工作报告和优化建议')).toBeInTheDocument();
    expect(screen.queryByTestId('reports-toolbar')).toBeNull();
    expect(screen.queryByTestId('optimiser-section')).toBeNull();
  });

  it('a failed employee list is a failure with 重试, not "no employees"', async () => {
    be.on('GET /employees', reply(500, { detail: 'boom' }));
    render(<ReportsPage />);
    await flush();
    expect(screen.queryByText('还没有 AI 员工')).toBeNull();
    expect(screen.getByRole('alert')).toHaveTextContent('员工列表加载失败：boom');
    be.on('GET /employees', { items: [] });
    fireEvent.click(screen.getByRole('button', { name: '重试' }));
    await flush();
    expect(screen.getByText('还没有 AI 员工')).toBeInTheDocument();
  });

  it('a failed reload of the team keeps it shown under the stale line; its 重试 brings the fresh one and the line goes', async () => {
    render(<ReportsPage />);
    await flush();
    be.on('GET /employees', reply(503, { detail: '员工服务不可用' }));
    await act(() => useReachability.setState((st) => ({ resumes: st.resumes + 1 })));
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(offeredEmployees()).toEqual(['小运营', '小客服']);
    expect(screen.getAllByTestId('stale-line')).toHaveLength(1);
    expect(screen.getByTestId('stale-line')).toHaveTextContent(/^更新失败（\d\d:\d\d 的数据）· 重试$/);

    be.on('GET /employees', { items: [...EMPLOYEES, emp('e3', '小设计')] });
    fireEvent.click(within(screen.getByTestId('stale-line')).getByRole('button', { name: '重试' }));
    await flush();
    expect(offeredEmployees()).toEqual(['小运营', '小客服', '小设计']);
    expect(screen.queryByTestId('stale-line')).toBeNull();
  });

  it('generates the chosen report and shows the card with its figures', async () => {
    be.on('POST /reports/generate', report());
    render(<ReportsPage />);
    await flush();
    expect(screen.getByTestId('report-prompt')).toHaveTextContent('点击"生成报告"查看 小运营 的日报');
    expect(screen.getByText('AI 员工今天刚开始工作？报告将在有任务数据后生成')).toBeInTheDocument();

    fireEvent.click(generateButton());
    await flush();
    expect(be.requests('POST /reports/generate')[0].json).toEqual({ employee_id: 'e1', period: 'daily' });
    const card = screen.getByTestId('report-card');
    expect(card).toHaveTextContent('小运营 的工作日报');
    expect(card).toHaveTextContent('2025/3/7 18:30');
    expect(within(card).getByTestId('period-badge')).toHaveTextContent('日报');
    expect(card).toHaveTextContent('今天共处理 4 项任务。');
    for (const [value, label] of [['4', '总任务'], ['3', '已完成'], ['75%', '成功率'], ['1', '进行中']]) {
      expect(within(card).getByText(label).previousElementSibling).toHaveTextContent(value);
    }
    expect(within(card).getByText('亮点')).toBeInTheDocument();
    expect(within(card).getByText('完成「标题优化」')).toBeInTheDocument();
    expect(within(card).getByText('待跟进')).toBeInTheDocument();
    expect(screen.queryByTestId('report-prompt')).toBeNull();
  });

  it.each([
    ['weekly', '周报'],
    ['monthly', '周报'],
    ['daily', '日报'],
  ])('period %s is labelled %s; empty lists show no headings', async (period, label) => {
    be.on('POST /reports/generate', report({ period, highlights: [], todos: undefined }));
    render(<ReportsPage />);
    await flush();
    fireEvent.click(generateButton());
    await flush();
    const card = screen.getByTestId('report-card');
    expect(within(card).getByTestId('period-badge')).toHaveTextContent(label);
    expect(within(card).queryByText('亮点')).toBeNull();
    expect(within(card).queryByText('待跟进')).toBeNull();
  });

  it('switching to 周报 removes the report; the weekly request follows the new choice', async () => {
    be.on('POST /reports/generate', report());
    render(<ReportsPage />);
    await flush();
    fireEvent.click(generateButton());
    await flush();
    fireEvent.click(screen.getByRole('button', { name: '周报' }));
    await flush();
    expect(screen.queryByTestId('report-card')).toBeNull();
    expect(screen.getByTestId('report-prompt')).toHaveTextContent('点击"生成报告"查看 小运营 的周报');
    expect(screen.getByRole('button', { name: '周报' })).toHaveAttribute('aria-pressed', 'true');

    pickEmployee('小客服');
    await flush();
    fireEvent.click(generateButton());
    await flush();
    expect(be.requests('POST /reports/generate')[1].json).toEqual({ employee_id: 'e2', period: 'weekly' });
  });

  it('a failure shows the banner, keeps the shown report; 关闭 clears it', async () => {
    be.on('POST /reports/generate', report());
    render(<ReportsPage />);
    await flush();
    fireEvent.click(generateButton());
    await flush();

    const gen = deferred();
    be.on('POST /reports/generate', () => gen.promise);
    fireEvent.click(generateButton());
    await flush();
    expect(generateButton()).toBeDisabled();
    expect(generateButton()).toHaveTextContent('生成中...');
    gen.resolve(reply(503, { detail: '报告服务繁忙' }));
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('报告服务繁忙');
    expect(screen.getByTestId('report-card')).toBeInTheDocument();
    expect(generateButton()).toBeEnabled();

    // Another employee: the report goes, the error stays, and no prompt shows under it.
    pickEmployee('小客服');
    await flush();
    expect(screen.queryByTestId('report-card')).toBeNull();
    expect(screen.getByRole('alert')).toBeInTheDocument();
    expect(screen.queryByTestId('report-prompt')).toBeNull();
    fireEvent.click(within(screen.getByRole('alert')).getByRole('button', { name: '关闭' }));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByTestId('report-prompt')).toHaveTextContent('小客服 的日报');
  });

  it('a report on its way can be cancelled: the button is free again and the late report is dropped', async () => {
    const gen = deferred();
    be.on('POST /reports/generate', () => gen.promise);
    render(<ReportsPage />);
    await flush();
    fireEvent.click(generateButton());
    await flush();
    expect(generateButton()).toBeDisabled();
    fireEvent.click(screen.getByRole('button', { name: '取消' }));
    await flush();
    expect(generateButton()).toBeEnabled();
    expect(screen.getByRole('alert')).toHaveTextContent('已取消');
    gen.resolve(report());
    await flush();
    expect(screen.queryByTestId('report-card')).toBeNull();
  });

  it('a report that arrives after the employee changed is not shown under the new one', async () => {
    const gen = deferred();
    be.on('POST /reports/generate', () => gen.promise);
    render(<ReportsPage />);
    await flush();
    fireEvent.click(generateButton());
    pickEmployee('小客服');
    gen.resolve(report());
    await flush();
    expect(screen.queryByTestId('report-card')).toBeNull();
    expect(screen.getByTestId('report-prompt')).toHaveTextContent('小客服');
  });

  it('the optimiser tabs follow the chosen employee, and the chosen tab stays', async () => {
    render(<ReportsPage />);
    await flush();
    const tabs = within(screen.getByTestId('optimiser-section')).getAllByRole('tab');
    expect(tabs.map((t) => t.textContent)).toEqual(['优化建议', '观察日志', '自动生成']);
    expect(tabs[0]).toHaveAttribute('aria-selected', 'true');
    expect(screen.getByTestId('suggestion-list')).toBeInTheDocument();
    expect(be.requests('GET /recommendations/employees/e1')).toHaveLength(1);

    fireEvent.click(screen.getByRole('tab', { name: '观察日志' }));
    await flush();
    expect(screen.queryByTestId('suggestion-list')).toBeNull();
    expect(screen.getByText('暂无观察记录')).toBeInTheDocument();

    pickEmployee('小客服');
    await flush();
    expect(screen.getByRole('tab', { name: '观察日志' })).toHaveAttribute('aria-selected', 'true');
    expect(be.requests('GET /observations/employees/e2')).toHaveLength(1);
    expect(be.requests('GET /recommendations/employees/e2')).toHaveLength(0);

    // Coming back to a tab loads its panel anew.
    fireEvent.click(screen.getByRole('tab', { name: '优化建议' }));
    await flush();
    expect(be.requests('GET /recommendations/employees/e2')).toHaveLength(1);
  });
});
