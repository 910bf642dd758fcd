import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter, useLocation, useNavigate } from 'react-router-dom';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppRoutes } from '../routes';
import { reloadSessionFromStorage, useSessionStore } from '../../foundation/session';
import { envelope, installFakeHost, splitPath, type FakeHost, type ProxyArgs } from '../../foundation/testing/fakeHost';
import { probeSaysReachable } from './SignInPage';
import { frame } from '../views';

// The frame's code is here already, as it is soon after a start with a session.
beforeAll(async () => {
  await frame.prefetch();
});

type Route = (a: ProxyArgs) => unknown;
let host: FakeHost;
let routes: Record<string, Route>;
let location = '';

const defaults = (): Record<string, Route> => ({
  'GET /tasks': () => envelope(401, { detail: 'Not authenticated' }),
  'POST /users/register': () => envelope(200, { id: 1 }),
  'POST /users/login': () => envelope(200, { access_token: 'tok-1', token_type: 'bearer' }),
  'GET /users/me': (a) =>
    a.token === 'tok-1' ? envelope(200, { id: 1, name: '王老板', email: 'boss@example.com' }) : envelope(401, {}),
  'POST /devices/register': () => envelope(200, {}),
  'GET /notifications/unread-count': () => envelope(200, { count: 0 }),
});

beforeEach(() => {
  routes = defaults();
  host = installFakeHost((cmd, args) => {
    if (cmd === 'get_backend_status') return { running: true, url: '', message: '', pid: null };
    const a = args as unknown as ProxyArgs;
    const route = routes[`${a.method} ${splitPath(a.path).path}`];
    return route ? route(a) : envelope(200, {});
  });
  window.history.replaceState({}, '', '/login');
  reloadSessionFromStorage();
});

afterEach(() => {
  host.uninstall();
  vi.unstubAllGlobals();
});

function Probe() {
  location = useLocation().pathname;
  return null;
}

const flush = () =>
  act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });

async function open(entry = '/login') {
  render(
    <MemoryRouter initialEntries={[entry]}>
      <AppRoutes />
      <Probe />
    </MemoryRouter>,
  );
  await flush();
}

const sent = (method: string, path: string) =>
  host.proxied().filter((c) => c.method === method && splitPath(c.path).path === path);
const bodyOf = (c: ProxyArgs) => JSON.parse(c.body ?? 'null');

async function fill(fields: { email?: string; password?: string; name?: string }) {
  const user = userEvent.setup();
  if (fields.name !== undefined) await user.type(screen.getByLabelText('姓名'), fields.name);
  if (fields.email !== undefined) await user.type(screen.getByLabelText('邮箱'), fields.email);
  if (fields.password !== undefined) await user.type(screen.getByLabelText('密码'), fields.password);
  return user;
}

describe('reachability probe', () => {
  it.each(['login expired', 'HTTP 401', 'Token 已过期'])('"%s" counts as reachable', (m) =>
    expect(probeSaysReachable(m)).toBe(true));

  it('a 401 answer: reachable, with the diagnostics folded behind "Run Diagnostics"', async () => {
    await open();
    expect(sent('GET', '/tasks')[0].path).toBe('/tasks?page=1&page_size=1');
    expect(screen.getByText('✓ 后端已连接')).toBeInTheDocument();
    expect(screen.queryByTestId('diagnostics')).toBeNull();
    const button = screen.getByRole('button', { name: 'Run Diagnostics' });
    expect(button).toHaveAttribute('aria-expanded', 'false');
    vi.stubGlobal('fetch', vi.fn().mockRejectedValue(new TypeError('Failed to fetch')));
    fireEvent.click(button);
    expect(button).toHaveAttribute('aria-expanded', 'true');
    // The probe's lines show while the three probes run again.
    const diag = screen.getByTestId('diagnostics');
    expect(diag).toHaveTextContent('=== WebView Diagnostics ===');
    expect(diag).toHaveTextContent('Backend: reachable (auth required)');
    expect(diag).toHaveTextContent('Error: login expired');
    expect(diag).toHaveTextContent(`origin: ${window.location.origin}`);
  });

  it('a network failure: unreachable', async () => {
    routes['GET /tasks'] = () => {
      throw 'Network error: Connection refused';
    };
    await open();
    expect(screen.getByText('⚠ 后端服务未启动，请确保后端已在 127.0.0.1:8000 运行')).toBeInTheDocument();
    // Unreachable: the read-out is open at once.
    expect(screen.getByTestId('diagnostics')).toHaveTextContent('Backend: UNREACHABLE');
  });

  it('a success: reachable via the api module', async () => {
    routes['GET /tasks'] = () => envelope(200, { items: [] });
    await open();
    expect(screen.queryByTestId('diagnostics')).toBeNull();
    vi.stubGlobal('fetch', vi.fn().mockRejectedValue(new TypeError('Failed to fetch')));
    fireEvent.click(screen.getByRole('button', { name: 'Run Diagnostics' }));
    expect(screen.getByTestId('diagnostics')).toHaveTextContent('Backend: OK (via api module)');
  });
});

describe('sign-in and registration', () => {
  it('signs in with trimmed values, fetches the user with the new token, registers the device, lands on /', async () => {
    await open();
    const user = await fill({ email: 'boss@example.com', password: '  secret-1  ' });
    await user.click(screen.getByRole('button', { name: '登录' }));
    await flush();

    expect(bodyOf(sent('POST', '/users/login')[0])).toEqual({ email: 'boss@example.com', password: 'secret-1' });
    expect(sent('POST', '/users/login')[0].token).toBeNull();
    expect(sent('GET', '/users/me')[0].token).toBe('tok-1');
    const device = sent('POST', '/devices/register')[0];
    expect(device.token).toBe('tok-1');
    expect(bodyOf(device)).toEqual({
      device_name: `Desktop-${navigator.platform || 'unknown'}`,
      device_type: 'desktop',
      os_info: `${navigator.platform} | ${navigator.userAgent.slice(0, 100)}`,
    });
    expect(localStorage.getItem('token')).toBe('tok-1');
    expect(useSessionStore.getState().user).toMatchObject({ name: '王老板', role: 'user' });
    expect(location).toBe('/');
    expect(screen.getByTestId('user-name')).toHaveTextContent('王老板');
  });

  it.each([
    ['/login?from=%2Ftasks', '/tasks'],
    ['/login?from=%2Fsettings', '/settings'],
    ['/login?from=%2F%2Fevil.example', '/'],
    ['/login?from=https%3A%2F%2Fevil.example%2Ftasks', '/'],
    ['/login?from=%2Fno%2Fsuch%2Fview', '/'],
    ['/login?from=%2Flogin', '/'],
    ['/login', '/'],
  ])('after an expired session (%s) signing in returns to %s', async (entry, landing) => {
    await open(entry);
    const user = await fill({ email: 'boss@example.com', password: 'secret-1' });
    await user.click(screen.getByRole('button', { name: '登录' }));
    await flush();
    expect(location).toBe(landing);
  });

  it('a slow device registration leaves the owner where they went meanwhile, with one entry for "/"', async () => {
    let answer!: (v: unknown) => void;
    routes['POST /devices/register'] = () => new Promise((r) => (answer = r));
    let goBack = () => {};
    function Back() {
      const navigate = useNavigate();
      goBack = () => navigate(-1);
      return null;
    }
    render(
      <MemoryRouter initialEntries={['/login']}>
        <AppRoutes />
        <Probe />
        <Back />
      </MemoryRouter>,
    );
    await flush();
    const user = await fill({ email: 'boss@example.com', password: 'secret-1' });
    await user.click(screen.getByRole('button', { name: '登录' }));
    await flush();
    expect(location).toBe('/');
    await user.click(screen.getByRole('link', { name: '设置' }));
    expect(location).toBe('/settings');
    answer(envelope(200, {}));
    await flush();
    expect(location).toBe('/settings');
    act(() => goBack());
    expect(location).toBe('/');
    act(() => goBack());
    expect(location).toBe('/'); // nothing before: the sign-in page was replaced, not stacked
  });

  it('registration without a name uses the e-mail part before "@"; passwords are trimmed', async () => {
    await open();
    fireEvent.click(screen.getByRole('button', { name: '没有账号？去注册' }));
    expect(screen.getByRole('heading', { name: '注册账号' })).toBeInTheDocument();
    const user = await fill({ email: 'new.owner@example.com', password: ' pass-word ' });
    await user.click(screen.getByRole('button', { name: '注册' }));
    await flush();
    expect(bodyOf(sent('POST', '/users/register')[0])).toEqual({
      email: 'new.owner@example.com', password: 'pass-word', name: 'new.owner',
    });
    expect(bodyOf(sent('POST', '/users/login')[0]).password).toBe('pass-word');
    expect(location).toBe('/');
  });

  it.each([
    ['401', () => envelope(401, { detail: 'Incorrect email or password' }), '邮箱或密码错误'],
    ['422', () => envelope(422, { detail: [{ loc: ['body', 'email'], msg: 'x' }] }), '请输入有效的邮箱地址'],
    ['500 with detail', () => envelope(500, { detail: '数据库不可用' }), '数据库不可用'],
    ['host failure', () => { throw 'Network error: refused'; }, '无法连接后端服务：请确认后端已在 127.0.0.1:8000 运行'],
    ['no access_token', () => envelope(200, {}), '登录失败，请稍后重试'],
  ])('a failed sign-in (%s) shows its text and keeps the form', async (_n, answer, text) => {
    routes['POST /users/login'] = answer;
    await open();
    const user = await fill({ email: 'boss@example.com', password: 'secret-1' });
    await user.click(screen.getByRole('button', { name: '登录' }));
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent(text);
    expect(screen.getByLabelText('邮箱')).toHaveValue('boss@example.com');
    expect(localStorage.getItem('token')).toBeNull();
    expect(location).toBe('/login');
    expect(screen.getByRole('button', { name: '登录' })).toBeEnabled();
  });

  it('a registration that succeeds followed by a failed sign-in shows the sign-in error', async () => {
    routes['POST /users/login'] = () => envelope(401, {});
    await open();
    fireEvent.click(screen.getByRole('button', { name: '没有账号？去注册' }));
    const user = await fill({ name: '小王', email: 'x@example.com', password: 'secret-1' });
    await user.click(screen.getByRole('button', { name: '注册' }));
    await flush();
    expect(sent('POST', '/users/register')).toHaveLength(1);
    expect(bodyOf(sent('POST', '/users/register')[0]).name).toBe('小王');
    expect(screen.getByRole('alert')).toHaveTextContent('邮箱或密码错误');
  });

  it('a password of blanks only: "请填写邮箱和密码", nothing sent; switching mode clears it', async () => {
    await open();
    const user = await fill({ email: 'boss@example.com', password: '        ' });
    await user.click(screen.getByRole('button', { name: '登录' }));
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('请填写邮箱和密码');
    expect(sent('POST', '/users/login')).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: '没有账号？去注册' }));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('a failed device registration is only logged', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    routes['POST /devices/register'] = () => envelope(500, { detail: 'no' });
    await open();
    const user = await fill({ email: 'boss@example.com', password: 'secret-1' });
    await user.click(screen.getByRole('button', { name: '登录' }));
    await flush();
    expect(location).toBe('/');
    expect(warn).toHaveBeenCalledWith('Device registration failed:', expect.anything());
    warn.mockRestore();
  });
});
