import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { MemoryItem } from '../foundation/types';

const get = vi.fn();
const post = vi.fn();
const del = vi.fn();
vi.mock('../foundation/api', async (importOriginal) => {
  const real = await importOriginal<typeof import('../foundation/api')>();
  return {
    ...real,
    api: {
      get: (...a: unknown[]) => get(...a),
      post: (...a: unknown[]) => post(...a),
      delete: (...a: unknown[]) => del(...a),
    },
  };
});

import { useReachability } from '../foundation/reachability';
import { MemoryPanel, isLongContent, memoryPageCount, nextLayerFilter } from './MemoryPanel';

// Pages of 20 cards render slowly on a busy machine.
vi.setConfig({ testTimeout: 20000 });

const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

const mem = (id: number, extra: Partial<MemoryItem> = {}): MemoryItem => ({
  id,
  layer: id % 2 ? 'short_term' : 'long_term',
  content: `记忆内容${id}`,
  source: 'auto',
  created_at: new Date(Date.now() - 90 * 60000).toISOString(),
  importance: 5,
  ...extra,
});

/** A small memory store that answers the list request the way the backend pages it. */
let store: MemoryItem[];
function serve(path: string, params: Record<string, string | undefined>) {
  expect(path).toBe('/memory/e1');
  const filtered = params.layer ? store.filter((m) => m.layer === params.layer) : store;
  const page = Number(params.page);
  const size = Number(params.page_size);
  return Promise.resolve({
    items: filtered.slice((page - 1) * size, page * size),
    layer_counts: {
      short_term: store.filter((m) => m.layer === 'short_term').length,
      long_term: store.filter((m) => m.layer === 'long_term').length,
    },
    total: filtered.length,
  });
}

const lastParams = () => get.mock.calls.at(-1)![1];

async function mount() {
  render(<MemoryPanel employeeId="e1" />);
  await flush();
}

beforeEach(() => {
  store = [];
  get.mockReset();
  post.mockReset();
  del.mockReset();
  get.mockImplementation(serve);
});

describe('pure rules', () => {
  it.each([
    [0, 0],
    [20, 1],
    [21, 2],
    [40, 2],
    [41, 3],
  ])('total %s gives %s pages', (total, pages) => expect(memoryPageCount(total)).toBe(pages));

  it.each([
    [80, false],
    [81, true],
  ])('content of %s characters is long: %s', (n, long) => expect(isLongContent('记'.repeat(n))).toBe(long));

  it.each([
    [null, 'short_term', 'short_term'],
    ['short_term', 'short_term', null],
    ['short_term', 'long_term', 'long_term'],
    ['long_term', null, null],
  ] as const)('filter %s, click %s gives %s', (cur, click, next) => expect(nextLayerFilter(cur, click)).toBe(next));
});

describe('MemoryPanel list', () => {
  it('asks for page 1 of 20 without a layer and shows the counts and cards', async () => {
    store = [
      mem(1, { summary: '主营', source: 'manual', type_tag: 'business', importance: 8 }),
      mem(2),
      mem(3, { layer: 'odd_layer' }),
    ];
    await mount();
    expect(get).toHaveBeenCalledTimes(1);
    expect(get).toHaveBeenCalledWith('/memory/e1', { page: '1', page_size: '20', layer: undefined });
    expect(screen.getByRole('button', { name: '全部 (2)' })).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByRole('button', { name: '短期记忆 (1)' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: '长期记忆 (1)' })).toBeInTheDocument();
    const cards = screen.getAllByTestId('memory-item');
    expect(cards).toHaveLength(3);
    expect(cards[0]).toHaveTextContent('主营');
    expect(within(cards[0]).getByText('手动添加')).toBeInTheDocument();
    expect(within(cards[0]).getByText('短期记忆')).toBeInTheDocument();
    expect(cards[0]).toHaveTextContent('1 小时前#business重要度 8/10');
    expect(within(cards[1]).queryByText('手动添加')).toBeNull();
    // An unknown layer gets no chip.
    expect(within(cards[2]).queryByText(/记忆$/)).toBeNull();
    expect(screen.queryByText('上一页')).toBeNull();
  });

  it('clicking a layer chip twice returns to all entries and page 1', async () => {
    store = Array.from({ length: 45 }, (_, i) => mem(i + 1));
    await mount();
    fireEvent.click(screen.getByRole('button', { name: /下一页/ }));
    await flush();
    expect(lastParams()).toMatchObject({ page: '2' });
    fireEvent.click(screen.getByRole('button', { name: /短期记忆/ }));
    await flush();
    expect(lastParams()).toEqual({ page: '1', page_size: '20', layer: 'short_term' });
    expect(screen.getByRole('button', { name: /短期记忆/ })).toHaveAttribute('aria-pressed', 'true');
    fireEvent.click(screen.getByRole('button', { name: /短期记忆/ }));
    await flush();
    expect(lastParams()).toEqual({ page: '1', page_size: '20', layer: undefined });
    expect(get).toHaveBeenCalledTimes(4);
  });

  it('a total of 20 has no page bar; 21 pages by one and disables at the ends', async () => {
    store = Array.from({ length: 20 }, (_, i) => mem(i + 1));
    const { unmount } = render(<MemoryPanel employeeId="e1" />);
    await flush();
    expect(screen.queryByText(/第 1 页/)).toBeNull();
    unmount();

    store.push(mem(21));
    await mount();
    expect(screen.getByText('第 1 页 / 共 2 页')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /上一页/ })).toBeDisabled();
    fireEvent.click(screen.getByRole('button', { name: /下一页/ }));
    await flush();
    expect(screen.getByText('第 2 页 / 共 2 页')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /下一页/ })).toBeDisabled();
    expect(screen.getAllByTestId('memory-item')).toHaveLength(1);
  });

  it('names the empty layer, or says there is no memory at all', async () => {
    await mount();
    expect(screen.getByText('AI 还没有积累记忆')).toBeInTheDocument();
    expect(screen.getByText('随着工作进行，AI 会自动记住重要信息')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: /长期记忆/ }));
    await flush();
    expect(screen.getByText('暂无长期记忆')).toBeInTheDocument();
  });

  it('a failed load says so with 重试 (never "no memory"), keeps the chip counts and page bar; 重试 loads again', async () => {
    store = Array.from({ length: 25 }, (_, i) => mem(i + 1));
    await mount();
    get.mockRejectedValueOnce(new Error('down'));
    fireEvent.click(screen.getByRole('button', { name: /下一页/ }));
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('down');
    expect(screen.queryByText('AI 还没有积累记忆')).toBeNull();
    expect(screen.getByRole('button', { name: '全部 (25)' })).toBeInTheDocument();
    expect(screen.getByText('第 2 页 / 共 2 页')).toBeInTheDocument();
    fireEvent.click(within(screen.getByRole('alert')).getByRole('button', { name: '重试' }));
    await flush();
    expect(lastParams()).toMatchObject({ page: '2' });
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getAllByTestId('memory-item')).toHaveLength(5);
  });

  it('a failed load of another page never shows the entries of the page before', async () => {
    store = Array.from({ length: 25 }, (_, i) => mem(i + 1));
    await mount();
    get.mockRejectedValueOnce(new Error('down'));
    fireEvent.click(screen.getByRole('button', { name: /下一页/ }));
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('down');
    expect(screen.queryAllByTestId('memory-item')).toHaveLength(0);
    expect(screen.queryByTestId('stale-line')).toBeNull();
  });

  it('a failed reload keeps the entries shown under the stale line; its 重试 brings the fresh ones and the line goes', async () => {
    store = [mem(1), mem(2)];
    await mount();
    get.mockRejectedValueOnce(new Error('down'));
    await act(() => useReachability.setState((st) => ({ resumes: st.resumes + 1 })));
    await flush();
    expect(screen.getAllByTestId('memory-item')).toHaveLength(2);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByTestId('stale-line')).toHaveTextContent(/^更新失败（\d\d:\d\d 的数据）· 重试$/);

    store.push(mem(3));
    fireEvent.click(within(screen.getByTestId('stale-line')).getByRole('button', { name: '重试' }));
    await flush();
    expect(screen.getAllByTestId('memory-item')).toHaveLength(3);
    expect(screen.queryByTestId('stale-line')).toBeNull();
  });

  it('only one long entry is expanded at a time; 80 characters get no toggle', async () => {
    store = [mem(1, { content: 'a'.repeat(80) }), mem(2, { content: 'b'.repeat(81) }), mem(3, { content: 'c'.repeat(200) })];
    await mount();
    const [c1, c2, c3] = screen.getAllByTestId('memory-item');
    expect(within(c1).queryByRole('button', { name: /展开/ })).toBeNull();
    fireEvent.click(within(c2).getByRole('button', { name: /展开/ }));
    expect(within(c2).getByTestId('memory-content')).not.toHaveClass('line-clamp-2');
    fireEvent.click(within(c3).getByRole('button', { name: /展开/ }));
    expect(within(c2).getByTestId('memory-content')).toHaveClass('line-clamp-2');
    expect(within(c2).getByRole('button', { name: /展开/ })).toBeInTheDocument();
    fireEvent.click(within(c3).getByRole('button', { name: /收起/ }));
    expect(within(c3).getByTestId('memory-content')).toHaveClass('line-clamp-2');
  });
});

describe('MemoryPanel add', () => {
  const open = () => fireEvent.click(screen.getByRole('button', { name: '添加记忆' }));
  const typeContent = (v: string) =>
    fireEvent.change(screen.getByPlaceholderText(/^详细内容/), { target: { value: v } });

  it('blank content keeps "添加" disabled; an empty summary is left out; success closes and reloads', async () => {
    await mount();
    open();
    expect(screen.getByText('告诉 AI 记住一些重要信息')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: '取消' })).toBeInTheDocument();
    typeContent('   ');
    expect(screen.getByRole('button', { name: '添加' })).toBeDisabled();
    typeContent('  我们只做母婴产品  ');
    let finish!: () => void;
    post.mockImplementation(() => new Promise<void>((res) => (finish = res)));
    fireEvent.click(screen.getByRole('button', { name: '添加' }));
    expect(screen.getByRole('button', { name: /添加中\.\.\./ })).toBeDisabled();
    expect(post).toHaveBeenCalledWith('/memory/e1', { content: '我们只做母婴产品', source: 'manual' });
    store = [mem(1, { content: '我们只做母婴产品', source: 'manual' })];
    finish();
    await flush();
    expect(screen.queryByText('告诉 AI 记住一些重要信息')).toBeNull();
    expect(get).toHaveBeenCalledTimes(2);
    expect(screen.getByText('我们只做母婴产品')).toBeInTheDocument();
    // The form opens empty again.
    open();
    expect(screen.getByPlaceholderText(/^详细内容/)).toHaveValue('');
  });

  it('sends a trimmed summary; a failure keeps the form open with its text', async () => {
    await mount();
    open();
    fireEvent.change(screen.getByPlaceholderText(/^摘要/), { target: { value: ' 主营 ' } });
    typeContent('母婴');
    post.mockRejectedValue(new Error('down'));
    fireEvent.click(screen.getByRole('button', { name: '添加' }));
    await flush();
    expect(post).toHaveBeenCalledWith('/memory/e1', { content: '母婴', summary: '主营', source: 'manual' });
    expect(screen.getByPlaceholderText(/^详细内容/)).toHaveValue('母婴');
    expect(screen.getByRole('button', { name: '添加' })).toBeEnabled();
    expect(get).toHaveBeenCalledTimes(1);
  });
});

describe('MemoryPanel delete', () => {
  const trash = (card: HTMLElement) => within(card).getByRole('button', { name: 'AI 记错了，我要删掉' });

  it('removes the entry at once, then asks for the page again so that the counts follow', async () => {
    store = [mem(1), mem(2), mem(3)];
    await mount();
    let finish!: () => void;
    del.mockImplementation(
      (path: string) =>
        new Promise<void>((res) => {
          finish = () => {
            store = store.filter((m) => `/memory/e1/${m.id}` !== path);
            res();
          };
        }),
    );
    fireEvent.click(trash(screen.getAllByTestId('memory-item')[1]));
    expect(del).toHaveBeenCalledWith('/memory/e1/2');
    expect(trash(screen.getAllByTestId('memory-item')[1])).toBeDisabled();
    finish();
    await flush();
    expect(screen.getAllByTestId('memory-item').map((c) => c.textContent)).toEqual([
      expect.stringContaining('记忆内容1'),
      expect.stringContaining('记忆内容3'),
    ]);
    expect(get).toHaveBeenCalledTimes(2);
    expect(screen.getByRole('button', { name: '全部 (2)' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /长期记忆 \(0\)/ })).toBeInTheDocument();
  });

  it('deleting the last entry of the last page moves to the page before, with the counts updated', async () => {
    store = Array.from({ length: 41 }, (_, i) => mem(i + 1));
    await mount();
    fireEvent.click(screen.getByRole('button', { name: /下一页/ }));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: /下一页/ }));
    await flush();
    expect(screen.getByText('第 3 页 / 共 3 页')).toBeInTheDocument();
    del.mockImplementation((path: string) => {
      store = store.filter((m) => `/memory/e1/${m.id}` !== path);
      return Promise.resolve();
    });
    fireEvent.click(trash(screen.getByTestId('memory-item')));
    await flush();
    await flush();
    expect(screen.getByText('第 2 页 / 共 2 页')).toBeInTheDocument();
    expect(screen.getAllByTestId('memory-item')).toHaveLength(20);
    expect(screen.getByRole('button', { name: '全部 (40)' })).toBeInTheDocument();
    expect(screen.queryByText('AI 还没有积累记忆')).toBeNull();
  });

  it('a failed delete keeps the entry and says why', async () => {
    store = [mem(1)];
    await mount();
    del.mockRejectedValue(new Error('记忆被锁定'));
    fireEvent.click(trash(screen.getByTestId('memory-item')));
    await flush();
    expect(screen.getByTestId('memory-item')).toBeInTheDocument();
    expect(trash(screen.getByTestId('memory-item'))).toBeEnabled();
    expect(screen.getByRole('alert')).toHaveTextContent('删除失败：记忆被锁定');
  });
});
