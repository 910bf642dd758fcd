import { useReachability } from '../foundation/reachability';
import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Discovery } from '../foundation/types';
import { DiscoveriesPanel, levelRank, shortBody, sortDiscoveries } from './DiscoveriesPanel';
import { deferred, fakeBackend, flush, reply, type FakeBackend } from '../foundation/testing/fakeBackend';

const d = (id: number, level: string, extra: Partial<Discovery> = {}): Discovery => ({
  id, level, level_emoji: '🔔', level_color: '#ef4444', title: `发现${id}`, body: `内容${id}`, ...extra,
});

let backend: FakeBackend;
beforeEach(() => {
  backend = fakeBackend();
});
afterEach(() => backend.uninstall());

describe('ordering and text', () => {
  it.each([
    ['urgent', 0],
    ['attention', 1],
    ['suggestion', 2],
    ['info', 9],
    ['constructor', 9],
  ])('rank of %s is %i', (level, rank) => expect(levelRank(level)).toBe(rank));

  it('sorts a copy by rank, keeping the received order within a rank', () => {
    const input = [d(1, 'suggestion'), d(2, 'urgent'), d(3, 'info'), d(4, 'attention'), d(5, 'urgent')];
    expect(sortDiscoveries(input).map((x) => x.id)).toEqual([2, 5, 4, 1, 3]);
    expect(input.map((x) => x.id)).toEqual([1, 2, 3, 4, 5]);
  });

  it.each([
    [80, 80, false],
    [81, 80, true],
  ])('a body of %i characters shows %i and an ellipsis: %s', (n, shown, ellipsis) => {
    const out = shortBody('字'.repeat(n));
    expect(Array.from(out.replace('…', '')).length).toBe(shown);
    expect(out.endsWith('…')).toBe(ellipsis);
  });
});

describe('DiscoveriesPanel', () => {
  async function mount(items: Discovery[]) {
    backend.on('GET /discoveries', { items });
    render(<DiscoveriesPanel />);
    await flush();
  }
  const rows = () => screen.queryAllByTestId('discovery-row');

  it('asks for pending items and shows them most urgent first with level chips, badge and links', async () => {
    await mount([
      d(1, 'suggestion', { link: 'https://example.com/1' }),
      d(2, 'urgent'),
      d(3, 'info', { level_color: '#123456' }),
      d(4, 'attention'),
    ]);
    expect(backend.requests('GET /discoveries')[0].query.get('status')).toBe('pending');
    expect(rows().map((r) => r.getAttribute('data-level'))).toEqual(['urgent', 'attention', 'suggestion', 'info']);
    expect(screen.getByTestId('discoveries-count')).toHaveTextContent('4');
    // Levels read as words.
    expect(rows().map((r) => within(r).getByTestId('level-chip').textContent)).toEqual(['紧急', '关注', '建议', '提示']);
    const chip = within(rows()[3]).getByText('提示');
    expect(chip).toHaveStyle({ color: '#123456' });
    expect(rows()[0].className).toContain('bg-red-50');
    expect(within(rows()[2]).getByRole('link', { name: /查看详情/ })).toHaveAttribute('href', 'https://example.com/1');
    expect(within(rows()[2]).getByRole('link')).toHaveAttribute('target', '_blank');
    expect(within(rows()[0]).queryByRole('link')).toBeNull();
  });

  it('acknowledging and dismissing remove the row by id and say so', async () => {
    backend.on('PUT /discoveries/2/acknowledge', { ok: true });
    backend.on('PUT /discoveries/1/dismiss', { ok: true });
    await mount([d(1, 'attention'), d(2, 'urgent')]);
    await userEvent.click(within(rows()[0]).getByRole('button', { name: /已知悉/ }));
    await flush();
    expect(rows().map((r) => within(r).getByText(/^发现/).textContent)).toEqual(['发现1']);
    expect(screen.getByRole('status')).toHaveTextContent('已知悉');
    await userEvent.click(screen.getByRole('button', { name: '忽略' }));
    await flush();
    expect(screen.getByRole('status')).toHaveTextContent('已忽略');
    expect(rows()).toHaveLength(0);
    expect(screen.getByText('一切正常，AI 员工正在努力工作中 💪')).toBeInTheDocument();
    expect(screen.queryByTestId('discoveries-count')).toBeNull();
  });

  it('a failed action keeps the row, reports the failure and can be tried again', async () => {
    backend.on('PUT /discoveries/7/acknowledge', reply(500, { detail: 'down' }));
    await mount([d(7, 'urgent')]);
    await userEvent.click(screen.getByRole('button', { name: /已知悉/ }));
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('操作失败，请重试');
    expect(rows()).toHaveLength(1);
    expect(screen.getByRole('button', { name: /已知悉/ })).toBeEnabled();
    backend.on('PUT /discoveries/7/acknowledge', { ok: true });
    await userEvent.click(screen.getByRole('button', { name: /已知悉/ }));
    await flush();
    expect(rows()).toHaveLength(0);
  });

  it('rows resolve independently; answers in any order remove the right rows', async () => {
    const first = deferred();
    const second = deferred();
    backend.on('PUT /discoveries/1/acknowledge', () => first.promise);
    backend.on('PUT /discoveries/2/dismiss', () => second.promise);
    await mount([d(1, 'urgent'), d(2, 'urgent'), d(3, 'urgent')]);
    await userEvent.click(within(rows()[0]).getByRole('button', { name: /已知悉/ }));
    await userEvent.click(within(rows()[1]).getByRole('button', { name: '忽略' }));
    await flush();
    // Both rows stay locked while their own request runs.
    for (const r of rows().slice(0, 2)) {
      for (const b of within(r).getAllByRole('button')) expect(b).toBeDisabled();
    }
    expect(within(rows()[2]).getByRole('button', { name: '忽略' })).toBeEnabled();
    second.resolve({ ok: true });
    await flush();
    expect(rows().map((r) => r.textContent)).toEqual([expect.stringContaining('发现1'), expect.stringContaining('发现3')]);
    expect(within(rows()[0]).getByRole('button', { name: '忽略' })).toBeDisabled();
    first.resolve({ ok: true });
    await flush();
    expect(rows()).toHaveLength(1);
    expect(rows()[0]).toHaveTextContent('发现3');
  });

  it('a long discovery is readable in full: a title on the short line and 展开全文', async () => {
    const body = '库存预警：'.repeat(40);
    await mount([d(1, 'urgent', { body })]);
    const row = rows()[0];
    expect(within(row).getByTitle(body)).toBeInTheDocument();
    expect(row).not.toHaveTextContent(body);
    await userEvent.click(within(row).getByRole('button', { name: '展开全文' }));
    expect(row).toHaveTextContent(body);
    expect(within(row).getByRole('button', { name: '收起' })).toHaveAttribute('aria-expanded', 'true');
  });

  it('a failed reload keeps the rows, marked as old', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    await mount([d(1, 'urgent')]);
    backend.on('GET /discoveries', reply(503, { detail: 'busy' }));
    await act(() => useReachability.setState((st) => ({ resumes: st.resumes + 1 })));
    await flush();
    expect(rows()).toHaveLength(1);
    expect(screen.getByTestId('stale-line')).toHaveTextContent('更新失败');
    log.mockRestore();
  });

  it('a failed load is told as a failure with 重试, never as the all-clear line, and logged', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on('GET /discoveries', reply(500, { detail: 'down' }));
    render(<DiscoveriesPanel />);
    await flush();
    expect(screen.queryByText('一切正常，AI 员工正在努力工作中 💪')).toBeNull();
    expect(screen.getByRole('alert')).toHaveTextContent('down');
    expect(log).toHaveBeenCalledWith('Failed to fetch discoveries:', expect.anything());
    backend.on('GET /discoveries', { items: [] });
    await userEvent.click(within(screen.getByRole('alert')).getByRole('button', { name: '重试' }));
    await flush();
    expect(screen.getByText('一切正常，AI 员工正在努力工作中 💪')).toBeInTheDocument();
    log.mockRestore();
  });
});
