// Coming back, on the reports page: its team and the optimiser panel that failed while the
// backend was away fill by themselves; a panel showing its list reloads without the skeleton.
import { act, render, screen } from '@testing-library/react';
import type { ReactElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, fakeBackend, flush, type FakeBackend } from '../../foundation/testing/fakeBackend';
import { PROBE_INTERVAL_MS } from '../../foundation/reachability';
import { ReportsPage } from '../../reports/ReportsPage';
import { AutoGenerationList } from '../../reports/optimiser/AutoGenerationList';
import { ObservationLog } from '../../reports/optimiser/ObservationLog';
import { SuggestionList } from '../../reports/optimiser/SuggestionList';

const ROUTES = {
  'GET /employees': { items: [{ id: 'e1', name: '小运', role: '运营', status: 'active', created_at: '2025-01-01T00:00:00Z' }] },
  'GET /recommendations/employees/e1': {
    items: [{ id: 'r1', title: '合并重复步骤', description: '', priority: 3, recommendation_type: 'workflow', confidence: 0.5 }],
  },
  'GET /observations/employees/e1': { items: [{ id: 1, event_type: 'task_end', intent: '标题巡检', created_at: '2025-03-07T09:05:00' }] },
  'GET /auto-generations/employees/e1': {
    items: [{ id: 'g1', title: '巡检模板', description: '', generation_type: 'workflow', status: 'draft', quality_score: 4 }],
  },
};

let backend: FakeBackend;
beforeEach(() => {
  vi.useFakeTimers();
  backend = fakeBackend(ROUTES);
});
afterEach(() => {
  backend.uninstall();
  vi.useRealTimers();
});

const backAfterOutage = async () => {
  backend.start();
  await act(async () => {
    await vi.advanceTimersByTimeAsync(PROBE_INTERVAL_MS);
  });
  await flush();
};

const PANELS: [string, () => ReactElement, string][] = [
  ['suggestions', () => <SuggestionList employeeId="e1" />, '合并重复步骤'],
  ['observations', () => <ObservationLog employeeId="e1" />, '意图: 标题巡检'],
  ['auto generations', () => <AutoGenerationList employeeId="e1" />, '巡检模板'],
];

describe('optimiser panels', () => {
  it.each(PANELS)('%s: the error banner of an outage gives way to the list by itself', async (_n, panel, filled) => {
    backend.stop();
    render(panel());
    await flush();
    expect(screen.getByRole('alert')).toBeInTheDocument();
    await backAfterOutage();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText(filled)).toBeInTheDocument();
  });

  it.each(PANELS)('%s: a resume reloads without the skeleton over the list', async (_n, panel, filled) => {
    render(panel());
    await flush();
    const held = deferred();
    for (const [route, answer] of Object.entries(ROUTES)) backend.on(route, () => held.promise.then(() => answer));
    const before = backend.host.proxied().length;
    await act(async () => {
      window.dispatchEvent(new Event('online'));
    });
    await flush();
    expect(backend.host.proxied().length).toBe(before + 1);
    expect(screen.queryByTestId('skeleton-list')).toBeNull();
    expect(screen.getByText(filled)).toBeInTheDocument();
    held.resolve(undefined);
    await flush();
    expect(screen.getByText(filled)).toBeInTheDocument();
  });
});

describe('the reports page', () => {
  it('opened during an outage: says the team could not be loaded (not "还没有 AI 员工"), then fills by itself', async () => {
    backend.stop();
    render(<ReportsPage />);
    await flush();
    expect(screen.queryByText('还没有 AI 员工')).toBeNull();
    expect(screen.getByRole('alert')).toHaveTextContent('员工列表加载失败');
    await backAfterOutage();
    expect(screen.getByTestId('reports-toolbar')).toHaveTextContent('小运');
    expect(screen.getByText('合并重复步骤')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
