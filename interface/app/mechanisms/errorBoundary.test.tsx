// A view that fails while drawing leaves the frame and sidebar; "重试" mounts it again. List
// readers skip null entries, so such answers do not fail a view in the first place.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { reloadSessionFromStorage } from '../../foundation/session';
import { envelope, installFakeHost, type FakeHost } from '../../foundation/testing/fakeHost';

// The reports view fails while the flag is set.
const failing = { reports: true };
vi.mock('../../reports/ReportsPage', () => ({
  ReportsPage: () => {
    if (failing.reports) throw new TypeError("Cannot read properties of null (reading 'guide_type')");
    return <h1>工作报告 & AI 优化</h1>;
  },
}));

import { AppRoutes } from '../routes';
import { frame } from '../views';

// The frame's code is here already, as it is soon after a start with a session.
beforeAll(async () => {
  await frame.prefetch();
});

vi.setConfig({ testTimeout: 20000 });

let host: FakeHost;
let answers: Record<string, unknown>;
beforeEach(() => {
  answers = {};
  host = installFakeHost((cmd, args) => {
    if (cmd === 'get_backend_status') return { running: true, url: '', message: 'ok', pid: null };
    if (cmd === 'proxy_request') {
      const path = String((args as { path: string }).path).split('?')[0];
      if (path in answers) return envelope(200, answers[path]);
      if (path === '/notifications/unread-count') return envelope(200, { count: 0 });
      return envelope(200, {});
    }
    return null;
  });
  localStorage.setItem('token', 't');
  reloadSessionFromStorage();
});
afterEach(() => {
  host.uninstall();
  vi.restoreAllMocks();
});

async function start(path: string) {
  render(
    <MemoryRouter initialEntries={[path]}>
      <AppRoutes />
    </MemoryRouter>,
  );
  // Each view's code arrives on its first visit: wait until the frame's placeholder gives way.
  await waitFor(() => expect(screen.queryByTestId('view-loading')).toBeNull(), { timeout: 10000 });
  await act(async () => {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  });
}

describe('error boundary around each view', () => {
  it('a null guide from /onboarding/status leaves the frame and the task center', async () => {
    answers['/onboarding/status'] = { guides: [null, 7, { guide_type: 'first_use', status: 'completed' }] };
    await start('/tasks');
    fireEvent.click(screen.getByRole('tab', { name: /成长模式/ }));
    await act(async () => {
      for (let i = 0; i < 30; i++) await Promise.resolve();
    });
    expect(screen.getByRole('link', { name: '老板驾驶舱' })).toBeInTheDocument();
    expect(screen.queryByTestId('view-error')).toBeNull();
    expect(screen.getByRole('main')).not.toBeEmptyDOMElement();
  });

  it('a view that throws shows the error in its place; the sidebar stays; 重试 mounts it again', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    failing.reports = true;
    await start('/reports');
    expect(screen.getByRole('link', { name: '老板驾驶舱' })).toBeInTheDocument();
    expect(screen.getByTestId('view-error')).toHaveTextContent('页面出错了');
    failing.reports = false;
    fireEvent.click(screen.getByRole('button', { name: '重试' }));
    expect(screen.queryByTestId('view-error')).toBeNull();
    expect(screen.getByRole('heading', { name: '工作报告 & AI 优化' })).toBeInTheDocument();
  });

  it('leaving a failed view for another shows the other view', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    failing.reports = true;
    await start('/reports');
    fireEvent.click(screen.getByRole('link', { name: '设置' }));
    await act(async () => {
      for (let i = 0; i < 30; i++) await Promise.resolve();
    });
    expect(screen.queryByTestId('view-error')).toBeNull();
  });
});
