// No blank window: records of an odd shape are read as text only, a failure above the views
// shows a message with 重试 (a reload at the same route), and a view whose code could not be
// loaded says so and is asked for again.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { Suspense, type ComponentType } from 'react';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useSessionStore } from '../../foundation/session';
import { pageNavigation } from '../../foundation/navigation';
import { fakeBackend, flush, type FakeBackend } from '../../foundation/testing/fakeBackend';
import { ViewErrorBoundary } from '../../foundation/widgets/ViewErrorBoundary';
import { lazyView } from '../lazyView';
import type { User } from '../../foundation/types';

// The sidebar fails while the flag is set.
const failing = { sidebar: false };
vi.mock('../frame/Sidebar', async (importOriginal) => {
  const real = await importOriginal<typeof import('../frame/Sidebar')>();
  return {
    Sidebar: () => {
      if (failing.sidebar) throw new TypeError('sidebar broke');
      return <real.Sidebar />;
    },
  };
});

import { App } from '../App';
import { AppRoutes } from '../routes';
import { frame } from '../views';

// The frame's code is here already, as it is soon after a start with a session.
beforeAll(async () => {
  await frame.prefetch();
});

vi.setConfig({ testTimeout: 20000 });

let backend: FakeBackend;
beforeEach(() => {
  failing.sidebar = false;
  backend = fakeBackend({ 'GET /notifications/unread-count': { count: 1 } });
});
afterEach(() => {
  backend.uninstall();
  vi.restoreAllMocks();
});

describe('text-only readers', () => {
  it('a user record and a notification with non-text name and title leave the window standing', async () => {
    backend.on('GET /notifications', {
      items: [{ id: 1, type: { k: 1 }, title: { zh: '标题' }, body: ['x'], read: false, created_at: '' }],
    });
    localStorage.setItem('token', 't');
    useSessionStore.setState({ isLoggedIn: true, token: 't', user: { name: { first: '王' }, email: 42 } as unknown as User });
    render(
      <MemoryRouter initialEntries={['/no/such/view']}>
        <AppRoutes />
      </MemoryRouter>,
    );
    await flush();
    expect(screen.getByTestId('user-name')).toHaveTextContent('用户');
    expect(screen.getByTestId('user-email')).toHaveTextContent('42');
    fireEvent.click(screen.getByRole('button', { name: /通知/ }));
    await flush();
    expect(screen.getByRole('dialog', { name: '通知' })).toBeInTheDocument();
    expect(screen.getByText('未读')).toBeInTheDocument();
  });
});

describe('a boundary above the frame', () => {
  it('a failure outside the views shows a message, and 重试 loads the page again at its route', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const reload = vi.spyOn(pageNavigation, 'reloadAt').mockImplementation(() => {});
    window.history.replaceState({}, '', '/settings');
    localStorage.setItem('token', 't');
    useSessionStore.setState({ isLoggedIn: true, token: 't', user: null });
    failing.sidebar = true;
    render(<App />);
    await flush();
    expect(screen.getByTestId('window-error')).toHaveTextContent('界面出错了');
    fireEvent.click(screen.getByRole('button', { name: '重试' }));
    expect(reload).toHaveBeenCalledWith('/settings');
    window.history.replaceState({}, '', '/');
  });
});

describe('a view whose code could not be loaded', () => {
  const Page: ComponentType = () => <p>the page</p>;

  it('says so (not "bad data"); 重试 loads the page again at its route; a later visit asks for the code again', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const reload = vi.spyOn(pageNavigation, 'reloadAt').mockImplementation(() => {});
    window.history.replaceState({}, '', '/reports');
    let calls = 0;
    let broken = true;
    const view = lazyView(() => {
      calls += 1;
      return broken ? Promise.reject(new TypeError('Failed to fetch dynamically imported module')) : Promise.resolve(Page);
    });
    const show = () =>
      render(
        <ViewErrorBoundary>
          <Suspense fallback={<p>waiting</p>}>
            <view.View />
          </Suspense>
        </ViewErrorBoundary>,
      );
    const first = show();
    await waitFor(() => expect(screen.getByTestId('view-error')).toBeInTheDocument());
    expect(screen.getByTestId('view-error')).toHaveTextContent('页面未能加载');
    expect(screen.getByTestId('view-error')).not.toHaveTextContent('收到了无法显示的数据');
    fireEvent.click(screen.getByRole('button', { name: '重试' }));
    expect(reload).toHaveBeenCalledWith('/reports');
    first.unmount();

    // Back on the view without a reload: the code is asked for again and the page shows.
    broken = false;
    const before = calls;
    show();
    await act(async () => {
      for (let i = 0; i < 10; i++) await Promise.resolve();
    });
    expect(calls).toBe(before + 1);
    expect(screen.getByText('the page')).toBeInTheDocument();
    window.history.replaceState({}, '', '/');
  });
});
