import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const get = vi.fn();
const put = vi.fn();
vi.mock('../foundation/api', async (importOriginal) => {
  const real = await importOriginal<typeof import('../foundation/api')>();
  return {
    ...real,
    api: { get: (...a: unknown[]) => get(...a), put: (...a: unknown[]) => put(...a) },
  };
});

import {
  TEAM_GUIDE_DISMISSED_KEY, TeamExpansionHint, teamHintDescription, teamHintVisible, teamRecommendation,
} from './TeamExpansionHint';

const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

const NOW = new Date('2025-06-10T12:00:00Z');
const daysAgo = (d: number) => new Date(NOW.getTime() - d * 24 * 3600 * 1000).toISOString();

describe('teamHintVisible', () => {
  const base = { dismissedLocally: false, employeeCount: 1, now: NOW };
  it.each([
    ['one employee, nothing else', {}, true],
    ['two employees', { employeeCount: 2 }, false],
    ['no employees', { employeeCount: 0 }, false],
    ['guide dismissed', { guideStatus: 'dismissed' }, false],
    ['guide completed', { guideStatus: 'completed' }, false],
    ['guide skipped', { guideStatus: 'skipped' }, true],
    ['local flag', { dismissedLocally: true }, false],
    ['registered 2 days ago', { registeredAt: daysAgo(2) }, false],
    ['registered 71.9 hours ago', { registeredAt: new Date(NOW.getTime() - 71.9 * 3600e3) }, false],
    ['registered exactly 3 days ago', { registeredAt: daysAgo(3) }, true],
    ['unreadable registration time', { registeredAt: 'soon' }, true],
  ])('%s', (_n, extra, shown) => expect(teamHintVisible({ ...base, ...extra })).toBe(shown));
});

describe('recommendation', () => {
  it.each([
    ['ecommerce', '客服专员'],
    ['catering', '营销助手'],
    ['education', '课程顾问'],
    ['local_life', '运营助手'],
    ['other', '助理'],
    [null, '助理'],
    ['宠物店', '助理'],
    ['toString', '助理'],
  ])('%s recommends %s', (industry, role) => expect(teamRecommendation(industry).role).toBe(role));

  it('writes the description around role and reason', () => {
    expect(teamHintDescription('education')).toBe(
      '你已经用了几天 AI 员工了。根据你的行业，推荐再招 课程顾问——处理招生咨询、跟进意向学员。多员工协同可以让 AI 自动分配任务，效率翻倍。',
    );
  });
});

describe('TeamExpansionHint', () => {
  let guides: { guide_type: string; status: string }[];
  let industry: string | null;
  beforeEach(() => {
    guides = [];
    industry = 'education';
    get.mockReset();
    put.mockReset();
    get.mockImplementation(async (path: string) => {
      if (path === '/users/me') return { industry, onboarding_completed: '1' };
      if (path === '/onboarding/status') return { guides };
      if (path === '/onboarding/triggers') return { triggers: [] };
      throw new Error(path);
    });
    put.mockResolvedValue({ guide_type: 'team_expansion', status: 'dismissed' });
  });

  it('reads the industry from the profile', async () => {
    render(<TeamExpansionHint employeeCount={1} />);
    await flush();
    expect(screen.getByText('一个人忙不过来？')).toBeInTheDocument();
    expect(screen.getByText(/推荐再招 课程顾问——处理招生咨询/)).toBeInTheDocument();
  });

  it('without a profile recommends the assistant', async () => {
    get.mockImplementation(async (path: string) => {
      if (path === '/users/me') throw new Error('down');
      return {};
    });
    render(<TeamExpansionHint employeeCount={1} />);
    await flush();
    expect(screen.getByText(/推荐再招 助理——/)).toBeInTheDocument();
  });

  it('hides once the guide record says dismissed', async () => {
    guides = [{ guide_type: 'team_expansion', status: 'dismissed' }];
    render(<TeamExpansionHint employeeCount={1} />);
    await flush();
    expect(screen.queryByText('一个人忙不过来？')).toBeNull();
  });

  it('the local flag hides it without waiting for the guides', () => {
    localStorage.setItem(TEAM_GUIDE_DISMISSED_KEY, '1');
    render(<TeamExpansionHint employeeCount={1} />);
    expect(screen.queryByText('一个人忙不过来？')).toBeNull();
  });

  it('closing marks the guide dismissed, then hides the hint and stores the flag; the action also runs the hire action', async () => {
    const onHire = vi.fn();
    const { unmount } = render(<TeamExpansionHint employeeCount={1} onHire={onHire} />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: '关闭' }));
    await flush();
    expect(screen.queryByText('一个人忙不过来？')).toBeNull();
    expect(localStorage.getItem(TEAM_GUIDE_DISMISSED_KEY)).toBe('1');
    expect(put).toHaveBeenCalledWith('/onboarding/guides/team_expansion', { status: 'dismissed' });
    expect(onHire).not.toHaveBeenCalled();
    unmount();

    localStorage.clear();
    put.mockClear();
    render(<TeamExpansionHint employeeCount={1} onHire={onHire} />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: '去看看' }));
    expect(onHire).toHaveBeenCalledTimes(1);
    await flush();
    expect(screen.queryByText('一个人忙不过来？')).toBeNull();
    expect(localStorage.getItem(TEAM_GUIDE_DISMISSED_KEY)).toBe('1');
    expect(put).toHaveBeenCalledTimes(1);
  });

  it('a refused dismissal says so in a toast and keeps the hint as it was, without the local flag', async () => {
    put.mockRejectedValue(new Error('down'));
    const { unmount } = render(<TeamExpansionHint employeeCount={1} />);
    await flush();
    const card = screen.getByText('一个人忙不过来？').parentElement!.parentElement!;
    fireEvent.click(within(card).getByRole('button', { name: '关闭' }));
    await flush();
    expect(screen.getByText('一个人忙不过来？')).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent('提示未能关闭，请稍后重试');
    expect(within(card).getByRole('button', { name: '关闭' })).toBeEnabled();
    expect(localStorage.getItem(TEAM_GUIDE_DISMISSED_KEY)).toBeNull();
    unmount();
    render(<TeamExpansionHint employeeCount={1} />);
    await flush();
    expect(screen.getByText('一个人忙不过来？')).toBeInTheDocument();
  });
});
