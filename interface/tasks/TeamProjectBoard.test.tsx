import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ProjectMember, TeamProject } from '../foundation/types';
import { deferred, fakeBackend, flush, reply, type FakeBackend } from '../foundation/testing/fakeBackend';
import { fakeLayout } from '../foundation/testing/fakeLayout';
import {
  TEAM_PROJECT_UPDATED, TeamProjectBoard, memberStatusLook, projectFigures, projectStatusLook,
} from './TeamProjectBoard';

const member = (id: string, status: string, employee_role?: string, extra: Partial<ProjectMember> = {}): ProjectMember => ({
  id, subtask_title: `子任务${id}`, status, employee_role, ...extra,
});
const project = (id: string, status: string, members: ProjectMember[] = [], extra: Partial<TeamProject> = {}): TeamProject => ({
  id, name: `项目${id}`, status, members, created_at: '2025-03-07T09:05:00', ...extra,
});

describe('figures and tables', () => {
  it.each([
    [[], 0, 0, 0],
    [[member('1', 'completed'), member('2', 'completed'), member('3', 'running')], 2, 3, 67],
    [[member('1', 'completed')], 1, 1, 100],
    [[member('1', 'failed'), member('2', 'skipped')], 0, 2, 0],
  ])('members %#: %i of %i done, %i%%', (members, done, total, progress) => {
    expect(projectFigures(members)).toMatchObject({ done, total, progress });
  });

  it('takes distinct roles in order of first occurrence, five at most, and counts the extra members', () => {
    const seven = ['content', 'operations', 'content', '', 'advertising', undefined, 'operations'].map((r, i) =>
      member(String(i), 'pending', r));
    expect(projectFigures(seven)).toMatchObject({ roles: ['content', 'operations', 'advertising'], extra: 2 });
    const six = ['a', 'b', 'c', 'd', 'e', 'f'].map((r, i) => member(String(i), 'pending', r));
    expect(projectFigures(six)).toMatchObject({ roles: ['a', 'b', 'c', 'd', 'e'], extra: 1 });
    expect(projectFigures(null)).toMatchObject({ roles: [], extra: 0, progress: 0 });
  });

  it.each([
    ['reviewing', '审核中', 'yellow'],
    ['failed', '已失败', 'red'],
    ['archived', '规划中', 'purple'],
  ])('project status %s reads %s in %s', (s, label, colour) => {
    expect(projectStatusLook(s).label).toBe(label);
    expect(projectStatusLook(s).badge).toContain(colour);
  });

  it.each([
    ['skipped', '已跳过'],
    ['blocked', 'blocked'],
  ])('member status %s reads %s', (s, label) => expect(memberStatusLook(s).label).toBe(label));
});

describe('TeamProjectBoard', () => {
  let backend: FakeBackend;
  beforeEach(() => {
    backend = fakeBackend();
  });
  afterEach(() => backend.uninstall());

  const column = (title: string) => screen.getByRole('region', { name: title });
  const cardsIn = (title: string) => within(column(title)).queryAllByTestId('project-card');

  it('places projects by stage with counts, figures and role icons', async () => {
    const seven = ['team_leader', 'content', 'operations', 'content', 'content', 'team_leader', 'content'].map((r, i) =>
      member(String(i), i < 2 ? 'completed' : 'running', r));
    backend.on('GET /team-projects', [
      project('a', 'reviewing', seven, { description: '说明' }),
      project('b', 'failed'),
      project('f', 'failed', [member('m1', 'completed'), member('m2', 'completed')]),
      project('c', 'planning', [member('x', 'pending', 'mystery')]),
      project('d', 'executing'),
      project('e', 'unknown'),
    ]);
    render(<TeamProjectBoard />);
    expect(screen.getByTestId('board-loading')).toBeInTheDocument();
    await flush();
    expect(cardsIn('规划中').map((c) => c.textContent?.slice(0, 3))).toEqual(['项目c']);
    expect(cardsIn('执行中').map((c) => c.textContent?.slice(0, 3))).toEqual(['项目a', '项目d']);
    expect(cardsIn('已完成').map((c) => c.textContent?.slice(0, 3))).toEqual(['项目b', '项目f']);
    expect(screen.getAllByTestId('column-count').map((c) => c.textContent)).toEqual(['1', '2', '2']);
    // Every member finished, yet the project failed: its bar is red, never green.
    expect(within(cardsIn('已完成')[1]).getByTestId('project-bar')).toHaveAttribute('data-tone', 'red');
    expect(within(cardsIn('执行中')[0]).getByTestId('project-bar')).toHaveAttribute('data-tone', 'green');
    expect(screen.queryByText('项目e')).toBeNull();
    const a = cardsIn('执行中')[0];
    expect(a).toHaveTextContent('审核中');
    expect(a).toHaveTextContent('2/7 成员完成');
    expect(within(a).getByTestId('project-progress')).toHaveTextContent('29%');
    const icons = within(a).getByTestId('project-roles');
    expect([...icons.querySelectorAll('[data-role-icon]')].map((i) => i.getAttribute('title'))).toEqual([
      '团队负责人', '内容设计', '运营',
    ]);
    expect(icons).toHaveTextContent('+2');
    expect(cardsIn('已完成')[0]).toHaveTextContent('已失败');
    expect(cardsIn('已完成')[0]).not.toHaveTextContent('成员完成');
    expect(cardsIn('规划中')[0]).toHaveTextContent('03/07 09:05');
  });

  it.each([
    ['an object', { items: [project('a', 'planning')] }],
    ['an empty list', []],
  ])('%s answer shows the empty state', async (_n, answer) => {
    backend.on('GET /team-projects', answer);
    render(<TeamProjectBoard />);
    await flush();
    expect(screen.getByText('还没有团队项目')).toBeInTheDocument();
    expect(screen.getByText('在指令模式中下达复杂目标，AI 会自动拆分为团队协作项目。')).toBeInTheDocument();
  });

  it('a failed load logs and is shown as a failure with 重试, not as an empty board', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on('GET /team-projects', reply(500, { detail: 'x' }));
    render(<TeamProjectBoard />);
    await flush();
    expect(screen.queryByText('还没有团队项目')).toBeNull();
    expect(screen.getByRole('alert')).toHaveTextContent('团队项目加载失败');
    expect(log.mock.calls[0][0]).toBe('Failed to fetch team projects:');
    backend.on('GET /team-projects', []);
    await userEvent.click(screen.getByRole('button', { name: '重试' }));
    await flush();
    expect(screen.getByText('还没有团队项目')).toBeInTheDocument();
    log.mockRestore();
  });

  it('review buttons only on completed members of projects under way; each member stays busy until its own answer', async () => {
    const members = [
      member('m1', 'completed', 'content', { employee_name: '小内', output_preview: '初稿' }),
      member('m2', 'completed'),
      member('m3', 'running'),
    ];
    backend.on('GET /team-projects', [project('p', 'executing', members), project('q', 'completed', [member('z', 'completed')])]);
    const first = deferred();
    const second = deferred();
    backend.on('PUT /team-projects/p/review/m1', () => first.promise);
    backend.on('PUT /team-projects/p/review/m2', () => second.promise);
    const signal = vi.fn();
    window.addEventListener(TEAM_PROJECT_UPDATED, signal);
    render(<TeamProjectBoard />);
    await flush();

    const done = cardsIn('已完成')[0];
    await userEvent.click(within(done).getByRole('button', { name: '查看成员' }));
    expect(within(done).queryByRole('button', { name: '通过' })).toBeNull();

    const card = cardsIn('执行中')[0];
    await userEvent.click(within(card).getByRole('button', { name: '查看成员' }));
    expect(within(card).getByRole('button', { name: '收起' })).toBeInTheDocument();
    const rows = within(card).getAllByTestId('project-member');
    expect(rows[0]).toHaveTextContent('小内');
    expect(rows[0]).toHaveTextContent('初稿');
    expect(rows[1]).toHaveTextContent('AI 员工');
    expect(within(rows[2]).queryByRole('button', { name: '通过' })).toBeNull();

    await userEvent.click(within(rows[0]).getByRole('button', { name: '通过' }));
    expect(within(rows[0]).getByRole('button', { name: '打回' })).toBeDisabled();
    await userEvent.click(within(rows[1]).getByRole('button', { name: '打回' }));
    expect(within(rows[0]).getByRole('button', { name: '通过' })).toBeDisabled();
    expect(within(rows[1]).getByRole('button', { name: '通过' })).toBeDisabled();
    expect(backend.requests('PUT /team-projects/p/review/m1')[0].json).toEqual({ action: 'approve' });
    expect(backend.requests('PUT /team-projects/p/review/m2')[0].json).toEqual({ action: 'reject' });

    first.resolve({ ok: true });
    await flush();
    expect(within(rows[0]).getByRole('button', { name: '通过' })).toBeEnabled();
    expect(within(rows[1]).getByRole('button', { name: '通过' })).toBeDisabled();
    expect(signal).toHaveBeenCalledTimes(1);
    // The board shows the state after the review, without its spinner.
    expect(backend.requests('GET /team-projects')).toHaveLength(2);
    second.resolve(reply(400, { detail: 'no' }));
    await flush();
    expect(within(rows[1]).getByRole('button', { name: '通过' })).toBeEnabled();
    expect(within(card).getByRole('alert')).toHaveTextContent('打回失败：no');
    expect(signal).toHaveBeenCalledTimes(1);
    window.removeEventListener(TEAM_PROJECT_UPDATED, signal);
  });

  it('a column of 120 projects is windowed; a card scrolled away and back keeps its members open, its review busy and then its failure', async () => {
    const layout = fakeLayout();
    const scrollTo = (y: number) => layout.scrollTo(y);
    const many = Array.from({ length: 120 }, (_, i) => project(`p${i + 1}`, 'executing', [member(`m${i + 1}`, 'completed')]));
    backend.on('GET /team-projects', many);
    const review = deferred();
    backend.on('PUT /team-projects/p5/review/m5', () => review.promise);
    try {
      render(
        <>
          <TeamProjectBoard />
          <button type="button">别处</button>
        </>,
      );
      await flush();
      expect(within(column('执行中')).getByTestId('column-count')).toHaveTextContent('120');
      expect(cardsIn('执行中').length).toBeLessThan(40);

      // The fifth: the first and last cards of a column never leave the page.
      const first = () => cardsIn('执行中').find((c) => c.textContent?.startsWith('项目p5执行中')) ?? null;
      await userEvent.click(within(first()!).getByRole('button', { name: '查看成员' }));
      await userEvent.click(within(first()!).getByRole('button', { name: '通过' }));
      act(() => screen.getByRole('button', { name: '别处' }).focus());
      scrollTo(100 * 193);
      expect(first()).toBeNull();
      scrollTo(0);
      expect(within(first()!).getByRole('button', { name: '收起' })).toBeInTheDocument();
      expect(within(first()!).getByRole('button', { name: '通过' })).toBeDisabled();
      review.resolve(reply(400, { detail: 'no' }));
      await flush();
      scrollTo(100 * 193);
      scrollTo(0);
      expect(within(first()!).getByRole('alert')).toHaveTextContent('通过失败：no');
      expect(within(first()!).getByRole('button', { name: '通过' })).toBeEnabled();
    } finally {
      layout.restore();
    }
  });
});
