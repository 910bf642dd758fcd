import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { GrowthReport } from '../foundation/types';
import { legibleColour } from '../foundation/legibleColour';

const get = vi.fn();
vi.mock('../foundation/api', async (importOriginal) => {
  const real = await importOriginal<typeof import('../foundation/api')>();
  return { ...real, api: { get: (...a: unknown[]) => get(...a) } };
});

import { useReachability } from '../foundation/reachability';
import {
  GROWTH_AMBER, GROWTH_GREEN, GROWTH_RED, GrowthPanel, percentColor, rateColor, trendBars,
} from './GrowthPanel';

const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

function report(extra: Partial<GrowthReport> = {}): GrowthReport {
  return {
    first_success_rate: 0.795,
    human_confirmation_rate: 0.25,
    approved_sops: 3,
    avg_satisfaction: 4,
    first_success_trend: Array.from({ length: 12 }, () => ({ rate: 0 })),
    total_sops: 5,
    sop_total_uses: 42,
    total_tasks: 17,
    milestones: [],
    ...extra,
  };
}


/** A tile's colour as it is drawn on the light surface (deepened to a legible shade), as CSS reads it back. */
function drawn(hex: string): string {
  const legible = legibleColour(hex, 'light');
  const [r, g, b] = [1, 3, 5].map((k) => parseInt(legible.slice(k, k + 2), 16));
  return `rgb(${r}, ${g}, ${b})`;
}
describe('colour thresholds', () => {
  it.each([
    [100, GROWTH_GREEN],
    [80, GROWTH_GREEN],
    [79, GROWTH_AMBER],
    [50, GROWTH_AMBER],
    [49, GROWTH_RED],
    [0, GROWTH_RED],
  ])('percentage %s', (p, c) => expect(percentColor(p)).toBe(c));

  it.each([
    [0.8, GROWTH_GREEN],
    [0.79, GROWTH_AMBER],
    [0.5, GROWTH_AMBER],
    [0.49, GROWTH_RED],
  ])('rate %s', (r, c) => expect(rateColor(r)).toBe(c));
});

describe('trendBars', () => {
  it.each([
    ['twelve zeros', Array.from({ length: 12 }, () => ({ rate: 0 }))],
    ['twelve nulls', Array.from({ length: 12 }, () => ({ rate: null }))],
    ['empty', []],
    ['absent', undefined],
  ])('%s hides the chart', (_n, trend) => expect(trendBars(trend as never)).toBeNull());

  it('a single week at 0.4 is the peak: 50 px red, the others 2 px stubs', () => {
    const trend = Array.from({ length: 12 }, (_, i) => ({ rate: i === 5 ? 0.4 : null }));
    const bars = trendBars(trend)!;
    expect(bars).toHaveLength(12);
    expect(bars[5]).toEqual({ rate: 0.4, height: 50, color: GROWTH_RED });
    expect(bars.filter((b) => b.height === 2)).toHaveLength(11);
  });

  it('scales against the best week: 0.9 is 50 px, 0.45 is 25 px', () => {
    const bars = trendBars([{ rate: 0.9 }, { rate: 0.45 }, { rate: 0.6 }])!;
    expect(bars.map((b) => b.height)).toEqual([50, 25, (0.6 / 0.9) * 50]);
    expect(bars.map((b) => b.color)).toEqual([GROWTH_GREEN, GROWTH_RED, GROWTH_AMBER]);
  });

  it('a tiny peak is floored at 0.01', () => {
    const bars = trendBars([{ rate: 0.005 }])!;
    expect(bars[0].height).toBe(25);
  });
});

describe('GrowthPanel', () => {
  beforeEach(() => {
    get.mockReset();
  });

  const tileValues = () =>
    screen.getAllByTestId('growth-tile').map((t) => ({
      label: t.firstElementChild!.textContent,
      value: within(t).getByTestId('growth-tile-value').textContent,
      color: (within(t).getByTestId('growth-tile-value') as HTMLElement).style.color,
    }));

  it('draws the tiles, hides an all-zero trend and counts milestones', async () => {
    get.mockResolvedValue(
      report({
        milestones: [
          { id: 1, name: '首单', description: '完成第一个任务', achieved: true },
          { id: 2, name: '十连胜', description: '连续十次成功', achieved: false },
          { id: 3, name: '老手', description: '完成 100 个任务', achieved: false },
        ],
      }),
    );
    render(<GrowthPanel employeeId="e1" />);
    expect(screen.getByTestId('growth-loading')).toBeInTheDocument();
    await flush();
    expect(get).toHaveBeenCalledWith('/sops/growth/e1');
    expect(tileValues()).toEqual([
      { label: '首次成功率', value: '80%', color: drawn('#10b981') },
      { label: '人工确认率', value: '25%', color: drawn('#3b82f6') },
      { label: '已生效 SOP', value: '3', color: drawn('#a855f7') },
      { label: '满意度', value: '4.0', color: drawn('#f59e0b') },
    ]);
    expect(screen.queryByText('成功率趋势（近 12 周）')).toBeNull();
    expect(screen.getByText('成长里程碑 (1/3)')).toBeInTheDocument();
    const rows = screen.getAllByTestId('growth-milestone');
    expect(rows.map((r) => r.dataset.achieved)).toEqual(['true', 'false', 'false']);
    const usage = screen.getByText('SOP 使用统计').closest('div')!.parentElement!;
    expect(usage).toHaveTextContent('5全部 SOP42总使用次数17完成任务');
  });

  it.each([
    [0.494, '49%', drawn('#ef4444')],
    [0.5, '50%', drawn('#f59e0b')],
  ])('first success %s shows %s in its colour', async (rate, text, color) => {
    get.mockResolvedValue(report({ first_success_rate: rate }));
    render(<GrowthPanel employeeId="e1" />);
    await flush();
    expect(tileValues()[0]).toMatchObject({ value: text, color });
  });

  it('draws the bar strip with the accent-coloured heading icon', async () => {
    const trend = Array.from({ length: 12 }, (_, i) => ({ rate: i === 11 ? 0.9 : i === 10 ? 0.45 : 0 }));
    get.mockResolvedValue(report({ first_success_trend: trend }));
    render(<GrowthPanel employeeId={7} accentColor="#123456" />);
    await flush();
    const heading = screen.getByText('成功率趋势（近 12 周）');
    expect((heading.previousElementSibling as unknown as HTMLElement).style.color).toBe('rgb(18, 52, 86)');
    const bars = screen.getAllByTestId('growth-bar');
    expect(bars.map((b) => b.style.height)).toEqual([...Array(10).fill('2px'), '25px', '50px']);
    expect(screen.getByText('12 周前')).toBeInTheDocument();
    expect(screen.getByText('本周')).toBeInTheDocument();
  });

  it('a failed request is said with 重试, never as the waiting line; 重试 asks again', async () => {
    get.mockRejectedValue(new Error('boom'));
    render(<GrowthPanel employeeId="e1" />);
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('boom');
    expect(screen.queryByText('AI 员工还在积累经验，成长数据即将呈现')).toBeNull();
    get.mockResolvedValue(report());
    fireEvent.click(screen.getByRole('button', { name: '重试' }));
    await flush();
    expect(get).toHaveBeenCalledTimes(2);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getAllByTestId('growth-tile')).toHaveLength(4);
  });

  it('a failed reload keeps the report shown under the stale line; its 重试 brings fresh figures and the line goes', async () => {
    get.mockResolvedValue(report({ approved_sops: 3 }));
    render(<GrowthPanel employeeId="e1" />);
    await flush();
    expect(screen.queryByTestId('stale-line')).toBeNull();

    get.mockRejectedValue(new Error('down'));
    await act(() => useReachability.setState((st) => ({ resumes: st.resumes + 1 })));
    await flush();
    expect(tileValues()[2].value).toBe('3');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByTestId('stale-line')).toHaveTextContent(/^更新失败（\d\d:\d\d 的数据）· 重试$/);

    get.mockResolvedValue(report({ approved_sops: 4 }));
    fireEvent.click(within(screen.getByTestId('stale-line')).getByRole('button', { name: '重试' }));
    await flush();
    expect(tileValues()[2].value).toBe('4');
    expect(screen.queryByTestId('stale-line')).toBeNull();
  });

  it('sends nothing without an employee and reloads when the employee changes', async () => {
    get.mockResolvedValue(report());
    const { rerender } = render(<GrowthPanel employeeId={null} />);
    await flush();
    expect(get).not.toHaveBeenCalled();
    expect(screen.getByTestId('growth-loading')).toBeInTheDocument();
    rerender(<GrowthPanel employeeId="a" />);
    await flush();
    rerender(<GrowthPanel employeeId="b" />);
    await flush();
    expect(get.mock.calls.map((c) => c[0])).toEqual(['/sops/growth/a', '/sops/growth/b']);
  });

  it('a late answer for an earlier employee does not overwrite the current one', async () => {
    let resolveA!: (r: GrowthReport) => void;
    get.mockImplementation((path: string) =>
      path.endsWith('/a')
        ? new Promise((res) => (resolveA = res))
        : Promise.resolve(report({ approved_sops: 9 })),
    );
    const { rerender } = render(<GrowthPanel employeeId="a" />);
    rerender(<GrowthPanel employeeId="b" />);
    await flush();
    resolveA(report({ approved_sops: 1 }));
    await flush();
    expect(tileValues()[2].value).toBe('9');
  });
});
