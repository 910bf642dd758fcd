import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RoiCard, roiProgress } from './RoiCard';
import { ShopSnapshotCard, formatWan, metricLook, metricValue, syncTimeText, trendChip } from './ShopSnapshotCard';
import { fakeBackend, flush, reply, type FakeBackend } from '../foundation/testing/fakeBackend';
import { useReachability } from '../foundation/reachability';

let backend: FakeBackend;
beforeEach(() => {
  backend = fakeBackend();
});
afterEach(() => backend.uninstall());

describe('formatWan', () => {
  it.each([
    [0, '0'],
    [9876.4, '9,876'],
    [9999.6, '10,000'],
    [10000, '1.0万'],
    [-9876.4, '-9,876'],
    [-12345, '-1.2万'],
    [12345, '1.2万'],
    [25800, '2.6万'],
    [1234567, '123.5万'],
  ])('%d → %s', (n, text) => expect(formatWan(n)).toBe(text));
});

describe('shop metric pieces', () => {
  it.each([
    ['up', 4.25, 'up', '4.3%'],
    ['down', -4.25, 'down', '4.3%'],
    ['falling', -1, 'down', '1.0%'],
    ['flat', 12, 'flat', '持平'],
    ['up', 0, 'flat', '持平'],
  ])('trend %s with change %d → %s %s', (trend, change_pct, kind, text) =>
    expect(trendChip({ trend, change_pct })).toEqual({ kind, text }));

  it.each([
    [{ value: 3.456, unit: '%' }, { prefix: '', text: '3.5', suffix: '%' }],
    [{ value: 12345, unit: '¥' }, { prefix: '¥', text: '1.2万', suffix: '' }],
    [{ value: 1234, unit: '人' }, { prefix: '', text: '1,234', suffix: '' }],
  ])('value %j → %j', (metric, shown) => expect(metricValue(metric)).toEqual(shown));

  it.each([
    ['访客数', '#0033FF'],
    ['转化率', '#977DFF'],
    ['成交额', '#10b981'],
    ['客单价', '#f59e0b'],
    ['退款率', '#0033FF'],
  ])('%s is drawn in %s', (name, color) => expect(metricLook(name).color).toBe(color));

  const NOW = new Date(2025, 5, 10, 12, 0, 0);
  const ago = (minutes: number) => new Date(NOW.getTime() - minutes * 60000).toISOString();
  it.each([
    [undefined, '未同步'],
    ['', '未同步'],
    [ago(0.5), '刚刚同步'],
    [ago(59), '59 分钟前同步'],
    [ago(60), '1 小时前同步'],
    [ago(23 * 60 + 59), '23 小时前同步'],
    [ago(24 * 60), '2025/6/9 12:00'],
  ])('synced %s → %s', (at, text) => expect(syncTimeText(at, NOW)).toBe(text));
});

describe('RoiCard', () => {
  const full = {
    available: true, usage_days: 30, completed_tasks: 128, equivalent_headcount: 1.25, ai_work_hours: 1234.6,
    monthly_savings: 25800, monthly_cost: 1999, roi_multiple: 12.94,
  };

  it('draws nothing while waiting, then the full figures', async () => {
    let release!: () => void;
    backend.on('GET /roi', () => new Promise((res) => (release = () => res(full))));
    const { container } = render(<RoiCard />);
    await flush();
    expect(container).toBeEmptyDOMElement();
    release();
    await flush();
    expect(screen.getByText('ROI 效果')).toBeInTheDocument();
    expect(screen.getByText('已使用 30 天 · 128 项任务')).toBeInTheDocument();
    expect(screen.getByTestId('roi-headline')).toHaveTextContent('1.3');
    const tile = (label: string) => screen.getByText(label).closest('div.rounded-xl') as HTMLElement;
    // The tile is the headline's figure in the headline's unit.
    expect(tile('等效人力')).toHaveTextContent('1.3人月累计 1,235 小时 AI 工作量');
    expect(tile('月度节省')).toHaveTextContent('2.6万元等效人力成本折算');
    expect(tile('ROI 倍数')).toHaveTextContent('12.9倍月投入 1,999 vs 节省 2.6万');
    expect(tile('累计工时')).toHaveTextContent('1,235小时完成 128 项任务');
    expect(backend.requests('GET /roi')).toHaveLength(1);
    expect(screen.getByTestId('savings-chart')).toHaveAccessibleName('节省与投入：月节省 2.6万 元，月投入 1,999 元');
  });

  it.each([
    ['pays off', 12.94, 1999, '#8b5cf6', false],
    ['exactly even', 1, 25800, '#8b5cf6', false],
    ['costs more than it saves', 0.5, 51600, '#b45309', true],
  ])('ROI %s (%s×): the tile is not celebrated below 1', async (_n, roi, cost, colour, warned) => {
    backend.on('GET /roi', { ...full, roi_multiple: roi, monthly_cost: cost });
    render(<RoiCard />);
    await flush();
    const tile = screen.getByText('ROI 倍数').closest('div.rounded-xl') as HTMLElement;
    expect(tile.querySelector('[style]')!.getAttribute('style')).toContain(colour === '#8b5cf6' ? 'rgb(139, 92, 246)' : 'rgb(180, 83, 9)');
    expect(tile.textContent!.includes('投入暂高于节省')).toBe(warned);
    const costBar = screen.getByTestId('savings-chart').querySelector('[data-part="cost"]')!;
    expect(costBar.className).toContain(warned ? 'bg-amber-500' : 'bg-gray-400');
  });

  it.each([
    ['3 days', { available: false, usage_days: 3 }, '使用一周后为你计算 ROI', '已使用 3 天，还需 4 天', 300 / 7],
    ['0 days', { available: false, usage_days: 0 }, '使用一周后为你计算 ROI', null, 0],
    ['7 days', { available: false, usage_days: 7 }, '使用一周后为你计算 ROI', null, 100],
    ['10 days, backend message', { available: false, usage_days: 10, message: '数据还不够' }, '数据还不够', null, 100],
  ])('not available: %s', async (_n, answer, text, usage, percent) => {
    backend.on('GET /roi', answer);
    render(<RoiCard />);
    await flush();
    expect(screen.getByText('ROI 计算中')).toBeInTheDocument();
    expect(screen.getByText(text)).toBeInTheDocument();
    const line = screen.queryByTestId('roi-usage-line');
    if (usage) expect(line).toHaveTextContent(usage);
    else expect(line).toBeNull();
    expect(Number(screen.getByTestId('roi-progress-fill').dataset.percent)).toBeCloseTo(percent, 5);
  });

  it.each([
    [-2, 0],
    [undefined, 0],
    [3.5, 50],
    [70, 100],
  ])('progress of %s days is %d%%', (days, percent) => expect(roiProgress(days)).toBeCloseTo(percent, 5));
});

describe('ShopSnapshotCard', () => {
  const mount = async () => {
    render(
      <MemoryRouter>
        <ShopSnapshotCard />
      </MemoryRouter>,
    );
    await flush();
  };

  it('shows the shop, the sync time and one tile per metric in the order received', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2025, 5, 10, 12, 0, 0));
    backend.on('GET /ecommerce/snapshot-v2', {
      connected: true, onboarding: false, platform: '微店', shop_name: '老王的店',
      synced_at: new Date(2025, 5, 10, 11, 1, 0).toISOString(),
      metrics: [
        { name: '成交额', value: 25800, unit: '¥', change_pct: 12.34, trend: 'up' },
        { name: '转化率', value: 3.456, unit: '%', change_pct: -4.25, trend: 'down' },
        { name: '访客数', value: 980, unit: '人', change_pct: 0, trend: 'up' },
      ],
    });
    await mount();
    vi.useRealTimers();
    expect(screen.getByText('经营快照')).toBeInTheDocument();
    expect(screen.getByTestId('shop-line')).toHaveTextContent('微店 · 老王的店');
    expect(screen.getByText('59 分钟前同步')).toBeInTheDocument();
    const tiles = screen.getAllByTestId('shop-metric');
    expect(tiles.map((t) => t.textContent)).toEqual([
      '成交额¥2.6万12.3%',
      '转化率3.5%4.3%',
      '访客数980持平',
    ]);
    expect(tiles.map((t) => t.querySelector('[data-trend]')!.getAttribute('data-trend'))).toEqual(['up', 'down', 'flat']);
    expect(within(tiles[1]).getByText('%')).toBeInTheDocument();
  });

  it('an empty shop name hides the platform line', async () => {
    backend.on('GET /ecommerce/snapshot-v2', { connected: true, onboarding: false, platform: '微店', shop_name: '', metrics: [] });
    await mount();
    expect(screen.getByText('经营快照')).toBeInTheDocument();
    expect(screen.queryByTestId('shop-line')).toBeNull();
    expect(screen.getByText('未同步')).toBeInTheDocument();
  });

  it.each([
    ['not connected', { connected: false, onboarding: false, metrics: [] }],
    ['still onboarding', { connected: true, onboarding: true, metrics: [] }],
  ])('invites to connect a shop when %s', async (_n, answer) => {
    backend.on('GET /ecommerce/snapshot-v2', answer);
    await mount();
    expect(screen.getByText('想看 AI 帮你多赚了多少钱？')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: '连接你的店铺 →' })).toBeInTheDocument();
    expect(screen.queryByText('经营快照')).toBeNull();
  });
});

/** A resume as the app counts one: every panel reloads quietly. */
const resume = () => act(() => useReachability.setState((s) => ({ resumes: s.resumes + 1 })));

const ROI = { available: true, usage_days: 30, completed_tasks: 12, equivalent_headcount: 1.5, monthly_savings: 8000, roi_multiple: 3, ai_work_hours: 120, monthly_cost: 2000 };
const SHOP = { connected: true, onboarding: false, platform: '微店', shop_name: '老王的店', metrics: [{ name: '访客数', value: 1200, unit: '人', change_pct: 2, trend: 'up' }] };

describe('the value cards when their request fails', () => {
  const cards = [
    ['RoiCard', () => <RoiCard />, 'GET /roi', ROI, 'ROI 效果', ['ROI 计算中', '使用一周后为你计算 ROI'], '1.5'],
    ['ShopSnapshotCard', () => <ShopSnapshotCard />, 'GET /ecommerce/snapshot-v2', SHOP, '经营快照', ['想看 AI 帮你多赚了多少钱？', '连接你的店铺 →'], '老王的店'],
  ] as const;

  it.each(cards)('%s: a failed first load is a failure with 重试, not the waiting or invitation card', async (_n, card, route, answer, _title, notShown, figure) => {
    backend.on(route, reply(503, { detail: '服务繁忙' }));
    render(<MemoryRouter>{card()}</MemoryRouter>);
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('服务繁忙');
    for (const text of notShown) expect(screen.queryByText(text)).toBeNull();
    backend.on(route, answer);
    await userEvent.click(screen.getByRole('button', { name: '重试' }));
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getAllByText(figure, { exact: false }).length).toBeGreaterThan(0);
  });

  it.each(cards)('%s: a failed reload keeps the figures with the one stale line', async (_n, card, route, answer, title, _notShown, figure) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2025, 5, 10, 9, 5, 0));
    backend.on(route, answer);
    render(<MemoryRouter>{card()}</MemoryRouter>);
    await flush();
    expect(screen.queryByTestId('stale-line')).toBeNull();
    vi.setSystemTime(new Date(2025, 5, 10, 9, 40, 0));
    backend.on(route, reply(500, { detail: 'down' }));
    await resume();
    await flush();
    expect(screen.getByRole('heading', { name: title })).toBeInTheDocument();
    expect(screen.getAllByText(figure, { exact: false }).length).toBeGreaterThan(0);
    expect(screen.getByTestId('stale-line')).toHaveTextContent('更新失败（09:05 的数据）· 重试');
    backend.on(route, answer);
    await userEvent.click(within(screen.getByTestId('stale-line')).getByRole('button', { name: '重试' }));
    await flush();
    expect(screen.queryByTestId('stale-line')).toBeNull();
    vi.useRealTimers();
  });
});
