// The order of what the reachability state hears: a late answer beats a failed probe; resumes
// close together are one wave; a hidden page neither probes nor polls.
import { act, render } from '@testing-library/react';
import { createElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from './api';
import { deferred, fakeBackend, flush, type FakeBackend } from './testing/fakeBackend';
import { AWAY_RESUME_MS, PROBE_INTERVAL_MS, RESUME_MERGE_MS, useReachability } from './reachability';
import { usePolling } from './hooks/usePolling';

let backend: FakeBackend;
beforeEach(() => {
  vi.useFakeTimers();
  backend = fakeBackend({ 'GET /tasks': { items: [] } });
});
afterEach(() => {
  backend.uninstall();
  vi.useRealTimers();
  delete (document as unknown as Record<string, unknown>).visibilityState;
});

const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms).then(() => undefined));
const state = () => useReachability.getState();
const probes = () => backend.host.proxied().filter((c) => c.path === '/health').length;
const request = (path = '/tasks') => api.get(path).catch(() => undefined);
const hide = (hidden: boolean) => {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
  document.dispatchEvent(new Event('visibilitychange'));
};

describe('a probe and the answers around it', () => {
  it('an answer that arrives while a probe is on its way wins over that probe failing', async () => {
    await request();
    // The probe hangs until it fails; meanwhile a slow request is answered.
    const probe = deferred();
    backend.on('GET /health', () => probe.promise);
    const slow = deferred();
    backend.on('GET /slow', () => slow.promise.then(() => ({ ok: true })));
    const pending = request('/slow');
    backend.on('GET /tasks', () => {
      throw 'Network error: connection reset';
    });
    await request();
    await flush();
    expect(probes()).toBe(1);
    slow.resolve(undefined);
    await pending;
    probe.reject('Network error: timed out');
    await flush();
    expect(state()).toEqual({ reach: 'reachable', resumes: 0 });
    await tick(PROBE_INTERVAL_MS * 4);
    expect(probes()).toBe(1);
  });

  it('without an answer meanwhile the failed probe counts: unreachable, probed again', async () => {
    await request();
    backend.on('GET /health', () => {
      throw 'Network error: refused';
    });
    backend.on('GET /tasks', () => {
      throw 'Network error: refused';
    });
    await request();
    await flush();
    expect(state().reach).toBe('unreachable');
    await tick(PROBE_INTERVAL_MS);
    expect(probes()).toBe(2);
  });
});

describe('resumes', () => {
  it('a return, the network back and the backend back within a few seconds are one wave; a later one is another', async () => {
    await request();
    window.dispatchEvent(new Event('blur'));
    await tick(AWAY_RESUME_MS + 1000);
    window.dispatchEvent(new Event('focus'));
    window.dispatchEvent(new Event('online'));
    await tick(RESUME_MERGE_MS - 1000);
    window.dispatchEvent(new Event('online'));
    expect(state().resumes).toBe(1);
    await tick(1000);
    window.dispatchEvent(new Event('online'));
    expect(state().resumes).toBe(2);
  });

  it('the backend coming back after the wave failed is a wave of its own, however soon', async () => {
    await request();
    window.dispatchEvent(new Event('online'));
    expect(state().resumes).toBe(1);
    // The wave's requests find nobody.
    backend.stop();
    await request();
    await flush();
    expect(state().reach).toBe('unreachable');
    backend.start();
    await tick(PROBE_INTERVAL_MS);
    expect(state()).toEqual({ reach: 'reachable', resumes: 2 });
  });
});

describe('a hidden page', () => {
  it('is not probed; shown again it is probed at once', async () => {
    backend.stop();
    await request();
    await flush();
    expect(probes()).toBe(1);
    hide(true);
    await tick(PROBE_INTERVAL_MS * 20);
    expect(probes()).toBe(1);
    backend.start();
    hide(false);
    await flush();
    expect(probes()).toBe(2);
    expect(state()).toEqual({ reach: 'reachable', resumes: 1 });
  });

  it('polls nothing while hidden and once when shown again, then on its period', async () => {
    const tickFn = vi.fn();
    function Poller() {
      usePolling(tickFn, 5000);
      return null;
    }
    render(createElement(Poller));
    await tick(10_000);
    expect(tickFn).toHaveBeenCalledTimes(2);
    hide(true);
    await tick(60_000);
    expect(tickFn).toHaveBeenCalledTimes(2);
    hide(false);
    expect(tickFn).toHaveBeenCalledTimes(3);
    await tick(4999);
    expect(tickFn).toHaveBeenCalledTimes(3);
    await tick(1);
    expect(tickFn).toHaveBeenCalledTimes(4);
  });
});
