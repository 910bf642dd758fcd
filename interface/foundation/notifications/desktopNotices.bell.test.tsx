// The bell feeding the system's notifications: through the host's show_notification while the
// window is not focused, and the host's click event opening the panel.
import { act, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NotificationBell, UNREAD_POLL_MS } from './NotificationBell';
import { OPEN_NOTIFICATIONS_EVENT } from './desktopNotices';
import { envelope, installFakeHost, splitPath, type FakeHost } from '../testing/fakeHost';
import { reloadSessionFromStorage } from '../session';
import type { AppNotification } from '../types';

let host: FakeHost;
let items: AppNotification[];
let focused: boolean;

const note = (id: number, title: string): AppNotification => ({
  id, type: 'workflow_failed', title, body: `${title}：<b>详情</b>`, created_at: new Date().toISOString(), read: false,
});

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
  localStorage.clear();
  localStorage.setItem('token', 'tok');
  reloadSessionFromStorage();
  items = [note(1, '旧的')];
  focused = true;
  vi.spyOn(document, 'hasFocus').mockImplementation(() => focused);
  host = installFakeHost((cmd, args) => {
    if (cmd === 'show_notification') return null;
    const { path } = splitPath((args as { path: string }).path);
    if (path === '/notifications/unread-count') return envelope(200, { count: items.filter((n) => !n.read).length });
    if (path === '/notifications') return envelope(200, { items });
    if (path === '/users/me') return envelope(200, { id: 42, email: 'boss@example.com' });
    return envelope(404, {});
  });
});

afterEach(() => {
  host.uninstall();
  vi.restoreAllMocks();
  vi.useRealTimers();
  localStorage.clear();
});

const flush = () =>
  act(async () => {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  });
const shown = () => host.calls.filter((c) => c.cmd === 'show_notification').map((c) => c.args);

describe('the bell and the system notifications', () => {
  it('shows a notification that arrives while the window is not focused, through the host, once', async () => {
    render(
      <MemoryRouter>
        <NotificationBell />
      </MemoryRouter>,
    );
    await flush();
    // Arrived while the owner was looking: not shown.
    items = [note(2, '看着时来的'), ...items];
    await act(async () => vi.advanceTimersByTime(UNREAD_POLL_MS));
    await flush();
    expect(shown()).toEqual([]);

    focused = false;
    items = [note(3, '计划待批准'), ...items];
    await act(async () => vi.advanceTimersByTime(UNREAD_POLL_MS));
    await flush();
    await act(async () => vi.advanceTimersByTime(UNREAD_POLL_MS));
    await flush();
    expect(shown()).toEqual([{ title: '计划待批准', body: '计划待批准：<b>详情</b>' }]);

    // Hidden in the tray, the count goes on being asked: that is when system notifications count.
    const asked = () => host.calls.filter((c) => c.cmd === 'proxy_request' && String((c.args as { path: string }).path).startsWith('/notifications/unread-count')).length;
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
    const before = asked();
    await act(async () => vi.advanceTimersByTime(UNREAD_POLL_MS));
    await flush();
    delete (document as unknown as Record<string, unknown>).visibilityState;
    expect(asked()).toBe(before + 1);

    // The click on it: the host brings the window forward and sends the event; the panel opens.
    expect(screen.queryByRole('dialog', { name: '通知' })).toBeNull();
    act(() => {
      window.dispatchEvent(new Event(OPEN_NOTIFICATIONS_EVENT));
    });
    await flush();
    expect(screen.getByRole('dialog', { name: '通知' })).toBeTruthy();
    expect(screen.getByText('计划待批准')).toBeTruthy();
  });
});
