import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { TeamPackage, TeamPackageDetail } from '../foundation/types';

const get = vi.fn();
vi.mock('../foundation/api', async (importOriginal) => {
  const real = await importOriginal<typeof import('../foundation/api')>();
  return { ...real, api: { get: (...a: unknown[]) => get(...a) } };
});

import { ApiError } from '../foundation/api';
import { TeamPlansPage } from './TeamPlansPage';
import { filterPackages, levelLook } from './levels';
import { legibleColour } from '../foundation/legibleColour';

const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

const pkg = (id: string, extra: Partial<TeamPackage> = {}): TeamPackage => ({
  id, name: `方案${id}`, industry: '餐饮', description: `描述${id}`, difficulty: 'beginner',
  team_size: 2, skill_count: 3, workflow_count: 1, tags: ['甲'], ...extra,
});

const PACKAGES = [
  pkg('a', { name: 'Shop Starter', industry: '电商', tags: ['t1', 't2', 't3', 't4', 't5'], difficulty: 'advanced' }),
  pkg('b', { name: '门店助手', description: '', difficulty: 'mystery' }),
  pkg('c', { name: '教培招生', industry: '教育', description: '帮机构把招生做起来', difficulty: 'intermediate' }),
];

const detail = (extra: Partial<TeamPackageDetail> = {}): TeamPackageDetail => ({
  id: 'a', name: 'Shop Starter', industry: '电商', version: '1.2', monthly_price: 299, summary: '适合新店',
  tags: ['t1', 't2', 't3', 't4', 't5'],
  team: [{ role: '运营专员', highlight: '上架' }, { role: '客服专员' }],
  skill_packs: [{ name: '商品运营包', skills: [{ name: '标题优化' }, { name: '价格监控' }] }],
  workflows: [{ id: 'w1', name: '每日巡检', description: '检查标题', trigger: '每天 09:00' }, { id: 'w2', name: '周报' }],
  ...extra,
});

function serve(list: unknown, details: Record<string, () => Promise<unknown>> = {}) {
  get.mockImplementation((path: string) => {
    if (path === '/packages') return list instanceof Error ? Promise.reject(list) : Promise.resolve(list);
    const id = path.replace('/packages/', '');
    return details[id] ? details[id]() : Promise.reject(new ApiError('not found', 404, null));
  });
}

const cardNames = () => screen.queryAllByTestId('package-card').map((c) => within(c).getByRole('heading').textContent);
const search = (text: string) => fireEvent.change(screen.getByLabelText('搜索 AI 团队方案'), { target: { value: text } });

beforeEach(() => {
  get.mockReset();
});

describe('levels and search', () => {
  it.each([
    ['beginner', '入门', '#10b981'],
    ['intermediate', '进阶', '#f59e0b'],
    ['advanced', '高级', '#ef4444'],
    ['expert', '入门', '#10b981'],
    [undefined, '入门', '#10b981'],
  ])('%s shows %s in %s', (key, label, color) => {
    expect(levelLook(key)).toMatchObject({ label, color });
  });

  it.each([
    ['', ['a', 'b', 'c']],
    ['电商', ['a']],
    ['SHOP', ['a']],
    ['招生', ['c']],
    ['餐饮', ['b']],
    ['无此方案', []],
  ])('search %j shows %j', (text, ids) => {
    expect(filterPackages(PACKAGES, text).map((p) => p.id)).toEqual(ids);
  });
});

describe('TeamPlansPage', () => {
  it('lists the packages in order with figures, level chips and the first three tags', async () => {
    serve({ items: PACKAGES });
    render(<TeamPlansPage />);
    expect(screen.getByTestId('plans-loading')).toBeInTheDocument();
    await flush();
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('AI 团队方案');
    expect(screen.getByText('浏览各行业 AI 团队方案，了解更多请前往 Web 端')).toBeInTheDocument();
    expect(screen.getByRole('link', { name: /Web 端完整浏览/ })).toHaveAttribute('href', 'http://localhost:3000/packages');
    expect(screen.getByLabelText('搜索 AI 团队方案')).toHaveAttribute('placeholder', '搜索 AI 团队方案名称、行业…');
    expect(cardNames()).toEqual(['Shop Starter', '门店助手', '教培招生']);
    const [first, second] = screen.getAllByTestId('package-card');
    expect(first).toHaveTextContent('2 人');
    expect(first).toHaveTextContent('3 技能');
    expect(first).toHaveTextContent('1 工作流');
    expect(within(first).getAllByTestId('package-tag').map((t) => t.textContent)).toEqual(['t1', 't2', 't3']);
    expect(within(first).getByTestId('level-chip')).toHaveTextContent('高级');
    expect(within(second).getByTestId('level-chip')).toHaveTextContent('入门');
    expect(within(second).getByTestId('level-chip')).toHaveStyle({ color: legibleColour('#10b981', 'light') });
  });

  it('filters on every keystroke without a request and tells when nothing matches', async () => {
    serve({ items: PACKAGES });
    render(<TeamPlansPage />);
    await flush();
    search('电商');
    expect(cardNames()).toEqual(['Shop Starter']);
    search('无此方案');
    expect(screen.getByText('未找到匹配的 AI 团队方案')).toBeInTheDocument();
    expect(screen.getByText('更多 AI 团队方案即将上线')).toBeInTheDocument();
    search('');
    expect(cardNames()).toHaveLength(3);
    expect(get).toHaveBeenCalledTimes(1);
  });

  it('a failed list is told as a failure with 重试, not as "暂无 AI 团队方案"', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    serve(new ApiError('down', 503, null));
    render(<TeamPlansPage />);
    await flush();
    expect(screen.queryByText('暂无 AI 团队方案')).toBeNull();
    expect(screen.getByRole('alert')).toHaveTextContent('AI 团队方案加载失败：down');
    expect(error).toHaveBeenCalledWith('Failed to fetch packages:', expect.any(ApiError));
    serve({ items: PACKAGES });
    fireEvent.click(screen.getByRole('button', { name: '重试' }));
    await flush();
    expect(cardNames()).toHaveLength(3);
    error.mockRestore();
  });

  it('opens a detail with every section, links to the console, and returns to the list with the search kept', async () => {
    let answer!: (v: unknown) => void;
    serve({ items: PACKAGES }, { a: () => new Promise((res) => (answer = res)) });
    render(<TeamPlansPage />);
    await flush();
    search('shop');
    fireEvent.click(screen.getByTestId('package-card'));
    expect(get).toHaveBeenLastCalledWith('/packages/a');
    expect(screen.getByTestId('detail-loading')).toBeInTheDocument();
    answer(detail());
    await flush();
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Shop Starter');
    expect(screen.getByText('电商 · v1.2')).toBeInTheDocument();
    expect(screen.getByTestId('package-price')).toHaveTextContent('¥299/月');
    expect(screen.getAllByTestId('detail-tag')).toHaveLength(5);
    expect(screen.getByRole('link', { name: /前往 Web 端录用/ })).toHaveAttribute('href', 'http://localhost:3000/packages/a');
    const team = screen.getByRole('region', { name: '团队成员' });
    expect(within(team).getAllByRole('listitem').map((li) => li.textContent)).toEqual(['1运营专员上架', '2客服专员']);
    expect(screen.getByRole('region', { name: '技能包' })).toHaveTextContent('商品运营包标题优化价格监控');
    const flows = screen.getByRole('region', { name: '预置工作流' });
    expect(flows).toHaveTextContent('触发：每天 09:00');
    expect(within(flows).getAllByText(/^触发：/)).toHaveLength(1);

    fireEvent.click(screen.getByRole('button', { name: /返回列表/ }));
    expect((screen.getByLabelText('搜索 AI 团队方案') as HTMLInputElement).value).toBe('shop');
    expect(cardNames()).toEqual(['Shop Starter']);
    expect(get).toHaveBeenCalledTimes(2); // the list is not loaded again
  });

  it('a bare detail shows only the first card, without price; a failed one says so', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    serve({ items: PACKAGES }, {
      a: () => Promise.resolve(detail({ monthly_price: 0, summary: undefined, tags: [], team: [], skill_packs: [], workflows: [] })),
    });
    render(<TeamPlansPage />);
    await flush();
    fireEvent.click(screen.getAllByTestId('package-card')[0]);
    await flush();
    expect(screen.queryByTestId('package-price')).toBeNull();
    expect(screen.queryByRole('region', { name: '团队成员' })).toBeNull();
    expect(screen.queryByRole('region', { name: '技能包' })).toBeNull();
    expect(screen.queryByRole('region', { name: '预置工作流' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /返回列表/ }));
    fireEvent.click(screen.getAllByTestId('package-card')[1]);
    await flush();
    expect(screen.getByText('加载失败，请返回重试')).toBeInTheDocument();
    expect(error).toHaveBeenCalledWith('Failed to fetch detail:', expect.any(ApiError));
    // 重试 asks for the same package again.
    serve({ items: PACKAGES }, { b: () => Promise.resolve(detail({ id: 'b', name: '门店助手' })) });
    fireEvent.click(screen.getByRole('button', { name: '重试' }));
    await flush();
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('门店助手');
    error.mockRestore();
  });
});
