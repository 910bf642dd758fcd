import { act, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter, useLocation, useNavigate } from 'react-router-dom';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppRoutes } from '../routes';
import { reloadSessionFromStorage, useSessionStore } from '../../foundation/session';
import { envelope, installFakeHost, type FakeHost } from '../../foundation/testing/fakeHost';
import { isNavActive, NAV_ITEMS } from './nav';
import { frame } from '../views';

// The frame's code is here already, as it is soon after a start with a session.
beforeAll(async () => {
  await frame.prefetch();
});

let host: FakeHost;
let status: () => unknown;
let me: () => unknown;

beforeEach(() => {
  status = () => ({ running: true, url: 'http://127.0.0.1:8000', message: 'ok', pid: null });
  me = () => envelope(500, { detail: 'down' });
  host = installFakeHost((cmd, args) => {
    if (cmd === 'get_backend_status') return status();
    if (cmd === 'proxy_request') {
      const path = String((args as { path: string }).path);
      if (path.startsWith('/notifications/unread-count')) return envelope(200, { count: 0 });
      if (path.startsWith('/users/me')) return me();
      return envelope(200, {});
    }
    throw new Error(cmd);
  });
});

afterEach(() => host.uninstall());

let location = '';
let goBack: () => void = () => {};
function Probe() {
  const loc = useLocation();
  const navigate = useNavigate();
  location = loc.pathname;
  goBack = () => navigate(-1);
  return null;
}

async function start(entries: string[], token: string | null) {
  if (token !== null) localStorage.setItem('token', token);
  reloadSessionFromStorage();
  render(
    <MemoryRouter initialEntries={entries} initialIndex={entries.length - 1}>
      <AppRoutes />
      <Probe />
    </MemoryRouter>,
  );
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

describe('route decision', () => {
  it.each(['/', '/settings', '/no/such/view', '/command'])('signed out, %s leads to /login', async (path) => {
    await start([path], null);
    expect(location).toBe('/login');
    expect(screen.getByRole('heading', { name: '登录' })).toBeInTheDocument();
  });

  it('signed in, /login leads to /', async () => {
    await start(['/login'], 't');
    expect(location).toBe('/');
    expect(screen.getByRole('link', { name: '老板驾驶舱' })).toHaveAttribute('aria-current', 'page');
  });

  it('/command is replaced by /tasks, leaving no /command entry behind', async () => {
    await start(['/team', '/command'], 't');
    expect(location).toBe('/tasks');
    act(() => goBack());
    expect(location).toBe('/team');
  });

  it('a path below /tasks shows the frame with an empty main area and 任务中心 active', async () => {
    await start(['/tasks/abc'], 't');
    expect(screen.getByRole('main')).toBeEmptyDOMElement();
    expect(screen.getByRole('link', { name: '任务中心' })).toHaveAttribute('aria-current', 'page');
    expect(screen.getByRole('link', { name: '老板驾驶舱' })).not.toHaveAttribute('aria-current');
  });

  it.each([
    ['/', '/', true],
    ['/', '/team', false],
    ['/tasks', '/tasks', true],
    ['/tasks', '/tasks/1/x', true],
    ['/tasks', '/tasksx', false],
    ['/team', '/', false],
  ])('item %s at %s active: %s', (item, path, active) => expect(isNavActive(item, path)).toBe(active));

  it('the sidebar lists the eight items in order', async () => {
    await start(['/'], 't');
    const links = screen.getAllByRole('link').map((a) => [a.getAttribute('href'), a.textContent]);
    expect(links).toEqual(NAV_ITEMS.map((i) => [i.path, i.label]));
  });
});

describe('user box and sign-out', () => {
  it('after a restart with a stored token the owner is asked for and named', async () => {
    me = () => envelope(200, { id: 'u1', name: '王老板', email: 'boss@example.com' });
    await start(['/'], 't');
    expect(screen.getByTestId('user-name')).toHaveTextContent('王老板');
    expect(screen.getByTestId('user-email')).toHaveTextContent('boss@example.com');
    expect(useSessionStore.getState().user).toMatchObject({ role: 'user' });
  });

  it('after a restart whose /users/me fails: "用户" and no e-mail, until a sign-in', async () => {
    await start(['/'], 't');
    expect(screen.getByTestId('user-name')).toHaveTextContent('用户');
    expect(screen.queryByTestId('user-email')).toBeNull();
    act(() => useSessionStore.getState().login({ name: '王老板', email: 'boss@example.com', role: 'user' }, 't2'));
    expect(screen.getByTestId('user-name')).toHaveTextContent('王老板');
    expect(screen.getByTestId('user-email')).toHaveTextContent('boss@example.com');
  });

  it('sign-out clears the session and shows the sign-in page', async () => {
    await start(['/reports'], 't');
    fireEvent.click(screen.getByRole('button', { name: '退出登录' }));
    await act(async () => {});
    expect(localStorage.getItem('token')).toBeNull();
    expect(useSessionStore.getState()).toMatchObject({ user: null, token: null, isLoggedIn: false });
    expect(location).toBe('/login');
  });
});

describe('backend status bar', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout'] }));
  afterEach(() => vi.useRealTimers());

  const statusCalls = () => host.calls.filter((c) => c.cmd === 'get_backend_status').length;

  it('asks at once and every 15 s; a stopped backend turns it red at the next tick', async () => {
    await start(['/'], 't');
    const bar = screen.getByTestId('backend-status');
    expect(bar).toHaveTextContent('后端已连接');
    expect(bar).toHaveTextContent('http://127.0.0.1:8000');
    expect(statusCalls()).toBe(1);

    status = () => ({ running: false, url: 'http://127.0.0.1:8000', message: 'down', pid: null });
    await act(async () => vi.advanceTimersByTime(14999));
    expect(statusCalls()).toBe(1);
    await act(async () => vi.advanceTimersByTime(1));
    expect(statusCalls()).toBe(2);
    expect(bar).toHaveTextContent('后端未连接');

    status = () => {
      throw 'host gone';
    };
    await act(async () => vi.advanceTimersByTime(15000));
    expect(bar).toHaveTextContent('后端未连接');
    expect(bar).not.toHaveTextContent('127.0.0.1');
  });

  it('stops asking when the frame goes away', async () => {
    await start(['/'], 't');
    fireEvent.click(screen.getByRole('button', { name: '退出登录' }));
    await act(async () => {});
    const n = statusCalls();
    await act(async () => vi.advanceTimersByTime(60000));
    expect(statusCalls()).toBe(n);
  });
});
