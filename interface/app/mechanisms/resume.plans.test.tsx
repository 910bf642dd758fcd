// Coming back, in the team plans market: the list and an open package's detail that failed while
// the backend was away fill by themselves once it answers; the search typed meanwhile stays.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend, flush, type FakeBackend } from '../../foundation/testing/fakeBackend';
import { PROBE_INTERVAL_MS } from '../../foundation/reachability';
import { TeamPlansPage } from '../../plans/TeamPlansPage';

const PACKAGE = {
  id: 'a', name: '电商起步包', industry: '电商', description: '', difficulty: 'beginner',
  team_size: 2, skill_count: 3, workflow_count: 1, tags: [],
};
const DETAIL = {
  id: 'a', name: '电商起步包', industry: '电商', version: '1.0', monthly_price: 0, tags: [], team: [], skill_packs: [], workflows: [],
};

let backend: FakeBackend;
beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  backend = fakeBackend({ 'GET /packages': { items: [PACKAGE] }, 'GET /packages/a': DETAIL });
});
afterEach(() => {
  backend.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const backAfterOutage = async () => {
  backend.start();
  await act(async () => {
    await vi.advanceTimersByTimeAsync(PROBE_INTERVAL_MS);
  });
  await flush();
};

describe('team plans across an outage', () => {
  it('the list fills by itself, the search typed meanwhile kept', async () => {
    backend.stop();
    render(<TeamPlansPage />);
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('AI 团队方案加载失败');
    fireEvent.change(screen.getByLabelText('搜索 AI 团队方案'), { target: { value: '电商' } });
    await backAfterOutage();
    expect(screen.getByTestId('package-card')).toHaveTextContent('电商起步包');
    expect(screen.getByLabelText('搜索 AI 团队方案')).toHaveValue('电商');
  });

  it('an open detail that failed loads again', async () => {
    render(<TeamPlansPage />);
    await flush();
    backend.stop();
    fireEvent.click(screen.getByTestId('package-card'));
    await flush();
    expect(screen.getByText('加载失败，请返回重试')).toBeInTheDocument();
    await backAfterOutage();
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('电商起步包');
    expect(screen.queryByText('加载失败，请返回重试')).toBeNull();
  });
});
