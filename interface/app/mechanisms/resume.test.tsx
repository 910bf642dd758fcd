// Coming back: the store that knows whether the backend answers, counts resumes (the backend back
// after an outage, the window back after a long time away, the network back) and lets loaders
// reload on them.
import { act, render, screen } from '@testing-library/react';
import type { ReactElement } from 'react';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../foundation/api';
import { deferred, fakeBackend, flush, type FakeBackend } from '../../foundation/testing/fakeBackend';
import { NotificationBell } from '../../foundation/notifications/NotificationBell';
import { DashboardPage } from '../../dashboard/DashboardPage';
import { TeamPage } from '../../team/TeamPage';
import { EmployeeMarketPage } from '../../market/EmployeeMarketPage';
import { KnowledgePage } from '../../knowledge/KnowledgePage';
import { SettingsPage } from '../../settings/SettingsPage';
import { SignInPage } from '../signin/SignInPage';
import { AWAY_RESUME_MS, PROBE_INTERVAL_MS, PROBE_MAX_INTERVAL_MS, useReachability } from '../../foundation/reachability';
import { useReloadOnResume } from '../../foundation/hooks/useReloadOnResume';

let backend: FakeBackend;
beforeEach(() => {
  vi.useFakeTimers();
  backend = fakeBackend({ 'GET /tasks': { items: [] } });
});
afterEach(() => {
  backend.uninstall();
  vi.useRealTimers();
});

const tick = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
const state = () => useReachability.getState();
const probes = () => backend.host.proxied().filter((c) => c.path === '/health' && c.token === null).length;
const request = () => api.get('/tasks').catch(() => undefined);

function Loader({ reload }: { reload: () => void }) {
  useReloadOnResume(reload);
  return null;
}

describe('whether the backend answers', () => {
  it('an unanswered request is checked at once, then probed after 3 s, twice as long each time up to 30 s, until the backend answers; that is one resume', async () => {
    await request();
    expect(state()).toEqual({ reach: 'reachable', resumes: 0 });

    backend.stop();
    await request();
    await flush();
    expect(state().reach).toBe('unreachable');
    expect(probes()).toBe(1);
    // Probes at 3, 9, 21, 45, 75, 105 s after the check.
    const at = [3000, 9000, 21000, 45000, 75000, 105000];
    let now = 0;
    for (const [i, t] of at.entries()) {
      await tick(t - now - 1);
      expect(probes()).toBe(1 + i);
      await tick(1);
      expect(probes()).toBe(2 + i);
      now = t;
    }
    expect(state().resumes).toBe(0);

    backend.start();
    await tick(PROBE_MAX_INTERVAL_MS);
    expect(state()).toEqual({ reach: 'reachable', resumes: 1 });
    // Once it answers, probing stops; a new outage starts again at 3 s.
    await tick(PROBE_MAX_INTERVAL_MS * 2);
    expect(probes()).toBe(at.length + 2);
    expect(state().resumes).toBe(1);
    backend.stop();
    await request();
    await flush();
    await tick(PROBE_INTERVAL_MS);
    expect(probes()).toBe(at.length + 4);
  });

  it('a failed request whose check is answered is no outage: no probing, no resume', async () => {
    backend.on('GET /health', { status: 'ok' });
    backend.host.calls.length = 0;
    let fail = true;
    backend.on('GET /tasks', () => {
      if (fail) throw 'Network error: the answer was cut off';
      return { items: [] };
    });
    await request();
    await flush();
    expect(state().reach).toBe('reachable');
    fail = false;
    await tick(PROBE_INTERVAL_MS * 4);
    expect(probes()).toBe(1);
    expect(state().resumes).toBe(0);
  });

  it('an answer of any status to any request while unreachable ends the outage at once', async () => {
    backend.stop();
    await request();
    await flush();
    expect(state().reach).toBe('unreachable');
    backend.start();
    backend.on('GET /tasks', () => {
      throw new Error('not an outage');
    });
    await request();
    expect(state().reach).toBe('unreachable');
    backend.on('GET /users/me', { id: 1 });
    await api.get('/users/me');
    expect(state()).toEqual({ reach: 'reachable', resumes: 1 });
  });

  it('the probe runs in an ordinary browser too, over HTTP, without a token', async () => {
    backend.uninstall();
    localStorage.setItem('token', 'secret');
    const fetchMock = vi.fn().mockRejectedValue(new TypeError('Failed to fetch'));
    vi.stubGlobal('fetch', fetchMock);
    try {
      await request();
      await flush();
      expect(state().reach).toBe('unreachable');
      fetchMock.mockResolvedValue(new Response('{"detail":"Not Found"}', { status: 404 }));
      await tick(PROBE_INTERVAL_MS);
      expect(state()).toEqual({ reach: 'reachable', resumes: 1 });
      const probe = fetchMock.mock.calls.at(-1)!;
      expect(probe[0]).toBe('http://127.0.0.1:8000/api/v1/health');
      expect(JSON.stringify(probe[1] ?? {})).not.toContain('secret');
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('resumes from the window and the network', () => {
  const hide = (hidden: boolean) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  };
  afterEach(() => {
    delete (document as unknown as Record<string, unknown>).visibilityState;
  });

  it.each([
    ['shown again after more than five minutes hidden', () => hide(true), () => hide(false), AWAY_RESUME_MS + 1000, 1],
    ['shown again after a short time hidden', () => hide(true), () => hide(false), AWAY_RESUME_MS - 1000, 0],
    ['focused again after more than five minutes', () => window.dispatchEvent(new Event('blur')), () => window.dispatchEvent(new Event('focus')), AWAY_RESUME_MS + 1000, 1],
    ['focused again after a short time', () => window.dispatchEvent(new Event('blur')), () => window.dispatchEvent(new Event('focus')), 1000, 0],
  ])('%s', async (_name, leave, back, away, resumes) => {
    await request();
    leave();
    await tick(away);
    back();
    // Both a focus and a visibility event may announce the same return: one resume at most.
    window.dispatchEvent(new Event('focus'));
    expect(state().resumes).toBe(resumes);
  });

  it('the online event is a resume; while unreachable it probes at once instead', async () => {
    await request();
    window.dispatchEvent(new Event('online'));
    expect(state().resumes).toBe(1);

    backend.stop();
    await request();
    await flush();
    backend.start();
    window.dispatchEvent(new Event('online'));
    await flush();
    // The probe's answer is the one resume, well before the next 3 s probe.
    expect(state()).toEqual({ reach: 'reachable', resumes: 2 });
  });
});

describe('useReloadOnResume', () => {
  it('calls the latest reload once per resume, never on mount or after unmount', async () => {
    const first = vi.fn();
    const second = vi.fn();
    const view = render(<Loader reload={first} />);
    expect(first).not.toHaveBeenCalled();
    view.rerender(<Loader reload={second} />);
    act(() => void window.dispatchEvent(new Event('online')));
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
    view.unmount();
    act(() => void window.dispatchEvent(new Event('online')));
    expect(second).toHaveBeenCalledTimes(1);
  });
});

// The views of this folder set: each one's data, and a text that shows it arrived.
const TEAM = { items: [{ id: 1, name: '小美', role: '运营', status: 'active' }] };
const VIEWS: [string, () => ReactElement, Record<string, unknown>, string][] = [
  ['dashboard', () => <DashboardPage />, { 'GET /employees': TEAM, 'GET /users/me': { profile_completed: true } }, '小美'],
  ['team', () => <TeamPage />, { 'GET /employees': TEAM }, '小美'],
  ['market', () => <EmployeeMarketPage />, { 'GET /employees/templates': { items: [{ id: 't1', name: '运营小助手' }] } }, '运营小助手'],
  [
    'knowledge',
    () => <KnowledgePage />,
    { 'GET /employees': TEAM, 'GET /knowledge/employees/1/documents': { items: [{ id: 'd1', title: '退货政策' }] } },
    '退货政策',
  ],
  ['settings', () => <SettingsPage />, { 'GET /users/me': { email: 'boss@shop.cn', name: '王老板' } }, '邮箱：boss@shop.cn'],
  ['the bell', () => <NotificationBell />, { 'GET /notifications/unread-count': { count: 3 } }, '通知 3 条未读'],
  ['the sign-in page', () => <SignInPage />, { 'GET /tasks': { items: [] } }, '✓ 后端已连接'],
];

function showView(view: () => ReactElement) {
  return render(<MemoryRouter>{view()}</MemoryRouter>);
}
const shown = (text: string) => screen.queryAllByText(text).length > 0 || screen.queryAllByLabelText(text).length > 0;

describe('views come back by themselves', () => {
  it.each(VIEWS)('%s, opened while the backend was stopped, fills once it answers again, without a click', async (_name, view, routes, text) => {
    Object.entries(routes).forEach(([route, answer]) => backend.on(route, answer));
    backend.stop();
    showView(view);
    await flush();
    expect(shown(text)).toBe(false);
    await tick(PROBE_INTERVAL_MS * 2);
    expect(shown(text)).toBe(false);
    backend.start();
    await tick(PROBE_INTERVAL_MS);
    await flush();
    expect(shown(text)).toBe(true);
  });

  it.each(VIEWS.slice(0, 5))('%s reloads quietly on a resume: what is shown stays until the answer', async (_name, view, routes, text) => {
    Object.entries(routes).forEach(([route, answer]) => backend.on(route, answer));
    showView(view);
    await flush();
    expect(shown(text)).toBe(true);
    const held = deferred();
    Object.entries(routes).forEach(([route, answer]) => backend.on(route, () => held.promise.then(() => answer)));
    const before = backend.host.proxied().length;
    act(() => void window.dispatchEvent(new Event('online')));
    await flush();
    expect(backend.host.proxied().length).toBeGreaterThan(before);
    expect(shown(text)).toBe(true);
    expect(screen.queryByTestId(/-loading$/)).toBeNull();
    held.resolve(undefined);
    await flush();
    expect(shown(text)).toBe(true);
  });
});
