import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { App } from './App';
import { reloadSessionFromStorage } from '../foundation/session';
import { envelope, installFakeHost, type FakeHost } from '../foundation/testing/fakeHost';

// The team view's code never arrives: the frame must not wait for it.
vi.mock('../team/TeamPage', () => new Promise(() => {}));

let host: FakeHost;
beforeEach(() => {
  host = installFakeHost((cmd) => {
    if (cmd === 'get_backend_status') return { running: true, url: 'http://127.0.0.1:8000', message: 'ok', pid: null };
    if (cmd === 'proxy_request') return envelope(200, {});
    throw new Error(cmd);
  });
});
afterEach(() => host.uninstall());

it('a click in the sidebar moves the active item and the address at once, before the view code is there', async () => {
  localStorage.setItem('token', 't');
  reloadSessionFromStorage();
  window.history.replaceState(null, '', '/settings');
  render(<App />);
  await screen.findByRole('heading', { name: '设置' }, { timeout: 5000 });

  act(() => {
    fireEvent.click(screen.getByRole('link', { name: '我的团队' }));
  });
  expect(window.location.pathname).toBe('/team');
  expect(screen.getByRole('link', { name: '我的团队' })).toHaveAttribute('aria-current', 'page');
  expect(screen.getByRole('link', { name: '设置' })).not.toHaveAttribute('aria-current');
  expect(screen.getByTestId('view-loading')).toBeInTheDocument();
  expect(screen.queryByRole('heading', { name: '设置' })).toBeNull();
});
