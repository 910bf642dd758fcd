import { render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { formatDate } from '../format';
import type { WorkReport } from '../types';
import { Inbox } from 'lucide-react';
import { ReportCard, localReportTitle } from './ReportCard';
import { DashboardStatTile, ReportStatTile, TaskStatTile } from './StatTile';

describe('report title day', () => {
  const at = '2027-01-02T20:30:00Z';
  it.each([
    ['the writer\'s UTC day becomes the owner\'s day', '小王 的工作日报（2027-01-02）', at, `小王 的工作日报（${formatDate(at)}）`],
    ['another day in the title stays', '小王 的周报（2026-12-27）', at, '小王 的周报（2026-12-27）'],
    ['no time: the title as sent', '小王 的工作日报（2027-01-02）', '', '小王 的工作日报（2027-01-02）'],
    ['a number for a title reads as written', 42 as unknown as string, at, '42'],
  ])('%s', (_n, title, createdAt, shown) => expect(localReportTitle(title, createdAt)).toBe(shown));
});

describe('ReportCard', () => {
  it('shows figures grouped, a rate as sent, and skips entries that are no text', () => {
    const report = {
      title: '周报', created_at: '2027-01-02T08:00:00Z', period: 'weekly', summary: '本周很忙',
      metrics: { total: 12345, completed: 12000, completion_rate: 97.2, running: 3 },
      highlights: ['完成「上新」', { x: 1 }, ''], todos: null,
    } as unknown as WorkReport;
    render(<ReportCard report={report} />);
    const card = screen.getByTestId('report-card');
    expect(within(card).getByTestId('period-badge')).toHaveTextContent('周报');
    expect(card).toHaveTextContent('12,345总任务');
    expect(card).toHaveTextContent('12,000已完成');
    expect(card).toHaveTextContent('97.2%成功率');
    expect(within(card).getByTestId('highlights').querySelectorAll('li')).toHaveLength(1);
    expect(within(card).queryByTestId('todos')).toBeNull();
  });
});

describe('ReportCard of a period without tasks', () => {
  it('has no success rate rather than 0%', () => {
    const report = {
      title: '日报', created_at: '2027-01-02T08:00:00Z', period: 'daily', summary: '今天还没有任务记录',
      metrics: { total: 0, completed: 0, completion_rate: 0, running: 0 },
    } as unknown as WorkReport;
    render(<ReportCard report={report} />);
    const card = screen.getByTestId('report-card');
    expect(card).toHaveTextContent('—成功率');
    expect(card).not.toHaveTextContent('0%');
  });
});

describe('tile figures', () => {
  it.each<[unknown, string]>([
    [62069, '62,069'],
    [5000, '5,000'],
    [0.25, '0.3'],
    ['1.3', '1.3'],
  ])('%j shows as %s on every tile', (value, shown) => {
    render(
      <>
        <TaskStatTile label="t" value={value as number} />
        <ReportStatTile label="r" value={value as number} />
        <DashboardStatTile icon={Inbox} label="d" value={value as number} color="blue" />
      </>,
    );
    expect(screen.getAllByText(shown)).toHaveLength(3);
  });
});
