import { act, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { AppNotification } from '../types';
import { fakeBackend, flush, reply, type FakeBackend } from '../testing/fakeBackend';
import { NotificationCenterPage, NOTIFICATION_CENTER_LIMIT } from './NotificationCenterPage';

const note = (id: number, type: string, read: boolean, link?: string): AppNotification => ({
  id, type, title: `通知${id}`, body: `内容${id}`, created_at: new Date().toISOString(), read, link,
});
const SIX = [
  note(1, 'workflow_completed', false, '/tasks'),
  note(2, 'workflow_failed', true),
  note(3, 'sop_discovered', false),
  note(4, 'system', true),
  note(5, 'weekly_digest', false),
  note(6, 'workflow_completed', true),
];

function Where() {
  const { pathname } = useLocation();
  return <output data-testid="where">{pathname}</output>;
}

let backend: FakeBackend;
function mount(path = '/notifications') {
  render(
    <MemoryRouter initialEntries={[path]}>
      <Routes>
        <Route path="/notifications" element={<NotificationCenterPage />} />
        <Route path="*" element={null} />
      </Routes>
      <Where />
    </MemoryRouter>,
  );
  return flush();
}
const titles = () =>
  within(screen.getByRole('list', { name: '通知列表' }))
    .queryAllByRole('listitem')
    .map((li) => li.querySelector('.text-sm')?.textContent);
const chip = (group: string, name: string) => within(screen.getByRole('group', { name: group })).getByRole('button', { name });

beforeEach(() => {
  backend = fakeBackend({
    'GET /notifications/unread-count': { count: 3 },
    'GET /notifications': { items: SIX, total: SIX.length },
    'PUT /notifications/1/read': {},
    'PUT /notifications/3/read': {},
  });
});
afterEach(() => backend.uninstall());

// The page has no layout here: the scroller is given 600 px and every row 76 px, as a browser
// would lay them out.
const saved: (PropertyDescriptor | undefined)[] = [];
const props = ['clientHeight', 'offsetHeight', 'scrollHeight', 'scrollTop'] as const;
beforeEach(() => {
  const scrolled = new WeakMap<HTMLElement, number>();
  const layout: Record<(typeof props)[number], PropertyDescriptor> = {
    clientHeight: { get(this: HTMLElement) { return this.dataset.testid === 'notification-scroller' ? 600 : 0; } },
    offsetHeight: { get(this: HTMLElement) { return this.tagName === 'LI' ? 76 : 0; } },
    scrollHeight: { get(this: HTMLElement) { return parseFloat((this.firstElementChild as HTMLElement | null)?.style.height ?? '') || 0; } },
    scrollTop: {
      get(this: HTMLElement) { return scrolled.get(this) ?? 0; },
      set(this: HTMLElement, v: number) { scrolled.set(this, v); },
    },
  };
  props.forEach((p, i) => {
    saved[i] = Object.getOwnPropertyDescriptor(HTMLElement.prototype, p);
    Object.defineProperty(HTMLElement.prototype, p, { configurable: true, ...layout[p] });
  });
  (HTMLElement.prototype as unknown as { scrollTo: (o: { top?: number }) => void }).scrollTo = function (this: HTMLElement, o) {
    this.scrollTop = o.top ?? 0;
    fireEvent.scroll(this);
  };
});
afterEach(() => {
  props.forEach((p, i) => {
    const was = saved[i];
    if (was) Object.defineProperty(HTMLElement.prototype, p, was);
    else delete (HTMLElement.prototype as unknown as Record<string, unknown>)[p];
  });
  delete (HTMLElement.prototype as unknown as { scrollTo?: unknown }).scrollTo;
});

describe('NotificationCenterPage', () => {
  it.each([
    ['全部', '全部类型', [1, 2, 3, 4, 5, 6]],
    ['未读', '全部类型', [1, 3, 5]],
    ['已读', '全部类型', [2, 4, 6]],
    ['全部', '任务完成', [1, 6]],
    ['已读', '任务完成', [6]],
    ['全部', '任务失败', [2]],
    ['未读', '发现新流程', [3]],
    ['全部', '系统消息', [4]],
    ['全部', '其他', [5]],
  ])('read state %s and type %s show %j', async (read, type, ids) => {
    await mount();
    expect(backend.requests('GET /notifications')[0].query.get('limit')).toBe(NOTIFICATION_CENTER_LIMIT);
    await userEvent.click(chip('已读状态', read));
    await userEvent.click(chip('通知类型', type));
    expect(chip('已读状态', read)).toHaveAttribute('aria-pressed', 'true');
    expect(titles()).toEqual(ids.map((i) => `通知${i}`));
    expect(screen.getByTestId('notification-count')).toHaveTextContent(`共 6 条，${ids.length} 条符合筛选，3 条未读`);
  });

  it('a filter that leaves nothing says so, not that there are no notifications', async () => {
    await mount();
    await userEvent.click(chip('已读状态', '已读'));
    await userEvent.click(chip('通知类型', '发现新流程'));
    expect(screen.getByText('没有符合筛选的通知')).toBeInTheDocument();
    expect(screen.queryByText('暂时没有新消息')).toBeNull();
  });

  it('a row leads where its link points and is marked read; a row without one is only marked read', async () => {
    await mount();
    await userEvent.click(screen.getByRole('button', { name: /通知3/ }));
    await flush();
    expect(backend.requests('PUT /notifications/3/read')).toHaveLength(1);
    expect(screen.getByTestId('where')).toHaveTextContent('/notifications');
    expect(screen.getByRole('button', { name: /通知3/ })).toHaveAttribute('data-read', 'true');
    await userEvent.click(screen.getByRole('button', { name: /通知1/ }));
    await flush();
    expect(backend.requests('PUT /notifications/1/read')).toHaveLength(1);
    expect(screen.getByTestId('where')).toHaveTextContent('/tasks');
  });

  it('a failed first load says so with 重试, never "no notifications"; fewer sent than there are is said', async () => {
    backend.on('GET /notifications', reply(500, { detail: '通知服务不可用' }));
    await mount();
    expect(screen.getByRole('alert')).toHaveTextContent('通知服务不可用');
    expect(screen.queryByText('暂时没有新消息')).toBeNull();
    backend.on('GET /notifications', { items: SIX, total: 2000 });
    fireEvent.click(screen.getByRole('button', { name: '重试' }));
    await flush();
    expect(screen.getByTestId('notification-count')).toHaveTextContent('显示最近的 6 条（共 2,000 条）');
  });
});

describe('NotificationCenterPage with 2,000 notifications', () => {
  beforeEach(() => {
    backend.on('GET /notifications', {
      items: Array.from({ length: 2000 }, (_, i) => note(i, 'system', i % 2 === 0)),
      total: 2000,
    });
  });

  it('only rows in sight are in the page; the keyboard reaches the last one and Tab stops once in the list', async () => {
    // The list is drawn and scrolled over animation frames, as in a browser.
    const frames = () => act(() => new Promise((r) => setTimeout(r, 50)));
    await mount();
    await frames();
    const inPage = () => screen.getAllByRole('listitem');
    expect(inPage().length).toBeGreaterThan(5);
    expect(inPage().length).toBeLessThan(40);
    expect(inPage()[0]).toHaveAttribute('aria-setsize', '2000');
    // The counts are grouped by thousands, as every figure of the interface.
    expect(screen.getByTestId('notification-count')).toHaveTextContent('共 2,000 条，2,000 条符合筛选，1,000 条未读');
    const rows = within(screen.getByRole('list', { name: '通知列表' })).getAllByRole('button');
    expect(rows.filter((b) => b.tabIndex === 0)).toHaveLength(1);

    rows[0].focus();
    await userEvent.keyboard('{ArrowDown}');
    await flush();
    expect(document.activeElement).toHaveTextContent('通知1内容1');
    await userEvent.keyboard('{End}');
    await frames();
    expect(document.activeElement).toHaveTextContent('通知1999');
    expect(document.activeElement?.closest('li')).toHaveAttribute('aria-posinset', '2000');
    expect(inPage().length).toBeLessThan(40);
    await userEvent.keyboard('{Home}');
    await frames();
    expect(document.activeElement).toHaveTextContent('通知0内容0');
  });
});
