import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation, useNavigate } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { EmployeeTemplate } from '../foundation/types';

const get = vi.fn();
const post = vi.fn();
vi.mock('../foundation/api', async (importOriginal) => {
  const real = await importOriginal<typeof import('../foundation/api')>();
  return {
    ...real,
    api: { get: (...a: unknown[]) => get(...a), post: (...a: unknown[]) => post(...a) },
  };
});

import { ApiError } from '../foundation/api';
import { EmployeeMarketPage, roleLook } from './EmployeeMarketPage';

const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

function Where() {
  return <div data-testid="where">{useLocation().pathname}</div>;
}

async function mount() {
  render(
    <MemoryRouter initialEntries={['/employees']}>
      <Where />
      <Routes>
        <Route path="/employees" element={<EmployeeMarketPage />} />
        <Route path="/team" element={<p>team view</p>} />
        <Route path="/tasks" element={<p>tasks view</p>} />
      </Routes>
    </MemoryRouter>,
  );
  await flush();
}

const tpl = (id: number, extra: Partial<EmployeeTemplate> = {}): EmployeeTemplate => ({
  id,
  name: `模板${id}`,
  role_type: 'operations',
  industry: 'ecommerce',
  description: `描述${id}`,
  skills: [{ name: '上架' }, { name: '改价' }],
  ...extra,
});

const card = (name: string) => screen.getByText(name).closest('article') as HTMLElement;

beforeEach(() => {
  get.mockReset();
  post.mockReset();
});
afterEach(() => vi.useRealTimers());

describe('roleLook', () => {
  it.each([
    ['team_leader', '团队指挥', 'from-purple-500'],
    ['operations', '运营专员', 'from-blue-500'],
    ['content', '内容设计', 'from-pink-500'],
    ['advertising', '广告投放', 'from-orange-500'],
    ['customer_service', '客服专员', 'from-green-500'],
    ['finance', 'finance', 'from-gray-500'],
    ['constructor', 'constructor', 'from-gray-500'],
  ])('%s reads %s', (key, label, gradient) => {
    const look = roleLook(key);
    expect(look.label).toBe(label);
    expect(look.gradient).toContain(gradient);
  });
});

describe('EmployeeMarketPage', () => {
  it('shows the cards in order, with fallbacks for description and skills', async () => {
    get.mockResolvedValue({
      items: [tpl(1), tpl(2, { description: '', skills: [] }), tpl(3, { role_type: 'finance', skills: undefined, description: undefined })],
    });
    await mount();
    expect(get).toHaveBeenCalledWith('/employees/templates');
    expect(screen.getByText('AI 员工市场')).toBeInTheDocument();
    expect(screen.getByText('浏览专业 AI 员工，一键录用即刻上岗')).toBeInTheDocument();
    const cards = screen.getAllByTestId('template-card');
    expect(cards.map((c) => within(c).getByRole('heading').textContent)).toEqual(['模板1', '模板2', '模板3']);
    expect(cards[0]).toHaveTextContent('运营专员 · ecommerce');
    expect(within(cards[0]).getByText('核心技能')).toBeInTheDocument();
    expect(within(cards[0]).getByText('改价')).toBeInTheDocument();
    expect(within(cards[1]).getByText('暂无描述')).toBeInTheDocument();
    expect(within(cards[1]).queryByText('核心技能')).toBeNull();
    expect(cards[2]).toHaveTextContent('finance · ecommerce');
    expect(within(cards[2]).getByText('暂无描述')).toBeInTheDocument();
    expect(within(cards[2]).queryByText('核心技能')).toBeNull();
  });

  it('a failed load says so with 重试, never "no templates"; 重试 loads them', async () => {
    get.mockRejectedValue(new ApiError('服务不可用', 503, null));
    await mount();
    expect(screen.getByRole('alert')).toHaveTextContent('服务不可用');
    expect(screen.queryByText('暂无可用的 AI 员工模板')).toBeNull();
    get.mockResolvedValue({ items: [] });
    fireEvent.click(screen.getByRole('button', { name: '重试' }));
    await flush();
    expect(get).toHaveBeenCalledTimes(2);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('暂无可用的 AI 员工模板')).toBeInTheDocument();
  });

  it('a failure without a message reads "加载失败"', async () => {
    get.mockRejectedValue('boom');
    await mount();
    expect(screen.getByRole('alert')).toHaveTextContent('加载失败');
  });

  it('hires at once, spins both buttons, and switches to /team 1200 ms after success', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    get.mockResolvedValue({ items: [tpl(1, { name: '小助' }), tpl(2)] });
    await mount();
    let finish!: () => void;
    post.mockImplementation(() => new Promise<void>((res) => (finish = res)));
    fireEvent.click(within(card('小助')).getByRole('button', { name: /一键录用/ }));
    expect(post).toHaveBeenCalledWith('/employees/hire', { template_id: 1, nickname: '小助' });
    const buttons = within(card('小助')).getAllByRole('button');
    expect(buttons.every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    expect(within(card('小助')).getAllByLabelText('加载中')).toHaveLength(2);
    // Another template can be hired meanwhile.
    expect(within(card('模板2')).getByRole('button', { name: /一键录用/ })).toBeEnabled();
    finish();
    await flush();
    expect(screen.getByRole('status')).toHaveTextContent('已成功录用「小助」');
    expect(within(card('小助')).getByRole('button', { name: /一键录用/ })).toBeEnabled();
    act(() => vi.advanceTimersByTime(1199));
    expect(screen.getByTestId('where')).toHaveTextContent('/employees');
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByTestId('where')).toHaveTextContent('/team');
    expect(get).toHaveBeenCalledTimes(1);
  });

  it.each([
    [new ApiError('名额已满', 400, { detail: '名额已满' }), '录用失败: 名额已满'],
    ['boom', '录用失败'],
  ])('a failed hire tells %s and stays', async (failure, text) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    get.mockResolvedValue({ items: [tpl(1)] });
    await mount();
    post.mockRejectedValue(failure);
    fireEvent.click(screen.getByRole('button', { name: /一键录用/ }));
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent(text);
    act(() => vi.advanceTimersByTime(5000));
    expect(screen.getByTestId('where')).toHaveTextContent('/employees');
    expect(screen.getByRole('button', { name: /一键录用/ })).toBeEnabled();
  });

  it('the trial dialog: backdrop and "再想想" close it; "确认录用" closes at once and hires', async () => {
    get.mockResolvedValue({ items: [tpl(1, { name: '小助' })] });
    await mount();
    fireEvent.click(screen.getByRole('button', { name: /免费试工/ }));
    const dialog = screen.getByRole('dialog');
    expect(dialog).toHaveTextContent('免费试工「小助」');
    expect(dialog).toHaveTextContent('立即开始，不满意随时退');
    expect(dialog).toHaveTextContent('立即录用上岗，7 天内可免费退');
    fireEvent.click(within(dialog).getByText('立即开始，不满意随时退'));
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    fireEvent.click(screen.getByTestId('trial-backdrop'));
    expect(screen.queryByRole('dialog')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: /免费试工/ }));
    fireEvent.click(screen.getByRole('button', { name: '再想想' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(post).not.toHaveBeenCalled();

    post.mockImplementation(() => new Promise(() => {}));
    fireEvent.click(screen.getByRole('button', { name: /免费试工/ }));
    fireEvent.click(screen.getByRole('button', { name: '确认录用' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(post).toHaveBeenCalledTimes(1);
    expect(post).toHaveBeenCalledWith('/employees/hire', { template_id: 1, nickname: '小助' });
  });

  it('does not switch to /team when the owner has moved on meanwhile', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    get.mockResolvedValue({ items: [tpl(1)] });
    post.mockResolvedValue({ id: 'e1' });
    render(
      <MemoryRouter initialEntries={['/employees']}>
        <Where />
        <Routes>
          <Route path="/employees" element={<EmployeeMarketPage />} />
          <Route path="/tasks" element={<p>tasks view</p>} />
          <Route path="/team" element={<p>team view</p>} />
        </Routes>
        <Leave />
      </MemoryRouter>,
    );
    await flush();
    fireEvent.click(screen.getByRole('button', { name: /一键录用/ }));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'leave' }));
    expect(screen.getByTestId('where')).toHaveTextContent('/tasks');
    act(() => vi.advanceTimersByTime(1200));
    expect(screen.getByTestId('where')).toHaveTextContent('/tasks');
  });
});

function Leave() {
  const navigate = useNavigate();
  return (
    <button type="button" onClick={() => navigate('/tasks')}>
      leave
    </button>
  );
}
