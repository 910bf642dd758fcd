// Polling of today's plan: one load at a time, stops when the plan is gone or after a few failed
// loads in a row, starts again on the owner's next action; paused while the window is hidden.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, fakeBackend, flush, reply, type FakeBackend } from '../../foundation/testing/fakeBackend';
import { DailyPlanPanel, PLAN_POLL_FAILURE_LIMIT, PLAN_REFRESH_MS } from '../../tasks/DailyPlanPanel';

let backend: FakeBackend;
let plan: unknown;
beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  plan = { id: 'p1', status: 'executing', summary: '', items: [] };
  backend = fakeBackend({ 'GET /daily-plans': { plans: [{ id: 'p1' }] }, 'GET /daily-plans/p1': () => plan });
});
afterEach(() => {
  backend.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const tick = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
const loads = () => backend.requests('GET /daily-plans').length;

async function mount() {
  render(<DailyPlanPanel />);
  await flush();
}

describe('polling of today\'s plan', () => {
  it('a backend slower than the period gets one load at a time', async () => {
    await mount();
    const slow = deferred();
    backend.on('GET /daily-plans/p1', () => slow.promise);
    await tick(PLAN_REFRESH_MS * 4);
    expect(loads()).toBe(2);
    slow.resolve(plan);
    await flush();
    await tick(PLAN_REFRESH_MS);
    expect(loads()).toBe(3);
  });

  it('pauses while the window is hidden and loads once when it is shown again, then every 5 s', async () => {
    await mount();
    const hide = (hidden: boolean) =>
      act(() => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
        document.dispatchEvent(new Event('visibilitychange'));
      });
    try {
      hide(true);
      await tick(PLAN_REFRESH_MS * 4);
      expect(loads()).toBe(1);
      hide(false);
      await flush();
      expect(loads()).toBe(2);
      await tick(PLAN_REFRESH_MS);
      expect(loads()).toBe(3);
      expect(screen.getByText('AI 团队正在执行中，每 5 秒自动刷新')).toBeInTheDocument();
    } finally {
      delete (document as unknown as Record<string, unknown>).visibilityState;
    }
  });

  it('stops when the plan is gone', async () => {
    await mount();
    backend.on('GET /daily-plans', { plans: [] });
    await tick(PLAN_REFRESH_MS);
    expect(loads()).toBe(2);
    await tick(PLAN_REFRESH_MS * 5);
    expect(loads()).toBe(2);
  });

  it(`stops after ${PLAN_POLL_FAILURE_LIMIT} failed loads in a row and starts again on the next action`, async () => {
    await mount();
    backend.on('GET /daily-plans', reply(500, { detail: 'down' }));
    await tick(PLAN_REFRESH_MS * (PLAN_POLL_FAILURE_LIMIT + 5));
    expect(loads()).toBe(1 + PLAN_POLL_FAILURE_LIMIT);
    backend.on('GET /daily-plans', { plans: [{ id: 'p1' }] });
    fireEvent.click(screen.getByRole('button', { name: '刷新' }));
    await flush();
    expect(loads()).toBe(2 + PLAN_POLL_FAILURE_LIMIT);
    await tick(PLAN_REFRESH_MS);
    expect(loads()).toBe(3 + PLAN_POLL_FAILURE_LIMIT);
  });
});
