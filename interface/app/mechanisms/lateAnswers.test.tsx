// Answers of an earlier choice (employee, period, filter, search text) are dropped; under the
// same choice the last answer to arrive still lands.
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { api } from '../../foundation/api';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, fakeBackend, flush, reply, type FakeBackend } from '../../foundation/testing/fakeBackend';
import { pickEmployee } from '../../foundation/testing/employeePicker';
import { KnowledgePage } from '../../knowledge/KnowledgePage';
import { ReportsPage } from '../../reports/ReportsPage';
import { SuggestionList } from '../../reports/optimiser/SuggestionList';
import { RecommendationsPanel } from '../../tasks/RecommendationsPanel';
import { SopReviewPanel } from '../../tasks/SopReviewPanel';
import { TeamPage } from '../../team/TeamPage';
import { TeamProjectBoard } from '../../tasks/TeamProjectBoard';
import { PlatformCard } from '../../settings/PlatformCard';
import { PLATFORM_CATALOGUE } from '../../settings/platforms';
import { SettingsPage } from '../../settings/SettingsPage';

vi.setConfig({ testTimeout: 20000 });

let backend: FakeBackend;
afterEach(() => backend.uninstall());

const employees = { items: [{ id: 'e1', name: '小甲', status: 'active', created_at: '' }, { id: 'e2', name: '小乙', status: 'active', created_at: '' }] };

describe('a late answer of an earlier choice is dropped', () => {
  it('a late search answer leaves a cleared search cleared', async () => {
    const late = deferred();
    backend = fakeBackend({
      'GET /employees': employees,
      'GET /knowledge/employees/e1/documents': { items: [] },
      'POST /knowledge/employees/e1/search': () => late.promise,
    });
    render(<KnowledgePage />);
    await flush();
    const box = screen.getByPlaceholderText('搜索知识库...');
    fireEvent.change(box, { target: { value: '退货' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    fireEvent.change(box, { target: { value: '' } });
    late.resolve({ results: [{ doc_id: 'd', score: 0.9, content: '迟到的片段' }] });
    await flush();
    expect(screen.queryByTestId('search-results')).toBeNull();
  });

  it('text typed into the add form for one employee is not filed under the next', async () => {
    backend = fakeBackend({
      'GET /employees': employees,
      'GET /knowledge/employees/e1/documents': { items: [] },
      'GET /knowledge/employees/e2/documents': { items: [] },
      'POST /knowledge/employees/e2/documents': {},
    });
    render(<KnowledgePage />);
    await flush();
    await userEvent.click(screen.getByRole('button', { name: '添加文档' }));
    await userEvent.type(screen.getByPlaceholderText(/标题/), '甲的文档');
    pickEmployee('小乙');
    await flush();
    await userEvent.click(screen.getByRole('button', { name: '添加文档' }));
    expect(screen.getByPlaceholderText(/标题/)).toHaveValue('');
  });

  it('report generation: a failure and the spinner stay with the employee they were asked for', async () => {
    const gen = deferred();
    backend = fakeBackend({ 'GET /employees': employees, 'POST /reports/generate': () => gen.promise });
    backend.on('GET /recommendations/employees/e1', { items: [] });
    backend.on('GET /recommendations/employees/e2', { items: [] });
    render(<ReportsPage />);
    await flush();
    const generate = () => screen.getByRole('button', { name: /生成报告|生成中/ });
    fireEvent.click(generate());
    pickEmployee('小乙');
    await flush();
    expect(generate()).toBeEnabled();
    expect(generate()).toHaveTextContent('生成报告');
    gen.resolve(reply(503, { detail: '报告服务繁忙' }));
    await flush();
    expect(screen.queryByText('报告服务繁忙')).toBeNull();
  });

  it('an optimiser card action answered after a switch of employee leaves the new list alone', async () => {
    const accept = deferred();
    backend = fakeBackend({
      'GET /recommendations/employees/e1': { items: [{ id: 'r1', title: '建议1', status: 'pending' }] },
      'GET /recommendations/employees/e2': { items: [{ id: 'r2', title: '建议2', status: 'pending' }] },
      'POST /recommendations/r1/accept': () => accept.promise,
    });
    const view = render(<SuggestionList employeeId="e1" />);
    await flush();
    fireEvent.click(within(screen.getByTestId('suggestion-card')).getByRole('button', { name: /采纳/ }));
    view.rerender(<SuggestionList employeeId="e2" />);
    await flush();
    accept.resolve(reply(400, { detail: '该建议已处理' }));
    await flush();
    expect(screen.queryByText('该建议已处理')).toBeNull();
    expect(screen.getByTestId('suggestion-card')).toHaveTextContent('建议2');
  });

  it("recommendations: a failed load for the next employee shows none of the previous one's cards", async () => {
    backend = fakeBackend({
      'GET /recommendations/employees/e1': { items: [{ id: 'r1', title: '甲的推荐', status: 'pending' }] },
      'GET /recommendations/employees/e2': reply(500, { detail: 'down' }),
    });
    const view = render(<RecommendationsPanel employeeId="e1" />);
    await flush();
    expect(screen.getByText('甲的推荐')).toBeInTheDocument();
    view.rerender(<RecommendationsPanel employeeId="e2" />);
    await flush();
    expect(screen.queryByText('甲的推荐')).toBeNull();
  });

  it('the SOP reload after an action uses the filter shown when the answer comes', async () => {
    const approve = deferred();
    const sop = { id: '1', name: '流程1', description: '', status: 'pending_review', version: 1 };
    backend = fakeBackend({
      'GET /sops/': { items: [sop] },
      'GET /sops/stats': {},
      'POST /sops/1/approve': () => approve.promise,
    });
    render(<SopReviewPanel />);
    await flush();
    fireEvent.click(screen.getByTestId('sop-card'));
    fireEvent.click(screen.getByRole('button', { name: /批准生效/ }));
    fireEvent.click(within(screen.getByRole('group', { name: '状态筛选' })).getByRole('button', { name: '已归档' }));
    await flush();
    approve.resolve({});
    await flush();
    const lists = backend.requests('GET /sops/');
    expect(lists.at(-1)!.query.get('status')).toBe('archived');
  });

  it('team board reloads that answer out of order show the latest', async () => {
    const answers: ReturnType<typeof deferred>[] = [];
    backend = fakeBackend({
      'GET /team-projects': () => {
        const d = deferred();
        answers.push(d);
        return d.promise;
      },
    });
    render(<TeamProjectBoard />);
    await flush();
    answers[0].resolve([]);
    await flush();
    // Each event follows a change sent meanwhile, so the second reload is a request of its own
    // (identical GETs in flight with no change between them share one answer).
    act(() => {
      window.dispatchEvent(new CustomEvent('team-project-updated'));
      void api.post('/team-projects/p1/approve').catch(() => undefined);
      window.dispatchEvent(new CustomEvent('team-project-updated'));
    });
    const project = (name: string) => ({ id: name, name, status: 'executing', members: [] });
    answers[2].resolve([project('新')]);
    await flush();
    answers[1].resolve([project('旧')]);
    await flush();
    expect(screen.getByText('新')).toBeInTheDocument();
    expect(screen.queryByText('旧')).toBeNull();
  });

  it('team list reloads after two status actions that answer out of order show the latest', async () => {
    const member = (id: string, name: string, status: string) => ({ id, name, status, role: '运营', created_at: '' });
    const lists: ReturnType<typeof deferred>[] = [];
    const acted = new Map<string, ReturnType<typeof deferred>>();
    backend = fakeBackend({
      'GET /employees': () => {
        const d = deferred();
        lists.push(d);
        return d.promise;
      },
    });
    for (const id of ['a', 'b']) {
      backend.on(`POST /employees/${id}/action`, () => {
        const d = deferred();
        acted.set(id, d);
        return d.promise;
      });
    }
    render(<TeamPage />);
    await flush();
    lists[0].resolve({ items: [member('a', '阿甲', 'sleeping'), member('b', '阿乙', 'sleeping')] });
    await flush();
    const card = (name: string) => screen.getAllByTestId('employee-card').find((c) => c.textContent?.includes(name))!;
    fireEvent.click(within(card('阿甲')).getByRole('button', { name: '激活' }));
    fireEvent.click(within(card('阿乙')).getByRole('button', { name: '激活' }));
    // Each action's answer starts a reload of the list; the first reload answers last.
    acted.get('a')!.resolve({});
    await flush();
    acted.get('b')!.resolve({});
    await flush();
    expect(lists).toHaveLength(3);
    lists[2].resolve({ items: [member('a', '阿甲', 'running'), member('b', '阿乙', 'running')] });
    await flush();
    lists[1].resolve({ items: [member('a', '阿甲', 'running'), member('b', '阿乙', 'sleeping')] });
    await flush();
    expect(within(card('阿乙')).queryByRole('button', { name: '激活' })).toBeNull();
    expect(screen.getByTestId('team-summary')).toHaveTextContent('2 名运行中');
  });
});

describe('under the same choice the late answer still lands', () => {
  it('two searches for the same text: the last one to arrive is shown', async () => {
    const first = deferred();
    const second = deferred();
    const pending = [first, second];
    backend = fakeBackend({
      'GET /employees': employees,
      'GET /knowledge/employees/e1/documents': { items: [] },
      'POST /knowledge/employees/e1/search': () => pending.shift()!.promise,
    });
    render(<KnowledgePage />);
    await flush();
    const box = screen.getByPlaceholderText('搜索知识库...');
    fireEvent.change(box, { target: { value: '退货' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    fireEvent.keyDown(box, { key: 'Enter' });
    second.resolve({ results: [{ doc_id: 'b', score: 0.5, content: '第二次' }] });
    await flush();
    first.resolve({ results: [{ doc_id: 'a', score: 0.5, content: '第一次' }] });
    await flush();
    expect(screen.getByTestId('search-hit')).toHaveTextContent('第一次');
  });
});

describe('a connection test answer belongs to the values it tested', () => {
  it.each<[string, () => unknown]>([
    ['answered', () => ({ message: '连接正常' })],
    ['refused', () => reply(400, { detail: 'AppSecret 错误' })],
  ])('a platform test %s after an edit shows nothing and leaves the status', async (_n, answer) => {
    const late = deferred();
    backend = fakeBackend({ 'POST /platforms/wechat_mp/test': () => late.promise.then(answer) });
    render(<PlatformCard platform={PLATFORM_CATALOGUE.find((p) => p.id === 'wechat_mp')!} />);
    await flush();
    const card = screen.getByTestId('platform-wechat_mp');
    fireEvent.change(within(card).getByLabelText('AppID*'), { target: { value: 'wx1' } });
    fireEvent.change(within(card).getByLabelText('AppSecret*'), { target: { value: 'old' } });
    fireEvent.click(within(card).getByRole('button', { name: /测试连接/ }));
    fireEvent.change(within(card).getByLabelText('AppSecret*'), { target: { value: 'new' } });
    late.resolve(undefined);
    await flush();
    expect(within(card).queryByTestId('platform-test-result')).toBeNull();
    expect(localStorage.getItem('platform_status_wechat_mp')).toBeNull();
    // Tested again with the values now shown, the answer is shown.
    backend.on('POST /platforms/wechat_mp/test', { message: '连接正常' });
    fireEvent.click(within(card).getByRole('button', { name: /测试连接/ }));
    await flush();
    expect(within(card).getByTestId('platform-test-result')).toHaveTextContent('连接正常');
  });

  it('a model connection test answered after an edit shows nothing', async () => {
    const late = deferred();
    backend = fakeBackend({ 'POST /llm/test-connection': () => late.promise });
    render(<SettingsPage />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: /进阶设置/ }));
    const adv = screen.getByTestId('card-advanced');
    fireEvent.click(within(adv).getByRole('radio', { name: /使用自定义 API Key/ }));
    fireEvent.change(within(adv).getByLabelText('API Key'), { target: { value: 'sk-1' } });
    fireEvent.change(within(adv).getByLabelText('模型'), { target: { value: 'gpt-4o' } });
    fireEvent.click(within(adv).getByRole('button', { name: /测试连接/ }));
    fireEvent.change(within(adv).getByLabelText('模型'), { target: { value: 'deepseek-chat' } });
    late.resolve({ message: '连接成功' });
    await flush();
    expect(within(adv).queryByTestId('llm-test-result')).toBeNull();
  });
});
