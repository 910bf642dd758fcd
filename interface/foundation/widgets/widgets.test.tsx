import { act, render, renderHook, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Inbox } from 'lucide-react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  EmptyState, ErrorBanner, LoadMore, PublishStatusBadge, StatTile, TipCard, Toast, useToast,
} from './index';

describe('Toast state', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('an "ok" message clears after 3000 ms', () => {
    const { result } = renderHook(() => useToast());
    act(() => result.current.success('已保存'));
    expect(result.current.toast).toEqual({ msg: '已保存', type: 'ok' });
    act(() => vi.advanceTimersByTime(2999));
    expect(result.current.toast).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(result.current.toast).toBeNull();
  });

  it('an "err" put in within 3000 ms of an "ok" stays until dismissed', () => {
    const { result } = renderHook(() => useToast());
    act(() => result.current.success('ok'));
    act(() => vi.advanceTimersByTime(1000));
    act(() => result.current.error('失败了'));
    act(() => vi.advanceTimersByTime(60000));
    expect(result.current.toast).toEqual({ msg: '失败了', type: 'err' });
    act(() => result.current.dismiss());
    expect(result.current.toast).toBeNull();
  });

  it('two "ok" messages 2 s apart: the second gets its full 3000 ms', () => {
    const { result } = renderHook(() => useToast());
    act(() => result.current.success('first'));
    act(() => vi.advanceTimersByTime(2000));
    act(() => result.current.success('second'));
    act(() => vi.advanceTimersByTime(2999));
    expect(result.current.toast?.msg).toBe('second');
    act(() => vi.advanceTimersByTime(1));
    expect(result.current.toast).toBeNull();
  });

  it('the same text put in twice is still two messages', () => {
    const { result } = renderHook(() => useToast());
    act(() => result.current.success('same'));
    act(() => vi.advanceTimersByTime(2000));
    act(() => result.current.success('same'));
    act(() => vi.advanceTimersByTime(1500));
    expect(result.current.toast?.msg).toBe('same');
  });

  it('"warn" stays', () => {
    const { result } = renderHook(() => useToast());
    act(() => result.current.warning('注意'));
    act(() => vi.advanceTimersByTime(10000));
    expect(result.current.toast).toEqual({ msg: '注意', type: 'warn' });
  });
});

describe('Toast view', () => {
  it.each([
    ['ok', false],
    ['err', true],
    ['warn', true],
  ] as const)('%s: close cross shown %s', (type, hasClose) => {
    const onDismiss = vi.fn();
    render(<Toast toast={{ msg: '消息', type }} onDismiss={onDismiss} />);
    expect(screen.getByText('消息')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: '关闭' }) !== null).toBe(hasClose);
  });

  it('draws nothing for an empty slot and the cross dismisses', async () => {
    const { container, rerender } = render(<Toast toast={null} onDismiss={() => {}} />);
    expect(container).toBeEmptyDOMElement();
    const onDismiss = vi.fn();
    rerender(<Toast toast={{ msg: 'x', type: 'err' }} onDismiss={onDismiss} />);
    await userEvent.click(screen.getByRole('button', { name: '关闭' }));
    expect(onDismiss).toHaveBeenCalledTimes(1);
  });
});

describe('TipCard', () => {
  it('shows no button without onAction, even with a label', () => {
    render(<TipCard title="提示" description="说明" actionLabel="去看看" />);
    expect(screen.queryByRole('button', { name: '去看看' })).toBeNull();
  });

  it('the action does not hide the card; the close cross hides it and tells the holder', async () => {
    const onAction = vi.fn();
    const onDismiss = vi.fn();
    render(<TipCard title="提示" description="说明" actionLabel="去看看" onAction={onAction} onDismiss={onDismiss} />);
    await userEvent.click(screen.getByRole('button', { name: '去看看' }));
    expect(onAction).toHaveBeenCalledTimes(1);
    expect(screen.getByText('提示')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: '关闭' }));
    expect(screen.queryByText('提示')).toBeNull();
    expect(onDismiss).toHaveBeenCalledTimes(1);
  });

  it('a holder that answers with a promise keeps the card until it gives true; false leaves it as it was', async () => {
    let answer!: (done: boolean) => void;
    const onDismiss = vi.fn(() => new Promise<boolean>((resolve) => (answer = resolve)));
    render(<TipCard title="提示" description="说明" onDismiss={onDismiss} />);
    const close = () => screen.getByRole('button', { name: '关闭' });
    await userEvent.click(close());
    expect(close()).toBeDisabled();
    await act(async () => answer(false));
    expect(close()).toBeEnabled();
    expect(screen.getByText('提示')).toBeInTheDocument();
    await userEvent.click(close());
    await act(async () => answer(true));
    expect(screen.queryByText('提示')).toBeNull();
  });
});

describe('small widgets', () => {
  it.each([
    ['draft', '草稿'],
    ['published', '已发布'],
    ['archived', '已归档'],
    ['reviewing', 'reviewing'],
    ['toString', 'toString'],
  ])('PublishStatusBadge %s', (status, label) => {
    render(<PublishStatusBadge status={status} />);
    expect(screen.getByText(label)).toBeInTheDocument();
  });

  it('ErrorBanner retries', async () => {
    const onRetry = vi.fn();
    render(<ErrorBanner message="加载失败" onRetry={onRetry} />);
    expect(screen.getByRole('alert')).toHaveTextContent('加载失败');
    await userEvent.click(screen.getByRole('button', { name: '重试' }));
    expect(onRetry).toHaveBeenCalledTimes(1);
  });

  it('EmptyState takes an icon component or element', () => {
    const { container } = render(
      <>
        <EmptyState icon={Inbox} title="暂无数据" desc="稍后再来" />
        <EmptyState icon={<Inbox data-testid="el" />} title="空" />
      </>,
    );
    expect(screen.getByText('暂无数据')).toBeInTheDocument();
    expect(screen.getByTestId('el')).toBeInTheDocument();
    expect(container.querySelectorAll('svg')).toHaveLength(2);
  });

  it.each([
    ['dashboard', <StatTile variant="dashboard" icon={Inbox} label="L" value={0} color="blue" />, '—'],
    ['roi', <StatTile variant="roi" icon={Inbox} label="L" value={0} color="#10b981" suffix="人" />, '0'],
    ['task', <StatTile variant="task" label="L" value={0} color="text-blue-600" />, '0'],
    ['report', <StatTile variant="report" label="L" value={0} />, '0'],
  ])('%s tile with value 0', (_v, tile, shown) => {
    render(tile);
    expect(screen.getByText(shown)).toBeInTheDocument();
  });

  it('ROI tile tints its icon square with the colour at opacity 0x14', () => {
    const { container } = render(<StatTile variant="roi" icon={Inbox} label="L" value={3} color="#10b981" />);
    const square = container.querySelector('svg')!.parentElement!;
    expect(square.style.backgroundColor).toBe('rgba(16, 185, 129, 0.08)');
  });

  it.each([
    ['pages left, the total known', 50, 5002, true, '已加载 50 / 共 5,002 条任务'],
    ['pages left, no total', 1200, null, true, '已加载 1,200 条任务'],
    ['the last page in', 5002, 5002, false, '共 5,002 条任务，已全部加载'],
  ])('LoadMore counts grouped by thousands: %s', (_, loaded, total, hasMore, text) => {
    render(<LoadMore loaded={loaded} total={total} hasMore={hasMore} loadingMore={false} error={null} onMore={() => {}} unit="条任务" />);
    expect(screen.getByTestId('load-more')).toHaveTextContent(text);
  });
});
