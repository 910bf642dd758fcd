import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Recommendation } from '../foundation/types';
import { deferred, fakeBackend, flush, reply, type FakeBackend } from '../foundation/testing/fakeBackend';
import {
  RecommendationsPanel, confidenceLook, priorityStars, recommendationKind, recommendationList,
} from './RecommendationsPanel';

const rec = (id: string, extra: Partial<Recommendation> = {}): Recommendation => ({
  id, recommendation_type: 'skill_suggestion', title: `建议${id}`, description: `说明${id}`, confidence: 0.9, priority: 3, ...extra,
});

describe('rules', () => {
  it.each([
    [0.5, 50, '#f59e0b'],
    [0.79, 79, '#f59e0b'],
    [0.8, 80, '#10b981'],
    [0.495, 50, '#f59e0b'],
    [0.2, 20, '#ef4444'],
    [undefined, 0, '#ef4444'],
  ])('confidence %s is %i%% in %s', (c, percent, color) => expect(confidenceLook(c)).toEqual({ percent, color }));

  it.each([
    [0, 0],
    [3, 3],
    [5, 5],
    [9, 5],
    [-1, 0],
  ])('priority %i fills %i stars', (p, n) => expect(priorityStars(p)).toBe(n));

  it.each([
    ['workflow_optimization', '流程优化'],
    ['learning_path', '学习路径'],
    ['mystery', 'mystery（未知类型）'],
  ])('kind %s reads %s', (type, label) => expect(recommendationKind(type).label).toBe(label));

  it.each([
    ['a bare list', [rec('1')], ['1']],
    ['an object with items', { items: [rec('2')], total: 1 }, ['2']],
    ['an object without a list', { items: 'x' }, []],
    ['text', 'oops', []],
    ['null', null, []],
  ])('%s', (_n, answer, ids) => expect(recommendationList(answer).map((r) => r.id)).toEqual(ids));
});

describe('RecommendationsPanel', () => {
  let backend: FakeBackend;
  beforeEach(() => {
    backend = fakeBackend();
  });
  afterEach(() => backend.uninstall());
  const cards = () => screen.queryAllByTestId('recommendation-card');
  const refresh = () => screen.getByRole('button', { name: /刷新/ });

  it('without an employee asks nothing, shows the empty text and disables 刷新', async () => {
    render(<RecommendationsPanel />);
    await flush();
    expect(backend.host.calls).toHaveLength(0);
    expect(screen.getByText('暂无 AI 推荐')).toBeInTheDocument();
    expect(refresh()).toBeDisabled();
  });

  it.each([
    ['a bare list', (items: Recommendation[]) => items],
    ['an object whose items holds the list', (items: Recommendation[]) => ({ items, total: items.length })],
  ])('shows the pending recommendations answered as %s', async (_n, shape) => {
    const list = deferred();
    backend.on('GET /recommendations/employees/e1', () => list.promise);
    render(<RecommendationsPanel employeeId="e1" />);
    await flush();
    expect(screen.getByTestId('recommendations-loading')).toBeInTheDocument();
    list.resolve(shape([rec('1', { recommendation_type: 'mystery', confidence: 0.79, priority: 0 }), rec('2')]));
    await flush();
    expect(backend.requests('GET /recommendations/employees/e1')[0].query.get('status')).toBe('pending');
    expect(cards()).toHaveLength(2);
    const first = cards()[0];
    expect(within(first).getByTestId('recommendation-kind')).toHaveTextContent('mystery（未知类型）');
    expect(within(first).getByTestId('confidence-bar')).toHaveStyle({ width: '79%', backgroundColor: '#f59e0b' });
    expect(first).toHaveTextContent('79%');
    expect(within(first).getByTestId('priority-stars')).toHaveAttribute('data-filled', '0');
  });

  it('adopting and ignoring remove the card by id; a failure keeps it', async () => {
    backend.on('GET /recommendations/employees/e1', [rec('1'), rec('2'), rec('3')]);
    backend.on('PUT /recommendations/2/accept', { ok: true });
    backend.on('PUT /recommendations/3/dismiss', reply(500, { detail: 'x' }));
    render(<RecommendationsPanel employeeId="e1" />);
    await flush();
    await userEvent.click(within(cards()[1]).getByRole('button', { name: '采纳' }));
    await flush();
    expect(screen.getByRole('status')).toHaveTextContent('已采纳');
    expect(cards().map((c) => c.textContent?.slice(0, 3))).toEqual(['建议1', '建议3']);
    await userEvent.click(within(cards()[1]).getByRole('button', { name: '忽略' }));
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('操作失败');
    expect(cards()).toHaveLength(2);
  });

  it('刷新 generates, reloads without placeholders and says so; a failure says 刷新失败', async () => {
    let round = 0;
    backend.on('GET /recommendations/employees/e1', () => (round === 0 ? [] : [rec('n1')]));
    const gen = deferred();
    backend.on('POST /recommendations/employees/e1/generate', () => gen.promise);
    render(<RecommendationsPanel employeeId="e1" />);
    await flush();
    await userEvent.click(refresh());
    expect(refresh()).toBeDisabled();
    round = 1;
    gen.resolve({ created: 1 });
    await flush();
    expect(backend.requests('POST /recommendations/employees/e1/generate')[0].json).toBeNull();
    expect(screen.queryByTestId('recommendations-loading')).toBeNull();
    expect(cards()).toHaveLength(1);
    expect(screen.getByRole('status')).toHaveTextContent('已刷新推荐');
    backend.on('POST /recommendations/employees/e1/generate', reply(500, { detail: 'x' }));
    await userEvent.click(refresh());
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('刷新失败');
    expect(refresh()).toBeEnabled();
  });

  it('a generation on its way can be cancelled: 刷新 is free again, only 已取消 is said, the cards stay and the late answer changes nothing', async () => {
    backend.on('GET /recommendations/employees/e1', [rec('a')]);
    const gen = deferred();
    backend.on('POST /recommendations/employees/e1/generate', () => gen.promise);
    render(<RecommendationsPanel employeeId="e1" />);
    await flush();
    expect(screen.queryByRole('button', { name: '取消' })).toBeNull();
    await userEvent.click(refresh());
    expect(refresh()).toBeDisabled();
    await userEvent.click(screen.getByRole('button', { name: '取消' }));
    await flush();
    expect(refresh()).toBeEnabled();
    expect(screen.queryByRole('button', { name: '取消' })).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByRole('status')).toHaveTextContent(/^已取消$/);
    expect(cards()).toHaveLength(1);

    gen.resolve({ created: 1 });
    await flush();
    expect(backend.requests('GET /recommendations/employees/e1')).toHaveLength(1);
    expect(screen.queryByText('已刷新推荐')).toBeNull();
  });

  it('a generation whose list then fails to reload never says 已刷新推荐: the cards stay, marked as old', async () => {
    backend.on('GET /recommendations/employees/e1', [rec('a')]);
    backend.on('POST /recommendations/employees/e1/generate', { created: 1 });
    render(<RecommendationsPanel employeeId="e1" />);
    await flush();
    backend.on('GET /recommendations/employees/e1', reply(503, { detail: 'busy' }));
    await userEvent.click(refresh());
    await flush();
    expect(screen.queryByText('已刷新推荐')).toBeNull();
    expect(screen.getByRole('alert')).toHaveTextContent('推荐已生成，但列表刷新失败');
    expect(cards()).toHaveLength(1);
    expect(screen.getByTestId('stale-line')).toHaveTextContent(/^更新失败（\d\d:\d\d 的数据）· 重试$/);
  });

  it('a failed first load is a failure with 重试, not the empty text', async () => {
    backend.on('GET /recommendations/employees/e1', reply(500, { detail: 'x' }));
    render(<RecommendationsPanel employeeId="e1" />);
    await flush();
    expect(screen.queryByText('暂无 AI 推荐')).toBeNull();
    expect(screen.getByRole('alert')).toHaveTextContent('AI 推荐加载失败：x');
    backend.on('GET /recommendations/employees/e1', []);
    await userEvent.click(screen.getByRole('button', { name: '重试' }));
    await flush();
    expect(screen.getByText('暂无 AI 推荐')).toBeInTheDocument();
  });
});
