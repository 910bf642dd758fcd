import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AutoGeneration, ObservationEntry, Recommendation } from '../../foundation/types';
import { deferred, fakeBackend, flush, reply, type FakeBackend } from '../../foundation/testing/fakeBackend';
import { AutoGenerationList } from './AutoGenerationList';
import { ObservationLog } from './ObservationLog';
import { SuggestionList } from './SuggestionList';

let be: FakeBackend;
beforeEach(() => {
  be = fakeBackend();
});
afterEach(() => {
  be.uninstall();
  vi.useRealTimers();
});

const rec = (id: string, extra: Partial<Recommendation> = {}): Recommendation => ({
  id,
  title: `建议${id}`,
  description: `说明${id}`,
  priority: 3,
  recommendation_type: 'workflow_optimization',
  confidence: 0.5,
  ...extra,
});

const asset = (id: string, extra: Partial<AutoGeneration> = {}): AutoGeneration => ({
  id,
  title: `方案${id}`,
  description: `描述${id}`,
  generation_type: 'workflow',
  status: 'draft',
  quality_score: 4.2,
  ...extra,
});

const cards = (testId: string) => screen.queryAllByTestId(testId);
const titles = (testId: string) => cards(testId).map((c) => c.querySelector('p')!.textContent);

describe('ObservationLog', () => {
  it('asks for 30 entries and shows each row with the parts it has', async () => {
    const entries: ObservationEntry[] = [
      { id: 1, event_type: 'task_end', source: 'command', status: 'success', intent: '标题优化', duration_ms: 1234, rating: 0, created_at: '2025-03-07T09:05:00' },
      { id: 2, event_type: 'heartbeat', created_at: '2025-03-07T09:00:00' },
    ];
    // The id goes into the path encoded.
    be.on('GET /observations/employees/e%201', { items: entries });
    render(<ObservationLog employeeId="e 1" />);
    expect(screen.getByTestId('skeleton-list')).toBeInTheDocument();
    await flush();

    expect(be.requests('GET /observations/employees/e%201')[0].query.get('limit')).toBe('30');
    const [full, bare] = cards('observation-row');
    expect(within(full).getByTestId('event-tag')).toHaveAttribute('data-tone', 'green');
    expect(within(full).getByTestId('event-tag')).toHaveTextContent('任务结束');
    expect(within(full).getByTestId('source-tag')).toHaveTextContent('指令');
    expect(within(full).getByTestId('status-dot')).toHaveAttribute('data-tone', 'green');
    expect(full).toHaveTextContent('意图: 标题优化');
    expect(full).toHaveTextContent('1.2s');
    expect(full).toHaveTextContent('评分: 0/5');
    expect(full).toHaveTextContent('2025/3/7 09:05');

    expect(within(bare).getByTestId('event-tag')).toHaveAttribute('data-tone', 'grey');
    expect(within(bare).getByTestId('event-tag')).toHaveTextContent('heartbeat（未知类型）');
    expect(within(bare).queryByTestId('source-tag')).toBeNull();
    expect(within(bare).queryByTestId('status-dot')).toBeNull();
    expect(within(bare).queryByTestId('duration')).toBeNull();
    expect(bare).not.toHaveTextContent('意图');
    expect(bare).not.toHaveTextContent('评分');
  });

  it('shows the empty state, and a failed load as the banner whose retry loads again', async () => {
    be.on('GET /observations/employees/e1', reply(500, { detail: '观察服务不可用' }));
    render(<ObservationLog employeeId="e1" />);
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('观察服务不可用');

    be.on('GET /observations/employees/e1', { items: [] });
    fireEvent.click(screen.getByRole('button', { name: '重试' }));
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('暂无观察记录')).toBeInTheDocument();
    expect(be.requests('GET /observations/employees/e1')).toHaveLength(2);
  });

  it('loads anew for another employee and keeps only the latest answer', async () => {
    const slow = deferred();
    be.on('GET /observations/employees/a', () => slow.promise);
    be.on('GET /observations/employees/b', { items: [{ id: 9, event_type: 'error', created_at: '' }] });
    const { rerender } = render(<ObservationLog employeeId="a" />);
    rerender(<ObservationLog employeeId="b" />);
    await flush();
    slow.resolve({ items: [{ id: 1, event_type: 'task_start', created_at: '' }] });
    await flush();
    expect(cards('observation-row')).toHaveLength(1);
    expect(screen.getByTestId('event-tag')).toHaveAttribute('data-tone', 'red');
  });
});

describe('SuggestionList', () => {
  it('reads the list bare or as items, with the header count, badges and bars', async () => {
    be.on('GET /recommendations/employees/e1', [
      rec('1', { priority: 3, confidence: 0.4 }),
      rec('2', { priority: 5, confidence: 0.41 }),
    ]);
    const { unmount } = render(<SuggestionList employeeId="e1" />);
    await flush();
    const q = be.requests('GET /recommendations/employees/e1')[0].query;
    expect([q.get('status'), q.get('limit')]).toEqual(['pending', '20']);
    expect(screen.getByText('待处理建议: 2 条')).toBeInTheDocument();
    const [c1, c2] = cards('suggestion-card');
    expect(within(c1).getByTestId('priority-badge')).toHaveTextContent('P3');
    expect(within(c1).getByTestId('priority-badge')).toHaveAttribute('data-tone', 'orange');
    expect(within(c1).getByTestId('confidence-bar')).toHaveAttribute('data-tone', 'grey');
    expect(within(c1).getByTestId('confidence-bar').style.width).toBe('40%');
    expect(c1).toHaveTextContent('40%');
    expect(within(c2).getByTestId('priority-badge')).toHaveAttribute('data-tone', 'grey');
    expect(within(c2).getByTestId('confidence-bar')).toHaveAttribute('data-tone', 'yellow');
    unmount();

    be.on('GET /recommendations/employees/e1', { items: [rec('3')] });
    render(<SuggestionList employeeId="e1" />);
    await flush();
    expect(titles('suggestion-card')).toEqual(['建议3']);
  });

  it('accept and dismiss take the card out by id and show a notice for 3000 ms after the last one', async () => {
    vi.useFakeTimers();
    be.on('GET /recommendations/employees/e1', { items: [rec('1'), rec('2'), rec('3')] });
    be.on('POST /recommendations/1/accept', null);
    be.on('POST /recommendations/3/dismiss', null);
    render(<SuggestionList employeeId="e1" />);
    await flush();

    fireEvent.click(within(cards('suggestion-card')[0]).getByRole('button', { name: /采纳/ }));
    await flush();
    expect(titles('suggestion-card')).toEqual(['建议2', '建议3']);
    expect(screen.getByRole('status')).toHaveTextContent('已采纳建议');

    act(() => vi.advanceTimersByTime(2000));
    fireEvent.click(within(cards('suggestion-card')[1]).getByRole('button', { name: /忽略/ }));
    await flush();
    expect(titles('suggestion-card')).toEqual(['建议2']);
    expect(screen.getByRole('status')).toHaveTextContent('已忽略建议');
    act(() => vi.advanceTimersByTime(2999));
    expect(screen.getByRole('status')).toHaveTextContent('已忽略建议');
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByRole('status')).toBeNull();
    // Sent with POST and no body; nothing reloaded.
    expect(be.requests('POST /recommendations/1/accept')[0].body).toBeNull();
    expect(be.requests('GET /recommendations/employees/e1')).toHaveLength(1);
  });

  it('each card stays busy until its own answer; a second action leaves the first busy', async () => {
    const first = deferred();
    const second = deferred();
    be.on('GET /recommendations/employees/e1', { items: [rec('1'), rec('2')] });
    be.on('POST /recommendations/1/accept', () => first.promise);
    be.on('POST /recommendations/2/accept', () => second.promise);
    render(<SuggestionList employeeId="e1" />);
    await flush();
    const accept = (i: number) => within(cards('suggestion-card')[i]).getByRole('button', { name: /采纳/ });

    fireEvent.click(accept(0));
    await flush();
    expect(accept(0)).toBeDisabled();
    fireEvent.click(accept(1));
    await flush();
    expect(accept(0)).toBeDisabled();
    expect(accept(1)).toBeDisabled();
    expect(within(cards('suggestion-card')[1]).getByRole('button', { name: /忽略/ })).toBeDisabled();

    first.resolve(null);
    await flush();
    expect(titles('suggestion-card')).toEqual(['建议2']);
    expect(accept(0)).toBeDisabled(); // 建议2, still waiting for its own answer
    second.resolve(null);
    await flush();
    expect(cards('suggestion-card')).toHaveLength(0);
  });

  it('a failed accept replaces the list with the banner; retry brings it back from the backend', async () => {
    be.on('GET /recommendations/employees/e1', { items: [rec('1'), rec('2')] });
    be.on('POST /recommendations/1/accept', reply(400, { detail: '该建议已处理' }));
    render(<SuggestionList employeeId="e1" />);
    await flush();
    fireEvent.click(within(cards('suggestion-card')[0]).getByRole('button', { name: /采纳/ }));
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('该建议已处理');
    expect(cards('suggestion-card')).toHaveLength(0);
    expect(screen.queryByText(/待处理建议/)).toBeNull();

    be.on('GET /recommendations/employees/e1', { items: [rec('2')] });
    fireEvent.click(screen.getByRole('button', { name: '重试' }));
    await flush();
    expect(titles('suggestion-card')).toEqual(['建议2']);
  });

  it('generate puts the new ones in front in answer order, or tells that there are none', async () => {
    be.on('GET /recommendations/employees/e1', { items: [rec('old')] });
    const gen = deferred();
    be.on('POST /recommendations/employees/e1/generate', () => gen.promise);
    render(<SuggestionList employeeId="e1" />);
    await flush();

    fireEvent.click(screen.getByRole('button', { name: /生成新建议/ }));
    await flush();
    const busy = screen.getByRole('button', { name: /分析中\.\.\./ });
    expect(busy).toBeDisabled();
    const sent = be.requests('POST /recommendations/employees/e1/generate')[0];
    expect(sent.query.get('days')).toBe('30');
    expect(sent.body).toBeNull();

    gen.resolve({ created: 2, recommendations: [rec('n1'), rec('n2')] });
    await flush();
    expect(titles('suggestion-card')).toEqual(['建议n1', '建议n2', '建议old']);
    expect(screen.getByRole('status')).toHaveTextContent('生成了 2 条新建议');
    expect(screen.getByRole('button', { name: /生成新建议/ })).toBeEnabled();

    be.on('POST /recommendations/employees/e1/generate', { created: 0, recommendations: [] });
    fireEvent.click(screen.getByRole('button', { name: /生成新建议/ }));
    await flush();
    expect(titles('suggestion-card')).toEqual(['建议n1', '建议n2', '建议old']);
    expect(screen.getByRole('status')).toHaveTextContent('暂无新建议，继续积累任务数据后重试');
  });

  it('a generate that gets no answer at all shows the banner in place of the panel', async () => {
    be.on('GET /recommendations/employees/e1', { items: [] });
    render(<SuggestionList employeeId="e1" />);
    await flush();
    expect(screen.getByText('暂无优化建议')).toBeInTheDocument();
    be.host.uninstall();
    const { installFakeHost } = await import('../../foundation/testing/fakeHost');
    installFakeHost(() => {
      throw new Error('');
    });
    fireEvent.click(screen.getByRole('button', { name: /生成新建议/ }));
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('proxy error');
  });

  it('new suggestions of an employee no longer shown are not put into the list', async () => {
    const gen = deferred();
    be.on('GET /recommendations/employees/a', { items: [] });
    be.on('GET /recommendations/employees/b', { items: [rec('b1')] });
    be.on('POST /recommendations/employees/a/generate', () => gen.promise);
    const { rerender } = render(<SuggestionList employeeId="a" />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: /生成新建议/ }));
    rerender(<SuggestionList employeeId="b" />);
    await flush();
    gen.resolve({ created: 1, recommendations: [rec('a1')] });
    await flush();
    expect(titles('suggestion-card')).toEqual(['建议b1']);
    expect(screen.getByRole('button', { name: /生成新建议/ })).toBeEnabled();
  });
});

describe('AutoGenerationList', () => {
  it('shows the buttons each status allows, type labels, stars and score', async () => {
    be.on('GET /auto-generations/employees/e1', {
      items: [
        asset('d', { quality_score: 3.5 }),
        asset('p', { status: 'published', generation_type: 'skill_bundle', quality_score: 3.4 }),
        asset('a', { status: 'archived', generation_type: 'custom_kind' }),
      ],
    });
    render(<AutoGenerationList employeeId="e1" />);
    await flush();
    expect(be.requests('GET /auto-generations/employees/e1')[0].query.get('limit')).toBe('20');
    expect(screen.getByText('共 3 个方案')).toBeInTheDocument();
    const [d, p, a] = cards('asset-card');
    const buttons = (el: HTMLElement) => within(el).queryAllByRole('button').map((b) => b.textContent);
    expect(buttons(d)).toEqual(['发布', '归档']);
    expect(buttons(p)).toEqual(['归档']);
    expect(buttons(a)).toEqual([]);
    expect(d).toHaveTextContent('工作流模板');
    expect(d).toHaveTextContent('草稿');
    expect(within(d).getByTestId('quality-stars')).toHaveAttribute('data-filled', '4');
    expect(d).toHaveTextContent('3.5/5.0');
    expect(p).toHaveTextContent('技能包');
    expect(within(p).getByTestId('quality-stars')).toHaveAttribute('data-filled', '3');
    expect(a).toHaveTextContent('custom_kind');
    expect(a).toHaveTextContent('已归档');
  });

  it('publish replaces the card by the answer; archive too; failures show the banner', async () => {
    be.on('GET /auto-generations/employees/e1', { items: [asset('1'), asset('2')] });
    be.on('POST /auto-generations/1/publish', asset('1', { status: 'published', title: '方案1 v2' }));
    render(<AutoGenerationList employeeId="e1" />);
    await flush();
    fireEvent.click(within(cards('asset-card')[0]).getByRole('button', { name: /发布/ }));
    await flush();
    const first = cards('asset-card')[0];
    expect(first).toHaveTextContent('方案1 v2');
    expect(first).toHaveTextContent('已发布');
    expect(within(first).queryAllByRole('button').map((b) => b.textContent)).toEqual(['归档']);
    expect(screen.getByRole('status')).toHaveTextContent('已发布');

    be.on('POST /auto-generations/1/archive', asset('1', { status: 'archived', title: '方案1 v2' }));
    fireEvent.click(within(cards('asset-card')[0]).getByRole('button', { name: /归档/ }));
    await flush();
    expect(within(cards('asset-card')[0]).queryAllByRole('button')).toHaveLength(0);
    expect(screen.getByRole('status')).toHaveTextContent('已归档');

    be.on('POST /auto-generations/2/publish', reply(400, { detail: '只有草稿可以发布' }));
    fireEvent.click(within(cards('asset-card')[1]).getByRole('button', { name: /发布/ }));
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('只有草稿可以发布');
    expect(cards('asset-card')).toHaveLength(0);
  });

  it('generate puts new drafts in front, or tells that there are none', async () => {
    be.on('GET /auto-generations/employees/e1', { items: [] });
    be.on('POST /auto-generations/employees/e1/generate', { generated: 2, items: [asset('n1'), asset('n2')] });
    render(<AutoGenerationList employeeId="e1" />);
    await flush();
    expect(screen.getByText('暂无自动生成方案')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: /生成优化方案/ }));
    await flush();
    expect(titles('asset-card')).toEqual(['方案n1', '方案n2']);
    expect(screen.getByRole('status')).toHaveTextContent('生成了 2 个优化方案');

    be.on('POST /auto-generations/employees/e1/generate', { generated: 0, items: [] });
    fireEvent.click(screen.getByRole('button', { name: /生成优化方案/ }));
    await flush();
    expect(titles('asset-card')).toEqual(['方案n1', '方案n2']);
    expect(screen.getByRole('status')).toHaveTextContent('暂无新方案，请继续积累任务数据后重试');

    be.on('POST /auto-generations/employees/e1/generate', reply(500, { detail: '生成器忙' }));
    fireEvent.click(screen.getByRole('button', { name: /生成优化方案/ }));
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('生成器忙');
  });
});

describe('generations can be cancelled', () => {
  it.each([
    ['suggestions', () => <SuggestionList employeeId="e1" />, 'GET /recommendations/employees/e1', 'POST /recommendations/employees/e1/generate',
      /生成新建议/, { items: [rec('old')] }, { created: 1, recommendations: [rec('late')] }, 'suggestion-card', ['建议old']],
    ['auto generations', () => <AutoGenerationList employeeId="e1" />, 'GET /auto-generations/employees/e1', 'POST /auto-generations/employees/e1/generate',
      /生成优化方案/, { items: [asset('old')] }, { generated: 1, items: [asset('late')] }, 'asset-card', ['方案old']],
  ] as const)('%s: 取消 frees the button, says only 已取消, keeps the list and drops the late answer', async (
    _n, panel, listRoute, generateRoute, generateName, list, late, cardId, kept,
  ) => {
    be.on(listRoute, list);
    const gen = deferred();
    be.on(generateRoute, () => gen.promise);
    render(panel());
    await flush();
    expect(screen.queryByRole('button', { name: '取消' })).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: generateName }));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: '取消' }));
    await flush();
    expect(screen.getByRole('button', { name: generateName })).toBeEnabled();
    expect(screen.queryByRole('button', { name: '取消' })).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByRole('status')).toHaveTextContent(/^已取消$/);
    expect(titles(cardId)).toEqual(kept);

    gen.resolve(late);
    await flush();
    expect(titles(cardId)).toEqual(kept);
    expect(screen.getByRole('status')).toHaveTextContent(/^已取消$/);
  });
});
