import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { SavingsChart, TaskStatusChart, shares } from './charts';

describe('chart shares', () => {
  it.each([
    [[1, 1, 2], [25, 25, 50]],
    [[0, 0], [0, 0]],
    [[-3, 3], [0, 100]],
    [[Number.NaN, 4], [0, 100]],
  ])('shares of %j are %j', (values, pct) => expect(shares(values)).toEqual(pct));
});

describe('TaskStatusChart', () => {
  it('draws each status as its share of one bar, with the counts in words', () => {
    render(<TaskStatusChart summary={{ completed: 1200, running: 300, pending: 0, failed: 500 }} />);
    const bar = screen.getByRole('img');
    expect(bar).toHaveAccessibleName('任务状态分布：已完成 1,200 项，进行中 300 项，待处理 0 项，失败 500 项');
    const widths = Array.from(bar.querySelectorAll<HTMLElement>('[data-part]')).map((p) => [p.dataset.part, p.style.width]);
    // A status without tasks draws no part.
    expect(widths).toEqual([['completed', '60%'], ['running', '15%'], ['failed', '25%']]);
    expect(screen.getAllByTestId('chart-legend').map((l) => l.textContent)).toEqual([
      '已完成 1,200 项（60%）', '进行中 300 项（15%）', '待处理 0 项（0%）', '失败 500 项（25%）',
    ]);
  });

  it('draws nothing without tasks (no invented split)', () => {
    const { container } = render(<TaskStatusChart summary={{ completed: 0 }} />);
    expect(container).toBeEmptyDOMElement();
  });
});

describe('SavingsChart', () => {
  it.each([
    ['saving more than spent', 25800, 1999, { savings: '100%', cost: `${(1999 / 25800) * 100}%` }],
    ['spending more than saved', 1000, 4000, { savings: '25%', cost: '100%' }],
  ])('%s: both bars on one scale', (_n, savings, cost, widths) => {
    const { container } = render(<SavingsChart savings={savings} cost={cost} />);
    const parts = Object.fromEntries(
      Array.from(container.querySelectorAll<HTMLElement>('[data-part]')).map((p) => [p.dataset.part, p.style.width]),
    );
    expect(parts).toEqual(widths);
  });

  it('draws nothing when neither figure is known', () => {
    const { container } = render(<SavingsChart savings={0} cost={0} />);
    expect(container).toBeEmptyDOMElement();
  });
});
