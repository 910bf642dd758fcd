import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NotificationBell, UNREAD_POLL_MAX_MS, UNREAD_POLL_MS, badgeText } from './NotificationBell';
import { envelope, installFakeHost, splitPath, type FakeHost } from '../testing/fakeHost';
import type { AppNotification } from '../types';
import { setDesktopNoticesEnabled } from './desktopNotices';

const NOW = new Date(2025, 5, 10, 12, 0, 0);
const minutesAgo = (m: number) => new Date(NOW.getTime() - m * 60000).toISOString();

let host: FakeHost;
let backend: {
  count: number | (() => unknown);
  items: AppNotification[];
  fail: Set<string>;
};

const note = (id: number, read: boolean, extra: Partial<AppNotification> = {}): AppNotification => ({
  id, type: 'system', title: `标题${id}`, body: `内容${id}`, created_at: minutesAgo(5), read, ...extra,
});

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  vi.setSystemTime(NOW);
  backend = { count: 0, items: [], fail: new Set() };
  host = installFakeHost((cmd, args) => {
    if (cmd !== 'proxy_request') throw new Error(cmd);
    const { method, path: full } = args as { method: string; path: string };
    const { path } = splitPath(full);
    const key = `${method} ${path}`;
    if (backend.fail.has(key) || backend.fail.has(`${method} *`)) return envelope(500, { detail: 'boom' });
    if (key === 'GET /notifications/unread-count') {
      return envelope(200, { count: typeof backend.count === 'function' ? backend.count() : backend.count });
    }
    if (key === 'GET /notifications') return envelope(200, { items: backend.items });
    if (method === 'PUT') return envelope(200, { ok: true });
    return envelope(404, { detail: 'Not Found' });
  });
});

afterEach(() => {
  host.uninstall();
  vi.useRealTimers();
});

const flush = () =>
  act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });

const requests = (method: string, path: string) =>
  host.proxied().filter((c) => c.method === method && splitPath(c.path).path === path);

async function mount() {
  const r = render(
    <MemoryRouter>
      <div data-testid="outside">elsewhere</div>
      <NotificationBell />
    </MemoryRouter>,
  );
  await flush();
  return r;
}

async function openPanel() {
  fireEvent.click(screen.getByRole('button', { name: /^通知/ }));
  await flush();
  return screen.getByRole('dialog', { name: '通知' });
}

describe('badge', () => {
  it.each([
    [0, null],
    [-1, null],
    [1, '1'],
    [99, '99'],
    [100, '99+'],
  ])('count %s shows %s', (count, text) => expect(badgeText(count)).toBe(text));

  it('asks at once and every 30 s; a failed ask keeps the badge', async () => {
    backend.count = 100;
    await mount();
    expect(screen.getByTestId('notification-badge')).toHaveTextContent('99+');
    expect(requests('GET', '/notifications/unread-count')).toHaveLength(1);

    backend.count = 3;
    await act(async () => vi.advanceTimersByTime(29999));
    expect(requests('GET', '/notifications/unread-count')).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(1));
    await flush();
    expect(requests('GET', '/notifications/unread-count')).toHaveLength(2);
    expect(screen.getByTestId('notification-badge')).toHaveTextContent('3');

    backend.fail.add('GET /notifications/unread-count');
    await act(async () => vi.advanceTimersByTime(30000));
    await flush();
    expect(screen.getByTestId('notification-badge')).toHaveTextContent('3');
  });

  it('pauses while the window is hidden (system notifications off) and asks once when it is shown again', async () => {
    setDesktopNoticesEnabled(false);
    backend.count = 2;
    await mount();
    const hide = (hidden: boolean) =>
      act(() => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
        document.dispatchEvent(new Event('visibilitychange'));
      });
    try {
      hide(true);
      backend.count = 5;
      await act(async () => vi.advanceTimersByTime(UNREAD_POLL_MS * 3));
      await flush();
      expect(requests('GET', '/notifications/unread-count')).toHaveLength(1);
      expect(screen.getByTestId('notification-badge')).toHaveTextContent('2');
      hide(false);
      await flush();
      expect(requests('GET', '/notifications/unread-count')).toHaveLength(2);
      expect(screen.getByTestId('notification-badge')).toHaveTextContent('5');
    } finally {
      delete (document as unknown as Record<string, unknown>).visibilityState;
      setDesktopNoticesEnabled(true);
    }
  });

  it('failed counts slow the poll down to at most 5 minutes; an answer brings back 30 s', async () => {
    backend.count = 1;
    await mount();
    const asked = () => requests('GET', '/notifications/unread-count').length;
    backend.fail.add('GET /notifications/unread-count');
    const wait = async (ms: number) => {
      await act(async () => vi.advanceTimersByTime(ms));
      await flush();
    };
    // Asked at 30 s (fails), then after 60, 120, 240 and 300 s.
    for (const gap of [UNREAD_POLL_MS, 60_000, 120_000, 240_000, UNREAD_POLL_MAX_MS]) {
      const before = asked();
      await wait(gap - 1);
      expect(asked()).toBe(before);
      await wait(1);
      expect(asked()).toBe(before + 1);
    }
    backend.fail.clear();
    backend.count = 4;
    await wait(UNREAD_POLL_MAX_MS);
    expect(screen.getByTestId('notification-badge')).toHaveTextContent('4');
    const before = asked();
    await wait(UNREAD_POLL_MS);
    expect(asked()).toBe(before + 1);
  });

  it('count 0: no badge, and no "全部已读" in the panel', async () => {
    backend.items = [note(1, false)];
    await mount();
    expect(screen.queryByTestId('notification-badge')).toBeNull();
    const panel = await openPanel();
    expect(within(panel).queryByText('全部已读')).toBeNull();
  });
});

describe('panel', () => {
  it('each opening loads the latest 20 afresh, without asking the count again', async () => {
    backend.items = [note(1, false, { created_at: minutesAgo(59) }), note(2, true, { created_at: minutesAgo(90) })];
    await mount();
    const panel = await openPanel();
    expect(within(panel).getByText('标题1')).toBeInTheDocument();
    expect(within(panel).getByText('59 分钟前')).toBeInTheDocument();
    expect(within(panel).getByText('1 小时前')).toBeInTheDocument();
    const lists = requests('GET', '/notifications');
    expect(lists).toHaveLength(1);
    expect(splitPath(lists[0].path).query.get('limit')).toBe('20');

    fireEvent.click(screen.getByRole('button', { name: /^通知/ })); // close
    expect(screen.queryByRole('dialog')).toBeNull();
    backend.items = [note(3, false)];
    const again = await openPanel();
    expect(within(again).getByText('标题3')).toBeInTheDocument();
    expect(requests('GET', '/notifications')).toHaveLength(2);
    expect(requests('GET', '/notifications/unread-count')).toHaveLength(1);
  });

  it('shows at most 20 rows even when the backend sends more', async () => {
    backend.items = Array.from({ length: 25 }, (_, i) => note(i + 1, true));
    await mount();
    const panel = await openPanel();
    expect(within(panel).getAllByRole('button', { name: /标题/ })).toHaveLength(20);
  });

  it('a failed load on first opening is a failure with 重试, not "暂时没有新消息"', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.fail.add('GET /notifications');
    await mount();
    const panel = await openPanel();
    expect(within(panel).queryByText('暂时没有新消息')).toBeNull();
    expect(within(panel).getByRole('alert')).toBeInTheDocument();
    expect(log).toHaveBeenCalledWith('Failed to fetch notifications', expect.anything());
    backend.fail.delete('GET /notifications');
    backend.items = [note(1, false)];
    fireEvent.click(within(panel).getByRole('button', { name: '重试' }));
    await flush();
    expect(within(panel).queryByRole('alert')).toBeNull();
    expect(within(panel).getByText('标题1')).toBeInTheDocument();
    log.mockRestore();
  });

  it('an empty list shows "暂时没有新消息"', async () => {
    backend.items = [];
    await mount();
    const panel = await openPanel();
    expect(within(panel).getByText('暂时没有新消息')).toBeInTheDocument();
  });

  it('a failed reload keeps the list shown before', async () => {
    backend.items = [note(1, true)];
    await mount();
    await openPanel();
    fireEvent.click(screen.getByRole('button', { name: /^通知/ }));
    backend.fail.add('GET /notifications');
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const panel = await openPanel();
    expect(within(panel).getByText('标题1')).toBeInTheDocument();
    expect(within(panel).getByTestId('stale-line')).toHaveTextContent('更新失败（12:00 的数据）· 重试');
    log.mockRestore();
  });

  it.each([
    ['a row whose link is a path of the interface', () => screen.getByRole('button', { name: /标题1/ }), '/tasks'],
    ['查看全部', () => screen.getByRole('button', { name: '查看全部' }), '/notifications'],
  ])('%s leads there and closes the panel', async (_, control, path) => {
    backend.items = [note(1, true, { link: '/tasks' }), note(2, true, { link: '//elsewhere.example' })];
    function Where() {
      return <output data-testid="where">{useLocation().pathname}</output>;
    }
    render(
      <MemoryRouter>
        <NotificationBell />
        <Where />
      </MemoryRouter>,
    );
    await flush();
    await openPanel();
    // A link that leaves the interface leads nowhere.
    fireEvent.click(screen.getByRole('button', { name: /标题2/ }));
    expect(screen.getByTestId('where')).toHaveTextContent(/^\/$/);
    fireEvent.click(control());
    await flush();
    expect(screen.getByTestId('where')).toHaveTextContent(path);
    expect(screen.queryByRole('dialog', { name: '通知' })).toBeNull();
  });

  it('a press outside closes it; a press inside does not', async () => {
    await mount();
    const panel = await openPanel();
    fireEvent.mouseDown(panel);
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    fireEvent.mouseDown(screen.getByTestId('outside'));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('marking read', () => {
  it('an unread row: PUT its read endpoint, row turns read, count drops by one', async () => {
    backend.count = 2;
    backend.items = [note(7, false), note(8, true)];
    await mount();
    const panel = await openPanel();
    fireEvent.click(within(panel).getByRole('button', { name: /标题7/ }));
    await flush();
    expect(requests('PUT', '/notifications/7/read')).toHaveLength(1);
    expect(within(panel).getByRole('button', { name: /标题7/ })).toHaveAttribute('data-read', 'true');
    expect(screen.getByTestId('notification-badge')).toHaveTextContent('1');

    fireEvent.click(within(panel).getByRole('button', { name: /标题8/ }));
    await flush();
    expect(host.proxied().filter((c) => c.method === 'PUT')).toHaveLength(1);
  });

  it('a count already at 0 stays at 0', async () => {
    backend.items = [note(1, false)];
    await mount();
    const panel = await openPanel();
    fireEvent.click(within(panel).getByRole('button', { name: /标题1/ }));
    await flush();
    expect(screen.queryByTestId('notification-badge')).toBeNull();
  });

  it('a failed mark shows "标记失败" for 2500 ms and changes nothing', async () => {
    backend.count = 1;
    backend.items = [note(1, false)];
    backend.fail.add('PUT /notifications/1/read');
    await mount();
    const panel = await openPanel();
    fireEvent.click(within(panel).getByRole('button', { name: /标题1/ }));
    await flush();
    expect(within(panel).getByRole('status')).toHaveTextContent('标记失败');
    expect(within(panel).getByRole('button', { name: /标题1/ })).toHaveAttribute('data-read', 'false');
    expect(screen.getByTestId('notification-badge')).toHaveTextContent('1');
    await act(async () => vi.advanceTimersByTime(2500));
    expect(within(panel).queryByRole('status')).toBeNull();
  });

  it('"全部已读" marks every row, zeroes the count and tells so for 2500 ms', async () => {
    backend.count = 5;
    backend.items = [note(1, false), note(2, false)];
    await mount();
    const panel = await openPanel();
    fireEvent.click(within(panel).getByRole('button', { name: '全部已读' }));
    await flush();
    expect(requests('PUT', '/notifications/read-all')).toHaveLength(1);
    expect(within(panel).getAllByRole('button', { name: /标题/ }).map((b) => b.dataset.read)).toEqual(['true', 'true']);
    expect(screen.queryByTestId('notification-badge')).toBeNull();
    expect(within(panel).queryByRole('button', { name: '全部已读' })).toBeNull();
    expect(within(panel).getByRole('status')).toHaveTextContent('全部已读');
    await act(async () => vi.advanceTimersByTime(2499));
    expect(within(panel).getByRole('status')).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTime(1));
    expect(within(panel).queryByRole('status')).toBeNull();
  });

  it('an earlier notice timer also clears a later notice', async () => {
    backend.count = 1;
    backend.items = [note(1, false), note(2, false)];
    backend.fail.add('PUT *');
    await mount();
    const panel = await openPanel();
    fireEvent.click(within(panel).getByRole('button', { name: /标题1/ }));
    await flush();
    await act(async () => vi.advanceTimersByTime(2000));
    fireEvent.click(within(panel).getByRole('button', { name: '全部已读' }));
    await flush();
    expect(within(panel).getByRole('status')).toHaveTextContent('操作失败');
    await act(async () => vi.advanceTimersByTime(500));
    expect(within(panel).queryByRole('status')).toBeNull();
  });

  it('a later count answer overwrites the locally lowered count', async () => {
    backend.count = 4;
    backend.items = [note(1, false)];
    await mount();
    const panel = await openPanel();
    fireEvent.click(within(panel).getByRole('button', { name: /标题1/ }));
    await flush();
    expect(screen.getByTestId('notification-badge')).toHaveTextContent('3');
    backend.count = 9;
    await act(async () => vi.advanceTimersByTime(30000));
    await flush();
    expect(screen.getByTestId('notification-badge')).toHaveTextContent('9');
  });
});
