import { act, render, screen, within } from '@testing-library/react';
import { useReachability } from '../foundation/reachability';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Sop } from '../foundation/types';
import { deferred, fakeBackend, flush, reply, type FakeBackend } from '../foundation/testing/fakeBackend';
import { fakeLayout } from '../foundation/testing/fakeLayout';
import { SopReviewPanel, canRollBack, isReviewable, sopStatusLook, splitRoleTags } from './SopReviewPanel';

const sop = (id: string, status: string, extra: Partial<Sop> = {}): Sop => ({
  id, name: `流程${id}`, description: `第一步\n第二步`, status, pattern_count: 4, success_rate: 0.666,
  use_count: 9, version: 2, ownership: 'user', ...extra,
});
const STATS = { total_pending: 3, total_approved: 5, total_uses: 42, overall_success_rate: 0.5 };

describe('rules', () => {
  it.each([
    ['文案,, 推广 ,电商', ['文案', '推广', '电商']],
    ['', []],
    [' , ,', []],
    ['单个', ['单个']],
  ])('role tags %j split into %j', (text, tags) => expect(splitRoleTags(text)).toEqual(tags));

  it.each([
    ['draft', '草稿', true, false],
    ['pending_review', '待审核', true, false],
    ['approved', '已生效', false, true],
    ['stale', '已闲置', false, false],
    ['archived', '已归档', false, false],
    ['mystery', '草稿', false, false],
  ])('%s reads %s, review %s, rollback with a parent %s', (status, label, review, rollback) => {
    expect(sopStatusLook(status).label).toBe(label);
    expect(isReviewable({ status })).toBe(review);
    expect(canRollBack({ status, parent_version_id: 'v1' })).toBe(rollback);
    expect(canRollBack({ status })).toBe(false);
  });
});

describe('SopReviewPanel', () => {
  let backend: FakeBackend;
  let lists: Record<string, Sop[]>;
  beforeEach(() => {
    lists = {
      pending_review: [sop('1', 'pending_review', { role_tags: ['文案', '推广'], intent: '写标题', action_type: 'generate', quality_score: 0 })],
      all: [sop('1', 'pending_review'), sop('2', 'draft'), sop('3', 'approved', { parent_version_id: 'old', ownership: 'platform' }), sop('4', 'stale', { quality_score: null })],
    };
    backend = fakeBackend({
      'GET /sops/': (req: { query: URLSearchParams }) => ({ items: lists[req.query.get('status') ?? 'all'] ?? [] }),
      'GET /sops/stats': STATS,
    });
  });
  afterEach(() => backend.uninstall());

  const cards = () => screen.queryAllByTestId('sop-card');
  /** The card's header, the button that opens and closes it. */
  const toggle = (card: HTMLElement) => card.querySelector('button[aria-expanded]') as HTMLElement;
  const chip = (label: string) => within(screen.getByRole('group', { name: '状态筛选' })).getByRole('button', { name: label });
  async function mount() {
    render(<SopReviewPanel />);
    await flush();
  }

  it('opens on 待审核 with figures; 全部 asks without a status and shows every status', async () => {
    await mount();
    expect(backend.requests('GET /sops/')[0].query.get('status')).toBe('pending_review');
    expect(chip('待审核')).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByTestId('sop-stats')).toHaveTextContent('待审核3已生效5总使用42成功率50%');
    expect(cards()[0]).toHaveTextContent('模式次数: 4成功率: 67%使用: 9');
    await userEvent.click(chip('全部'));
    await flush();
    expect(backend.requests('GET /sops/')[1].query.has('status')).toBe(false);
    expect(cards().map((c) => within(c).getByTestId('sop-status').textContent)).toEqual(['待审核', '草稿', '已生效', '已闲置']);
  });

  it.each([
    ['pending_review', '待审核', '暂无待审核的 SOP，AI 员工正在学习中'],
    ['archived', '已归档', 'SOP 知识库为空，AI 员工会在工作中自动积累经验'],
  ])('empty %s list reads its text', async (key, label, text) => {
    lists[key] = [];
    await mount();
    if (key !== 'pending_review') {
      await userEvent.click(chip(label));
      await flush();
    }
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it('expands one card at a time and shows its details', async () => {
    await mount();
    await userEvent.click(chip('全部'));
    await flush();
    await userEvent.click(cards()[0]);
    expect(toggle(cards()[0])).toHaveAttribute('aria-expanded', 'true');
    await userEvent.click(cards()[2]);
    expect(toggle(cards()[0])).toHaveAttribute('aria-expanded', 'false');
    const approved = cards()[2];
    expect(within(approved).getByText('平台 Skill')).toBeInTheDocument();
    expect(within(approved).getByRole('button', { name: /回滚到上一版本/ })).toBeInTheDocument();
    expect(within(approved).queryByRole('button', { name: /批准生效/ })).toBeNull();
    await userEvent.click(cards()[3]);
    const stale = cards()[3];
    expect(stale).toHaveTextContent('此 SOP 已闲置超过 30 天，建议优化或归档');
    expect(stale).not.toHaveTextContent('质量评分');
    expect(within(stale).queryByRole('button', { name: /批准生效/ })).toBeNull();
    await userEvent.click(cards()[3]);
    expect(within(cards()[3]).queryByTestId('sop-detail')).toBeNull();
  });

  it('approving says so, reloads and keeps the expanded card by id', async () => {
    backend.on('POST /sops/1/approve', { ok: true });
    lists.pending_review = [sop('1', 'pending_review', { role_tags: ['文案', '推广'], intent: '写标题', action_type: 'generate', quality_score: 0 }), sop('9', 'draft')];
    await mount();
    await userEvent.click(cards()[1]);
    const detail = within(cards()[0]);
    expect(toggle(cards()[0])).toHaveAttribute('aria-expanded', 'false');
    await userEvent.click(cards()[0]);
    expect(detail.getByText('意图: 写标题 | 动作: 生成内容')).toBeInTheDocument();
    expect(detail.getByText('质量评分: 0%')).toBeInTheDocument();
    expect(detail.getAllByTestId('role-tag').map((t) => t.textContent)).toEqual(['文案', '推广']);
    expect(detail.getByText('我的 Skill')).toBeInTheDocument();
    // The new list puts card 1 second: it stays expanded by id.
    lists.pending_review = [sop('9', 'draft'), sop('1', 'approved')];
    await userEvent.click(detail.getByRole('button', { name: /批准生效/ }));
    await flush();
    expect(backend.requests('POST /sops/1/approve')[0].json).toEqual({});
    expect(screen.getByRole('status')).toHaveTextContent('SOP 已批准生效');
    expect(cards().map((c) => toggle(c).getAttribute('aria-expanded'))).toEqual(['false', 'true']);
  });

  it.each([
    ['reject', '拒绝', 'pending_review', 'SOP 已拒绝归档', '操作失败，请重试'],
    ['rollback', '回滚到上一版本', 'approved', '已回滚到上一版本', '回滚失败，可能没有历史版本'],
  ])('%s: ok and failure toasts', async (action, button, status, ok, err) => {
    lists.pending_review = [sop('5', status, { parent_version_id: 'p' })];
    backend.on(`POST /sops/5/${action}`, reply(400, { detail: 'x' }));
    await mount();
    await userEvent.click(cards()[0]);
    await userEvent.click(within(cards()[0]).getByRole('button', { name: new RegExp(button) }));
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent(err);
    expect(toggle(cards()[0])).toHaveAttribute('aria-expanded', 'true');
    backend.on(`POST /sops/5/${action}`, { ok: true });
    await userEvent.click(within(cards()[0]).getByRole('button', { name: new RegExp(button) }));
    await flush();
    expect(screen.getByRole('status')).toHaveTextContent(ok);
    expect(backend.requests('GET /sops/')).toHaveLength(2);
  });

  it('edit and approve: fills the form, survives collapsing, sends split tags, keeps the text on failure', async () => {
    await mount();
    await userEvent.click(cards()[0]);
    await userEvent.click(within(cards()[0]).getByRole('button', { name: /修改后通过/ }));
    const form = () => within(screen.getByTestId('sop-edit-form'));
    expect(form().getByLabelText('名称')).toHaveValue('流程1');
    expect(form().getByLabelText('角色标签（逗号分隔）')).toHaveValue('文案, 推广');
    await userEvent.clear(form().getByLabelText('名称'));
    await userEvent.clear(form().getByLabelText('角色标签（逗号分隔）'));
    await userEvent.type(form().getByLabelText('角色标签（逗号分隔）'), '文案,, 推广 ,电商');
    // Collapsing hides the form without closing it.
    await userEvent.click(cards()[0]);
    expect(screen.queryByTestId('sop-edit-form')).toBeNull();
    await userEvent.click(cards()[0]);
    expect(form().getByLabelText('角色标签（逗号分隔）')).toHaveValue('文案,, 推广 ,电商');

    const save = deferred();
    backend.on('POST /sops/1/modify', () => save.promise);
    await userEvent.click(form().getByRole('button', { name: '修改后通过' }));
    expect(form().getByRole('button', { name: /保存中/ })).toBeDisabled();
    save.resolve(reply(500, { detail: 'x' }));
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('操作失败，请重试');
    expect(backend.requests('POST /sops/1/modify')[0].json).toEqual({
      name: '',
      description: '第一步\n第二步',
      role_tags: ['文案', '推广', '电商'],
      comment: 'Modified and approved by user',
    });
    expect(form().getByLabelText('角色标签（逗号分隔）')).toHaveValue('文案,, 推广 ,电商');

    backend.on('POST /sops/1/modify', { ok: true });
    await userEvent.click(form().getByRole('button', { name: '修改后通过' }));
    await flush();
    expect(screen.getByRole('status')).toHaveTextContent('修改后已批准生效');
    expect(screen.queryByTestId('sop-edit-form')).toBeNull();
    expect(backend.requests('GET /sops/')).toHaveLength(2);
  });

  it('500 SOPs under 全部 are windowed; an edit form scrolled away and back keeps what was typed', async () => {
    lists.all = Array.from({ length: 500 }, (_, i) => sop(String(i + 1), 'pending_review'));
    const layout = fakeLayout();
    try {
      render(
        <>
          <SopReviewPanel />
          <button type="button">别处</button>
        </>,
      );
      await flush();
      await userEvent.click(chip('全部'));
      await flush();
      expect(cards().length).toBeLessThan(40);
      const list = screen.getByRole('list', { name: 'SOP 列表' });
      expect(within(list).getAllByRole('listitem').at(-1)).toHaveAttribute('aria-posinset', '500');
      const tenth = () => cards().find((c) => c.dataset.sopId === '10') ?? null;
      await userEvent.click(toggle(tenth()!));
      await userEvent.click(within(tenth()!).getByRole('button', { name: /修改后通过/ }));
      const name = () => within(screen.getByTestId('sop-edit-form')).getByLabelText('名称');
      await userEvent.clear(name());
      await userEvent.type(name(), '新的名字');
      act(() => screen.getByRole('button', { name: '别处' }).focus());
      layout.scrollTo(300 * 84);
      expect(tenth()).toBeNull();
      expect(cards().some((c) => c.dataset.sopId === '301')).toBe(true);
      layout.scrollTo(0);
      expect(name()).toHaveValue('新的名字');
    } finally {
      layout.restore();
    }
  });

  it('an open edit form survives a reload that no longer lists its SOP, and a failed one marks the list as old', async () => {
    await mount();
    await userEvent.click(cards()[0]);
    await userEvent.click(within(cards()[0]).getByRole('button', { name: /修改后通过/ }));
    const form = () => within(screen.getByTestId('sop-edit-form'));
    await userEvent.type(form().getByLabelText('名称'), '（改）');
    lists.pending_review = [sop('9', 'pending_review')];
    await act(() => useReachability.setState((st) => ({ resumes: st.resumes + 1 })));
    await flush();
    expect(form().getByLabelText('名称')).toHaveValue('流程1（改）');
    expect(cards()).toHaveLength(2);
    backend.on('GET /sops/', reply(500, { detail: 'x' }));
    await act(() => useReachability.setState((st) => ({ resumes: st.resumes + 1 })));
    await flush();
    expect(form().getByLabelText('名称')).toHaveValue('流程1（改）');
    expect(screen.getByTestId('stale-line')).toHaveTextContent('更新失败');
  });

  it.each([
    ['批准生效', 'approve'],
    ['拒绝', 'reject'],
  ])('a refused %s tells the backend\'s reason', async (label, action) => {
    backend.on(`POST /sops/1/${action}`, reply(409, { detail: '该 SOP 已被他人处理' }));
    await mount();
    await userEvent.click(cards()[0]);
    const button = within(cards()[0]).getAllByRole('button').find((b) => b.textContent?.trim() === label);
    await userEvent.click(button!);
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('该 SOP 已被他人处理');
  });

  it('a failed load of another filter is a failure with 重试 (not the old list under the new chip); an answer for a filter left meanwhile is dropped', async () => {
    await mount();
    backend.on('GET /sops/stats', reply(500, { detail: 'x' }));
    await userEvent.click(chip('全部'));
    await flush();
    expect(cards()).toHaveLength(0);
    expect(screen.getByRole('alert')).toHaveTextContent('SOP 加载失败');
    expect(screen.getByTestId('sop-stats')).toHaveTextContent('待审核3');
    backend.on('GET /sops/stats', STATS);
    await userEvent.click(screen.getByRole('button', { name: '重试' }));
    await flush();
    expect(cards()).toHaveLength(4);
    await userEvent.click(chip('待审核'));
    await flush();
    expect(cards()).toHaveLength(1);

    const slow = deferred();
    backend.on('GET /sops/', (req: { query: URLSearchParams }) =>
      req.query.get('status') === 'approved' ? slow.promise : { items: lists[req.query.get('status') ?? 'all'] });
    await userEvent.click(chip('已生效'));
    await userEvent.click(chip('全部'));
    await flush();
    slow.resolve({ items: [sop('77', 'approved')] });
    await flush();
    expect(cards()).toHaveLength(4);
  });
});
