// One request per item at a time: a double click sends one request, and an item's answer never
// closes, re-enables or resets anything of another item.
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter, Route, Routes } from 'react-router-dom';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, fakeBackend, flush, type FakeBackend } from '../../foundation/testing/fakeBackend';
import { NotificationBell } from '../../foundation/notifications/NotificationBell';
import { EmployeeMarketPage, HIRE_SWITCH_MS } from '../../market/EmployeeMarketPage';
import { MemoryPanel } from '../../team/MemoryPanel';
import { TeamPage } from '../../team/TeamPage';
import { SopReviewPanel } from '../../tasks/SopReviewPanel';

vi.setConfig({ testTimeout: 20000 });

let backend: FakeBackend;
afterEach(() => backend.uninstall());

/** Two clicks in the same tick, before React renders in between. */
const doubleClick = (el: HTMLElement) =>
  act(() => {
    el.click();
    el.click();
  });

describe('a double click sends one request', () => {
  it('deleting a memory entry: one DELETE, the total lowered once', async () => {
    const gone = deferred();
    backend = fakeBackend({
      'GET /memory/e1': {
        items: [{ id: 1, layer: 'short_term', content: '甲', source: 'auto', created_at: new Date().toISOString() }],
        layer_counts: { short_term: 1, long_term: 0 },
        total: 22,
      },
      'DELETE /memory/e1/1': () => gone.promise,
    });
    render(<MemoryPanel employeeId="e1" />);
    await flush();
    expect(screen.getByText('第 1 页 / 共 2 页')).toBeInTheDocument();
    await doubleClick(screen.getByRole('button', { name: 'AI 记错了，我要删掉' }));
    gone.resolve(null);
    await flush();
    expect(backend.requests('DELETE /memory/e1/1')).toHaveLength(1);
    // 21 left still make two pages; lowered twice, 20 would fit on one.
    expect(screen.getByText('第 1 页 / 共 2 页')).toBeInTheDocument();
  });

  it('marking one notification read: one PUT, the count lowered by one', async () => {
    const marked = deferred();
    backend = fakeBackend({
      'GET /notifications/unread-count': { count: 5 },
      'GET /notifications': { items: [{ id: 7, type: 'system', title: '标题7', read: false, created_at: new Date().toISOString() }] },
      'PUT /notifications/7/read': () => marked.promise,
    });
    render(
      <MemoryRouter>
        <NotificationBell />
      </MemoryRouter>,
    );
    await flush();
    fireEvent.click(screen.getByRole('button', { name: /^通知/ }));
    await flush();
    await doubleClick(screen.getByRole('button', { name: /标题7/ }));
    marked.resolve({});
    await flush();
    expect(backend.requests('PUT /notifications/7/read')).toHaveLength(1);
    expect(screen.getByTestId('notification-badge')).toHaveTextContent('4');
  });
});

describe('a second action leaves the first one busy', () => {
  const employee = (id: string, name: string, status: string) => ({ id, name, status, role: '运营', created_at: '2025-03-07T10:00:00Z' });

  it('team status actions: each card stays busy until its own answer; an answer closes no other confirmation', async () => {
    const answers = new Map<string, ReturnType<typeof deferred>>();
    backend = fakeBackend({
      'GET /employees': { items: [employee('a', '阿甲', 'sleeping'), employee('b', '阿乙', 'sleeping'), employee('c', '阿丙', 'running')] },
    });
    for (const id of ['a', 'b', 'c']) {
      backend.on(`POST /employees/${id}/action`, () => {
        const d = deferred();
        answers.set(id, d);
        return d.promise;
      });
    }
    render(<TeamPage />);
    await flush();
    const card = (id: string) => screen.getAllByTestId('employee-card').find((c) => c.dataset.employeeId === id)!;
    fireEvent.click(within(card('a')).getByRole('button', { name: '激活' }));
    fireEvent.click(within(card('b')).getByRole('button', { name: '激活' }));
    // c's confirmation is open while a and b run.
    fireEvent.click(within(card('c')).getByRole('button', { name: '休眠' }));
    expect(screen.getByRole('dialog')).toHaveTextContent('阿丙');

    answers.get('b')!.resolve({});
    await flush();
    expect(within(card('a')).getByRole('button', { name: '激活' })).toBeDisabled();
    expect(within(card('a')).getByRole('button', { name: '重启' })).toBeDisabled();
    expect(screen.getByRole('dialog')).toHaveTextContent('阿丙');

    answers.get('a')!.resolve({});
    await flush();
    expect(within(card('a')).getByRole('button', { name: '激活' })).toBeEnabled();
    expect(screen.getByRole('dialog')).toHaveTextContent('阿丙');
    expect(backend.requests('POST /employees/a/action')).toHaveLength(1);
  });

  it("a dismissal's answer closes only the detail of the employee it dismissed", async () => {
    const gone = deferred();
    const a = employee('a', '阿甲', 'running');
    const b = employee('b', '阿乙', 'running');
    backend = fakeBackend({
      'GET /employees': { items: [a, b] },
      'GET /employees/a': a,
      'GET /employees/b': b,
      'DELETE /employees/a': () => gone.promise,
    });
    render(<TeamPage />);
    await flush();
    const card = (id: string) => screen.queryAllByTestId('employee-card').find((c) => c.dataset.employeeId === id);
    fireEvent.click(within(card('a')!).getByRole('button', { name: '查看' }));
    await flush();
    const detailA = screen.getByRole('dialog', { name: '阿甲' });
    fireEvent.click(within(detailA).getByRole('button', { name: '解雇' }));
    const confirm = screen.getByRole('dialog', { name: '确定要解雇 阿甲 吗？' });
    fireEvent.click(within(confirm).getByRole('button', { name: '确认解雇' }));
    // The confirmation sits above the detail, so the owner sets it aside first (the request
    // keeps running), then closes A's detail and opens B's.
    fireEvent.click(within(confirm).getByRole('button', { name: '取消' }));
    fireEvent.click(within(detailA).getByRole('button', { name: '关闭' }));
    fireEvent.click(within(card('b')!).getByRole('button', { name: '查看' }));
    await flush();
    expect(screen.getByRole('dialog', { name: '阿乙' })).toBeInTheDocument();

    gone.resolve(null);
    await flush();
    expect(backend.requests('DELETE /employees/a')).toHaveLength(1);
    expect(card('a')).toBeUndefined();
    const detailB = screen.getByRole('dialog', { name: '阿乙' });
    expect(within(detailB).getByRole('button', { name: '解雇' })).toBeEnabled();
  });

  it('SOP rows: one row answering leaves the other busy; saving one closes no form opened since', async () => {
    const answers = new Map<string, ReturnType<typeof deferred>>();
    const sop = (id: string) => ({ id, name: `流程${id}`, description: '步骤', status: 'pending_review', pattern_count: 1, success_rate: 1, use_count: 1, version: 1 });
    backend = fakeBackend({
      'GET /sops/': { items: [sop('1'), sop('2'), sop('3')] },
      'GET /sops/stats': {},
    });
    for (const route of ['POST /sops/1/approve', 'POST /sops/2/approve', 'POST /sops/3/modify']) {
      backend.on(route, () => {
        const d = deferred();
        answers.set(route, d);
        return d.promise;
      });
    }
    render(<SopReviewPanel />);
    await flush();
    const card = (id: string) => screen.getAllByTestId('sop-card').find((c) => c.dataset.sopId === id)!;
    const button = (id: string, name: RegExp) => within(card(id)).getByRole('button', { name });
    // Only one SOP is open at a time: open 1, approve; open 2, approve; 2 answers first.
    fireEvent.click(card('1'));
    fireEvent.click(button('1', /批准生效/));
    fireEvent.click(card('2'));
    fireEvent.click(button('2', /批准生效/));
    answers.get('POST /sops/2/approve')!.resolve({});
    await flush();
    fireEvent.click(card('1'));
    expect(button('1', /批准生效/)).toBeDisabled();
    expect(button('1', /拒绝/)).toBeDisabled();
    answers.get('POST /sops/1/approve')!.resolve({});
    await flush();

    // Save SOP 3's edit (twice: one request), then open SOP 1's form and type while it runs.
    fireEvent.click(card('3'));
    fireEvent.click(button('3', /修改后通过/));
    await doubleClick(button('3', /修改后通过/));
    expect(backend.requests('POST /sops/3/modify')).toHaveLength(1);
    fireEvent.click(card('1'));
    fireEvent.click(button('1', /修改后通过/));
    const form = within(card('1')).getByTestId('sop-edit-form');
    await userEvent.clear(within(form).getByLabelText('名称'));
    await userEvent.type(within(form).getByLabelText('名称'), '新名字');
    answers.get('POST /sops/3/modify')!.resolve({});
    await flush();
    expect(within(card('1')).getByLabelText('名称')).toHaveValue('新名字');
  });
});

describe('overlapping hires', () => {
  it('the switch to the team page waits for the last hire, so the team list holds both', async () => {
    vi.useFakeTimers();
    try {
      const answers = new Map<number, ReturnType<typeof deferred>>();
      const tpl = (id: number) => ({ id, name: `模板${id}`, role_type: 'operations', description: '', skills: [] });
      backend = fakeBackend({
        'GET /employees/templates': { items: [tpl(1), tpl(2)] },
        'POST /employees/hire': (req: { body: { template_id: number } }) => {
          const d = deferred();
          answers.set(req.body.template_id, d);
          return d.promise;
        },
      });
      render(
        <MemoryRouter initialEntries={['/employees']}>
          <Routes>
            <Route path="/employees" element={<EmployeeMarketPage />} />
            <Route path="/team" element={<p>team view</p>} />
          </Routes>
        </MemoryRouter>,
      );
      await flush();
      const hireButtons = screen.getAllByRole('button', { name: /一键录用/ });
      await doubleClick(hireButtons[0]);
      fireEvent.click(hireButtons[1]);
      expect(backend.requests('POST /employees/hire')).toHaveLength(2);
      answers.get(1)!.resolve({});
      await flush();
      await act(async () => vi.advanceTimersByTimeAsync(HIRE_SWITCH_MS * 3));
      expect(screen.queryByText('team view')).toBeNull();
      answers.get(2)!.resolve({});
      await flush();
      await act(async () => vi.advanceTimersByTimeAsync(HIRE_SWITCH_MS));
      expect(screen.getByText('team view')).toBeInTheDocument();
    } finally {
      vi.useRealTimers();
    }
  });
});
