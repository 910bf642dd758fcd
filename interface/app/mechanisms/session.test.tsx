// A refused session keeps the page: the password is asked for over it, and what was refused goes
// out again once the same account has signed in. Sign-out leaves nothing of the account behind.
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../foundation/api';
import { ACCOUNT_OWNER_KEY, MACHINE_KEYS, isAccountKey } from '../../foundation/accountData';
import { SEEN_KEY_PREFIX } from '../../foundation/notifications/desktopNotices';
import { pageNavigation } from '../../foundation/navigation';
import { reloadSessionFromStorage, useSessionStore } from '../../foundation/session';
import { envelope, installFakeHost, splitPath, type FakeHost } from '../../foundation/testing/fakeHost';
import { flush } from '../../foundation/testing/fakeBackend';
import { AppFrame } from '../frame/AppFrame';
import { RouteGuard } from '../frame/RouteGuard';
import { KEY_HINT, LLM_CUSTOM_API_KEY, LLM_CUSTOM_BASE_URL, LLM_CUSTOM_MODEL, LLM_MODE } from '../../settings/llm';
import { credentialsKey, statusKey, PLATFORM_CATALOGUE } from '../../settings/platforms';
import { SOP_PROMPTED_KEY, TASK_HISTORY_KEY } from '../../foundation/guidance/taskHistory';
import { SKILL_GUIDE_DISMISSED_KEY } from '../../foundation/guidance/SkillGuideCard';
import { TEAM_GUIDE_DISMISSED_KEY } from '../../market/TeamExpansionHint';

// The backend: the token "live" is valid; "old" has expired. The account behind a password.
let valid: Set<string>;
let accounts: Record<string, { id: number; email: string; token: string }>;
let host: FakeHost;
beforeEach(() => {
  valid = new Set();
  accounts = {
    secret1: { id: 1, email: 'boss@shop.cn', token: 'live' },
    other22: { id: 2, email: 'other@shop.cn', token: 'someone-else' },
  };
  host = installFakeHost((cmd, args) => {
    if (cmd === 'secret_delete' || cmd === 'get_backend_status') return null;
    if (cmd !== 'proxy_request') throw new Error(`unexpected command ${cmd}`);
    const { path } = splitPath(String(args.path));
    const body = args.body ? JSON.parse(String(args.body)) : null;
    if (path === '/users/login') {
      const account = accounts[body.password];
      if (!account) return envelope(401, { detail: 'Incorrect email or password' });
      valid.add(account.token);
      return envelope(200, { access_token: account.token });
    }
    if (!valid.has(String(args.token))) return envelope(401, { detail: 'Could not validate credentials' });
    if (path === '/users/me') return envelope(200, Object.values(accounts).find((a) => a.token === args.token));
    if (path === '/things') return envelope(200, { items: [`for ${args.token}`] });
    return envelope(200, {});
  });
});
afterEach(() => host.uninstall());

let where = '';
function Here() {
  where = useLocation().pathname;
  return null;
}

/** A view with typed text, an open panel and a load on demand. */
function Workbench() {
  const [text, setText] = useState('');
  const [shown, setShown] = useState('');
  const [error, setError] = useState('');
  const [panel, setPanel] = useState(false);
  const load = () =>
    api.get<{ items: string[] }>('/things').then(
      (a) => setShown(a.items.join()),
      (e: Error) => setError(e.message),
    );
  return (
    <div>
      <textarea aria-label="指令" value={text} onChange={(e) => setText(e.target.value)} />
      <button type="button" onClick={() => setPanel(true)}>
        打开面板
      </button>
      {panel && <section aria-label="面板">面板内容</section>}
      <button type="button" onClick={() => void load()}>
        载入
      </button>
      <output data-testid="shown">{shown}</output>
      <output data-testid="error">{error}</output>
    </div>
  );
}

async function start(token: string, owner = 'id:1') {
  localStorage.setItem('token', token);
  localStorage.setItem(ACCOUNT_OWNER_KEY, owner);
  reloadSessionFromStorage();
  render(
    <MemoryRouter initialEntries={['/tasks']}>
      <Routes>
        <Route path="/login" element={<p>登录页</p>} />
        <Route
          element={
            <RouteGuard>
              <AppFrame />
            </RouteGuard>
          }
        >
          <Route path="/tasks" element={<Workbench />} />
        </Route>
      </Routes>
      <Here />
    </MemoryRouter>,
  );
  await flush();
}

async function expireWhileWorking() {
  fireEvent.change(screen.getByLabelText('指令'), { target: { value: '把上周的订单整理成表格' } });
  fireEvent.click(screen.getByRole('button', { name: '打开面板' }));
  fireEvent.click(screen.getByRole('button', { name: '载入' }));
  await flush();
  return screen.findByRole('dialog', { name: '登录已过期' });
}

async function signInThere(dialog: HTMLElement, email: string, password: string) {
  fireEvent.change(within(dialog).getByLabelText('邮箱'), { target: { value: email } });
  fireEvent.change(within(dialog).getByLabelText('密码'), { target: { value: password } });
  fireEvent.click(within(dialog).getByRole('button', { name: '登录' }));
  await flush();
}

describe('an expired session', () => {
  it('is renewed in place: the route, the open panel and the typed text stay; the refused load goes again', async () => {
    await start('old');
    const dialog = await expireWhileWorking();
    expect(dialog).toContainElement(document.activeElement as HTMLElement);
    expect(localStorage.getItem('token')).toBeNull();
    expect(screen.getByTestId('shown')).toHaveTextContent('');

    await signInThere(dialog, 'boss@shop.cn', 'wrong-pw');
    expect(within(dialog).getByRole('alert')).toHaveTextContent('邮箱或密码错误');

    await signInThere(dialog, 'boss@shop.cn', 'secret1');
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(screen.getByTestId('shown')).toHaveTextContent('for live');
    expect(screen.getByTestId('error')).toHaveTextContent('');
    expect(screen.getByLabelText('指令')).toHaveValue('把上周的订单整理成表格');
    expect(screen.getByRole('region', { name: '面板' })).toBeInTheDocument();
    expect(where).toBe('/tasks');
    expect(localStorage.getItem('token')).toBe('live');
  });

  it('renewed by another account: the refused request fails, the old account\'s data goes, the page starts afresh', async () => {
    const reload = vi.spyOn(pageNavigation, 'reloadAt').mockImplementation(() => {});
    localStorage.setItem(TASK_HISTORY_KEY, '[{"title":"a","timestamp":1}]');
    await start('old');
    const dialog = await expireWhileWorking();
    await signInThere(dialog, 'other@shop.cn', 'other22');
    expect(reload).toHaveBeenCalledWith('/');
    expect(screen.getByTestId('shown')).toHaveTextContent('');
    expect(screen.getByTestId('error')).toHaveTextContent('login expired');
    expect(localStorage.getItem(TASK_HISTORY_KEY)).toBeNull();
    expect(localStorage.getItem(ACCOUNT_OWNER_KEY)).toBe('id:2');
    reload.mockRestore();
  });

  it('退出登录 in the dialog ends the session: the refused request fails, the sign-in page shows', async () => {
    await start('old');
    const dialog = await expireWhileWorking();
    fireEvent.click(within(dialog).getByRole('button', { name: '退出登录' }));
    await flush();
    expect(where).toBe('/login');
    expect(useSessionStore.getState()).toMatchObject({ isLoggedIn: false, expired: false });
    expect(screen.queryByTestId('error')).toBeNull();
  });

  it('a 401 of a request sent with an older token never ends the fresh session', async () => {
    valid.add('live');
    await start('live');
    // A request of the old session comes back refused after the owner signed in again.
    await expect(api.get('/things', undefined, { headers: { Authorization: 'Bearer old' } })).rejects.toMatchObject({ status: 401 });
    await act(async () => {});
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(localStorage.getItem('token')).toBe('live');
  });
});

describe('sign-out', () => {
  // Everything the account keeps on this machine, as the features name it.
  const ACCOUNT_KEYS = [
    KEY_HINT, LLM_MODE, LLM_CUSTOM_API_KEY, LLM_CUSTOM_MODEL, LLM_CUSTOM_BASE_URL,
    ...PLATFORM_CATALOGUE.flatMap((p) => [credentialsKey(p.id), statusKey(p.id)]),
    TASK_HISTORY_KEY, SOP_PROMPTED_KEY, SKILL_GUIDE_DISMISSED_KEY, TEAM_GUIDE_DISMISSED_KEY,
    `${SEEN_KEY_PREFIX}user:7`, `${SEEN_KEY_PREFIX}email:boss@shop.cn`,
  ];

  it('every key a feature keeps for the account is on the account\'s list', () => {
    expect(ACCOUNT_KEYS.filter((k) => !isAccountKey(k))).toEqual([]);
    expect(MACHINE_KEYS.filter((k) => isAccountKey(k))).toEqual([]);
  });

  it('removes every item of the account, here and in the host\'s secret store; the next account sees none of it', async () => {
    valid.add('live');
    await start('live');
    ACCOUNT_KEYS.forEach((k) => localStorage.setItem(k, k.startsWith('platform_credentials') || k === LLM_CUSTOM_API_KEY ? '@host-secret-store' : 'x'));
    localStorage.setItem('work_directory', '/home/shop');
    fireEvent.click(screen.getByRole('button', { name: '退出登录' }));
    await flush();
    expect(ACCOUNT_KEYS.filter((k) => localStorage.getItem(k) !== null)).toEqual([]);
    expect(localStorage.getItem('token')).toBeNull();
    expect(localStorage.getItem('work_directory')).toBe('/home/shop');
    const deleted = host.calls.filter((c) => c.cmd === 'secret_delete').map((c) => c.args.key);
    expect(deleted.sort()).toEqual(
      [LLM_CUSTOM_API_KEY, ...PLATFORM_CATALOGUE.map((p) => credentialsKey(p.id))].sort(),
    );
    expect(where).toBe('/login');
  });

  it('a sign-in of another account after an expiry at a cold start removes the previous one\'s items', () => {
    localStorage.setItem(ACCOUNT_OWNER_KEY, 'id:1');
    localStorage.setItem(TASK_HISTORY_KEY, '[]');
    act(() => useSessionStore.getState().login({ id: 1, email: 'boss@shop.cn', role: 'user' } as never, 't1'));
    expect(localStorage.getItem(TASK_HISTORY_KEY)).toBe('[]');
    act(() => useSessionStore.getState().login({ id: 2, email: 'other@shop.cn', role: 'user' } as never, 't2'));
    expect(localStorage.getItem(TASK_HISTORY_KEY)).toBeNull();
  });
});
