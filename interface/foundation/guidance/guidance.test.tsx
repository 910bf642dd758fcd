import { act, fireEvent, render, renderHook, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend, flush, reply, type FakeBackend } from '../testing/fakeBackend';
import { StepWizard } from './StepWizard';
import { ProfileWizard, recommendationIndustryName, recommendationsFor } from './ProfileWizard';
import { profileFromUser, useProfileState } from './ProfileState';
import { useGuideState } from './GuideState';
import { RepeatTaskHint, shortTaskTitle } from './RepeatTaskHint';
import { SKILL_GUIDE_DISMISSED_KEY, SkillGuideCard, skillGuideTexts } from './SkillGuideCard';

let backend: FakeBackend;

const user = (extra: Record<string, unknown> = {}) => ({
  id: 'u1', name: '老板', email: 'boss@example.com', industry: null, pain_points: null, team_size: null,
  onboarding_completed: '0', ...extra,
});

beforeEach(() => {
  backend = fakeBackend({
    'GET /users/me': user(),
    'PUT /users/me/profile': ({ body }: { body: Record<string, unknown> }) =>
      user({ ...body, pain_points: body.pain_points ? JSON.stringify(body.pain_points) : null }),
    'GET /onboarding/status': { guides: [{ guide_type: 'first_use', status: 'pending' }] },
    'GET /onboarding/triggers': { triggers: [{ guide_type: 'first_use', should_trigger: true }] },
    'PUT /onboarding/guides/first_use': ({ body }: { body: Record<string, unknown> }) => ({
      guide_type: 'first_use', ...body,
    }),
  });
});

afterEach(() => backend.uninstall());

describe('StepWizard', () => {
  const steps = [
    { title: '第一步', content: <p>一</p> },
    { title: '第二步', content: <p>二</p> },
    { title: '第三步', content: <p>三</p> },
  ];

  it('draws nothing when closed or without steps', () => {
    const { container, rerender } = render(<StepWizard open={false} steps={steps} onComplete={() => {}} />);
    expect(container).toBeEmptyDOMElement();
    rerender(<StepWizard open steps={[]} onComplete={() => {}} />);
    expect(container).toBeEmptyDOMElement();
  });

  it('walks forward and back, colours the progress, and finishes on the last step', async () => {
    const onComplete = vi.fn();
    const onStepChange = vi.fn();
    render(<StepWizard open steps={steps} onComplete={onComplete} onStepChange={onStepChange} />);
    const done = () => screen.getByTestId('wizard-progress').querySelectorAll('[data-done="true"]').length;

    expect(screen.getByTestId('wizard-counter')).toHaveTextContent('1 / 3');
    expect(done()).toBe(1);
    expect(screen.getByRole('button', { name: '上一步' })).toBeDisabled();
    await userEvent.click(screen.getByRole('button', { name: '下一步' }));
    await userEvent.click(screen.getByRole('button', { name: '下一步' }));
    expect(onStepChange.mock.calls).toEqual([[1], [2]]);
    expect(screen.getByText('第三步')).toBeInTheDocument();
    expect(done()).toBe(3);
    await userEvent.click(screen.getByRole('button', { name: '上一步' }));
    expect(screen.getByTestId('wizard-counter')).toHaveTextContent('2 / 3');
    await userEvent.click(screen.getByRole('button', { name: '下一步' }));
    expect(onComplete).not.toHaveBeenCalled();
    await userEvent.click(screen.getByRole('button', { name: '完成' }));
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it('shows "跳过" with onSkip, else a close cross that completes; "下次再说" only with onMaybeLater', async () => {
    const onComplete = vi.fn();
    const onSkip = vi.fn();
    const onMaybeLater = vi.fn();
    const { rerender } = render(<StepWizard open steps={steps} onComplete={onComplete} />);
    expect(screen.queryByRole('button', { name: '跳过' })).toBeNull();
    expect(screen.queryByRole('button', { name: '下次再说' })).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: '关闭' }));
    expect(onComplete).toHaveBeenCalledTimes(1);

    rerender(<StepWizard open steps={steps} onComplete={onComplete} onSkip={onSkip} onMaybeLater={onMaybeLater} />);
    expect(screen.queryByRole('button', { name: '关闭' })).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: '跳过' }));
    await userEvent.click(screen.getByRole('button', { name: '下次再说' }));
    expect([onSkip.mock.calls.length, onMaybeLater.mock.calls.length, onComplete.mock.calls.length]).toEqual([1, 1, 1]);
  });

  it('is a modal dialog named by its step title; nothing outside it closes it', async () => {
    const onComplete = vi.fn();
    const onSkip = vi.fn();
    const onMaybeLater = vi.fn();
    render(<StepWizard open steps={steps} onComplete={onComplete} onSkip={onSkip} onMaybeLater={onMaybeLater} />);
    const dialog = screen.getByRole('dialog', { name: '第一步' });
    expect(dialog).toHaveAttribute('aria-modal', 'true');
    expect(screen.getByRole('button', { name: '下一步' })).toHaveFocus();
    await userEvent.keyboard('{Escape}');
    fireEvent.click(dialog.parentElement as HTMLElement);
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    expect([onComplete, onSkip, onMaybeLater].map((f) => f.mock.calls.length)).toEqual([0, 0, 0]);
  });

  it('starts again at the first step at each opening', async () => {
    const { rerender } = render(<StepWizard open steps={steps} onComplete={() => {}} />);
    await userEvent.click(screen.getByRole('button', { name: '下一步' }));
    expect(screen.getByText('第二步')).toBeInTheDocument();
    rerender(<StepWizard open={false} steps={steps} onComplete={() => {}} />);
    rerender(<StepWizard open steps={steps} onComplete={() => {}} />);
    expect(screen.getByText('第一步')).toBeInTheDocument();
  });
});

describe('ProfileState', () => {
  it.each([
    ['list text parsed', { pain_points: '["product_mgmt","other"]' }, ['product_mgmt', 'other'], '0'],
    ['empty text is none', { pain_points: '', onboarding_completed: '1' }, null, '1'],
    ['absent completion reads "0"', { onboarding_completed: undefined }, null, '0'],
  ])('%s', (_n, extra, pain, completed) => {
    const p = profileFromUser(user(extra));
    expect(p?.pain_points).toEqual(pain);
    expect(p?.onboarding_completed).toBe(completed);
  });

  it('pain points that are not JSON leave no profile', () => {
    expect(profileFromUser(user({ pain_points: '[broken' }))).toBeNull();
  });

  it.each([
    ['not completed', user(), true],
    ['completed', user({ onboarding_completed: '1' }), false],
    ['failed load', reply(500, { detail: 'x' }), false],
  ])('needsOnboarding when %s', async (_n, answer, needs) => {
    backend.on('GET /users/me', answer);
    const { result } = renderHook(() => useProfileState());
    expect(result.current.loading).toBe(true);
    await flush();
    expect(result.current.loading).toBe(false);
    expect(result.current.needsOnboarding).toBe(needs);
  });

  it('updateProfile sends the list as a list and adopts the answer; failures reach the caller', async () => {
    const { result } = renderHook(() => useProfileState());
    await flush();
    await act(() => result.current.updateProfile({ pain_points: ['content_ops'], onboarding_completed: '1' }));
    expect(backend.requests('PUT /users/me/profile')[0].json).toEqual({ pain_points: ['content_ops'], onboarding_completed: '1' });
    expect(result.current.profile?.pain_points).toEqual(['content_ops']);
    expect(result.current.needsOnboarding).toBe(false);
    backend.on('PUT /users/me/profile', reply(422, { detail: '不行' }));
    await expect(result.current.updateProfile({ industry: 'x' })).rejects.toMatchObject({ message: '不行' });
  });
});

describe('GuideState', () => {
  it('replaces the record of a known type, adds no unknown type, and reloads the triggers', async () => {
    backend.on('PUT /onboarding/guides/team_expansion', { guide_type: 'team_expansion', status: 'dismissed' });
    const { result } = renderHook(() => useGuideState());
    expect(result.current.loading).toBe(true);
    await flush();
    expect(result.current.loading).toBe(false);
    expect(result.current.getGuide('first_use')?.status).toBe('pending');

    let answer: unknown;
    await act(async () => {
      answer = await result.current.completeGuide('first_use', { industry: 'ecommerce' });
    });
    await flush();
    expect(answer).toEqual({ guide_type: 'first_use', status: 'completed', metadata: { industry: 'ecommerce' } });
    expect(result.current.getGuide('first_use')?.status).toBe('completed');
    expect(backend.requests('GET /onboarding/triggers')).toHaveLength(2);

    await act(async () => {
      await result.current.dismissGuide('team_expansion');
    });
    expect(result.current.getGuide('team_expansion')).toBeNull();
    expect(result.current.guides).toHaveLength(1);
  });

  it('a failed update yields none and changes nothing', async () => {
    backend.on('PUT /onboarding/guides/first_use', reply(500, { detail: 'down' }));
    const { result } = renderHook(() => useGuideState());
    await flush();
    let answer: unknown = 'unset';
    await act(async () => {
      answer = await result.current.skipGuide('first_use');
    });
    expect(answer).toBeNull();
    expect(result.current.getGuide('first_use')?.status).toBe('pending');
    expect(backend.requests('GET /onboarding/triggers')).toHaveLength(1);
  });
});

describe('ProfileWizard', () => {
  async function openWizard(onComplete = vi.fn()) {
    render(<ProfileWizard open onComplete={onComplete} />);
    await flush();
    return onComplete;
  }
  const click = (name: string | RegExp) => userEvent.click(screen.getByRole('button', { name }));
  const option = (name: string) => userEvent.click(screen.getByRole('option', { name: new RegExp(`^${name}`) }));

  it('finishing with choices saves the profile, completes the guide, then reports completion', async () => {
    const onComplete = await openWizard();
    await option('餐饮');
    await click('下一步');
    expect(screen.getByText('可多选')).toBeInTheDocument();
    await option('客户服务');
    await option('数据分析');
    await option('客户服务');
    await click('下一步');
    expect(screen.queryByTestId('wizard-recommendations')).toBeNull();
    await option('3-10 人');
    const box = screen.getByTestId('wizard-recommendations');
    expect(box).toHaveTextContent('为你推荐');
    expect(box).toHaveTextContent('根据你的餐饮背景，我建议你先试试这些：');
    expect(within(box).getByText('门店助手')).toBeInTheDocument();
    await click('完成');
    await flush();

    expect(backend.requests('PUT /users/me/profile').map((r) => r.json)).toEqual([
      { industry: 'catering', pain_points: ['data_analysis'], team_size: 'medium', onboarding_completed: '1' },
    ]);
    expect(backend.requests('PUT /onboarding/guides/first_use').map((r) => r.json)).toEqual([
      { status: 'completed', metadata: { industry: 'catering', pain_points: ['data_analysis'], team_size: 'medium' } },
    ]);
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it('"跳过" with nothing chosen finishes with an empty industry', async () => {
    const onComplete = await openWizard();
    await click('跳过');
    await flush();
    expect(backend.requests('PUT /users/me/profile')[0].json).toEqual({
      industry: '', pain_points: null, team_size: null, onboarding_completed: '1',
    });
    expect(backend.requests('PUT /onboarding/guides/first_use')[0].json).toEqual({
      status: 'completed', metadata: { industry: '', pain_points: [], team_size: '' },
    });
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it('"下次再说" saves without completion (industry null when empty) and skips the guide', async () => {
    const onComplete = await openWizard();
    await click('下一步');
    await option('内容运营');
    await click('下次再说');
    await flush();
    expect(backend.requests('PUT /users/me/profile')[0].json).toEqual({
      industry: null, pain_points: ['content_ops'], team_size: null,
    });
    expect(backend.requests('PUT /onboarding/guides/first_use')[0].json).toEqual({ status: 'skipped' });
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['profile', 'PUT /users/me/profile', 0],
    ['guide', 'PUT /onboarding/guides/first_use', 1],
  ])('a failed %s save keeps the wizard open with the answers and says so; the same button tries again', async (_n, route, guideCalls) => {
    backend.on(route, reply(500, { detail: 'down' }));
    const onComplete = await openWizard();
    await option('餐饮');
    await click('跳过');
    await flush();
    expect(backend.requests('PUT /onboarding/guides/first_use')).toHaveLength(guideCalls);
    expect(onComplete).not.toHaveBeenCalled();
    expect(screen.getByRole('alert')).toHaveTextContent('保存失败');
    backend.on(route, route.includes('profile') ? { onboarding_completed: '1', industry: 'catering' } : { guide_type: 'first_use', status: 'completed' });
    await click('跳过');
    await flush();
    expect(backend.requests('PUT /users/me/profile').at(-1)!.json).toMatchObject({ industry: 'catering' });
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it('"其他" asks for the industry, focuses the field and stores the typed text', async () => {
    await openWizard();
    await option('其他');
    const input = screen.getByPlaceholderText('请填写你的行业...');
    expect(input).toHaveFocus();
    await userEvent.type(input, '宠物店');
    await click('下一步');
    await click('下一步');
    await option('就我一个人');
    expect(screen.getByTestId('wizard-recommendations')).toHaveTextContent('根据你的其他背景');
    expect(screen.getByText('全能助手')).toBeInTheDocument();
    await click('完成');
    await flush();
    expect(backend.requests('PUT /users/me/profile')[0].json).toMatchObject({ industry: '宠物店' });
  });

  it('restores stored choices; a free-text industry highlights no row and reads "行业"', async () => {
    backend.on('GET /users/me', user({ industry: '宠物店', pain_points: '["other"]', team_size: 'small' }));
    await openWizard();
    expect(screen.getAllByRole('option').filter((o) => o.getAttribute('aria-selected') === 'true')).toHaveLength(0);
    await click('下一步');
    expect(screen.getByRole('option', { name: /^其他/ })).toHaveAttribute('aria-selected', 'true');
    await click('下一步');
    expect(screen.getByRole('option', { name: /^1-3 人/ })).toHaveAttribute('aria-selected', 'true');
    expect(screen.getByTestId('wizard-recommendations')).toHaveTextContent('根据你的行业背景，我建议你先试试这些：');
    await click('完成');
    await flush();
    expect(backend.requests('PUT /users/me/profile')[0].json).toMatchObject({ industry: '宠物店', team_size: 'small' });
  });

  it.each([
    ['ecommerce', '电商', ['运营助手', '客服专员']],
    ['', '其他', ['全能助手']],
    ['other', '其他', ['全能助手']],
    ['宠物店', '行业', ['全能助手']],
    ['toString', '行业', ['全能助手']],
  ])('recommendations for %j name it %s', (industry, name, roles) => {
    expect(recommendationIndustryName(industry)).toBe(name);
    expect(recommendationsFor(industry).map((r) => r.role)).toEqual(roles);
  });
});

describe('RepeatTaskHint', () => {
  it.each([
    ['一二三四五六七八九十一二三四五六七八九十', '"一二三四五六七八九十一二三四五六七八九十" 这类'],
    ['一二三四五六七八九十一二三四五六七八九十ABCDE', '"一二三四五六七八九十一二三四五六七八九十..." 这类'],
  ])('quotes %s', (title, quoted) => {
    expect(shortTaskTitle(title).length).toBeLessThanOrEqual(23);
    render(<RepeatTaskHint similarCount={3} taskTitle={title} onCreateSOP={() => {}} onDismiss={() => {}} />);
    expect(screen.getByText('你已经做了 3 次类似的任务')).toBeInTheDocument();
    expect(screen.getByText(new RegExp(`^${quoted.replace(/[.]/g, '\\.')}`))).toBeInTheDocument();
  });

  it('the action creates a workflow; the cross hides the hint and tells the holder', async () => {
    const onCreateSOP = vi.fn();
    const onDismiss = vi.fn();
    render(<RepeatTaskHint similarCount={4} taskTitle="整理订单" onCreateSOP={onCreateSOP} onDismiss={onDismiss} />);
    await userEvent.click(screen.getByRole('button', { name: '固定成流程' }));
    expect(onCreateSOP).toHaveBeenCalledTimes(1);
    await userEvent.click(screen.getByRole('button', { name: '关闭' }));
    expect(screen.queryByText(/次类似的任务/)).toBeNull();
    expect(onDismiss).toHaveBeenCalledTimes(1);
  });
});

describe('SkillGuideCard', () => {
  it.each([
    [null, 'AI 在学习你的工作方式', '随着你使用 AI 员工完成任务'],
    [{ total_approved: 3, total_uses: 10, overall_success_rate: 0.857, total_pending: 2 }, 'AI 已经学会了 3 个工作流程', '总使用 10 次，成功率 86%。'],
    [{ total_approved: 0, total_uses: 0, overall_success_rate: 0, total_pending: 2 }, '有 2 个工作流程等待你审核', 'AI 从任务经验中提炼了这些流程'],
    [{ total_approved: 0, total_uses: 0, overall_success_rate: 0, total_pending: 0 }, 'AI 在学习你的工作方式', '「工作流程」'],
  ])('texts for %j', (stats, title, part) => {
    const t = skillGuideTexts(stats);
    expect(t.title).toBe(title);
    expect(t.description).toContain(part);
  });

  beforeEach(() => {
    backend.on('GET /sops/stats', { total_approved: 3, total_uses: 10, overall_success_rate: 0.857, total_pending: 0 });
    backend.on('GET /onboarding/status', { guides: [{ guide_type: 'skill_management', status: 'pending' }] });
    backend.on('PUT /onboarding/guides/skill_management', { guide_type: 'skill_management', status: 'dismissed' });
  });

  it('shows live statistics; its action dismisses it everywhere and calls onCreateSkill', async () => {
    const onCreateSkill = vi.fn();
    render(<SkillGuideCard onCreateSkill={onCreateSkill} />);
    await flush();
    expect(screen.getByText('AI 已经学会了 3 个工作流程')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: '创建新流程' }));
    await flush();
    expect(screen.queryByText(/工作流程/)).toBeNull();
    expect(localStorage.getItem(SKILL_GUIDE_DISMISSED_KEY)).toBe('1');
    expect(backend.requests('PUT /onboarding/guides/skill_management')[0].json).toEqual({ status: 'dismissed' });
    expect(onCreateSkill).toHaveBeenCalledTimes(1);
    expect(backend.requests('GET /sops/stats')).toHaveLength(1);
  });

  it('the close cross dismisses it the same way', async () => {
    render(<SkillGuideCard />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: '关闭' }));
    await flush();
    expect(localStorage.getItem(SKILL_GUIDE_DISMISSED_KEY)).toBe('1');
    expect(backend.requests('PUT /onboarding/guides/skill_management')).toHaveLength(1);
  });

  it('a refused dismissal says so in a toast and keeps the card as it was; closing again tries again', async () => {
    backend.on('PUT /onboarding/guides/skill_management', reply(503, { detail: 'busy' }));
    render(<SkillGuideCard />);
    await flush();
    const close = () => screen.getAllByRole('button', { name: '关闭' })[0];
    fireEvent.click(close());
    await flush();
    expect(screen.getByText('AI 已经学会了 3 个工作流程')).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent('提示未能关闭，请稍后重试');
    expect(localStorage.getItem(SKILL_GUIDE_DISMISSED_KEY)).toBeNull();

    backend.on('PUT /onboarding/guides/skill_management', { guide_type: 'skill_management', status: 'dismissed' });
    fireEvent.click(close());
    await flush();
    expect(screen.queryByText('AI 已经学会了 3 个工作流程')).toBeNull();
    expect(localStorage.getItem(SKILL_GUIDE_DISMISSED_KEY)).toBe('1');
    expect(backend.requests('PUT /onboarding/guides/skill_management')).toHaveLength(2);
  });

  it.each([
    ['the local flag', () => localStorage.setItem(SKILL_GUIDE_DISMISSED_KEY, '1'), 0],
    ['a completed guide', () => backend.on('GET /onboarding/status', { guides: [{ guide_type: 'skill_management', status: 'completed' }] }), 1],
    ['a dismissed guide', () => backend.on('GET /onboarding/status', { guides: [{ guide_type: 'skill_management', status: 'dismissed' }] }), 1],
  ])('is hidden by %s', async (_n, arrange, statsRequests) => {
    arrange();
    const { container } = render(<SkillGuideCard />);
    await flush();
    expect(container).toBeEmptyDOMElement();
    // Before the guides arrive only the local flag counts, so the card may have asked once.
    expect(backend.requests('GET /sops/stats').length).toBeLessThanOrEqual(statsRequests);
  });

  it('a failed statistics request keeps the default texts', async () => {
    backend.on('GET /sops/stats', reply(500, { detail: 'x' }));
    render(<SkillGuideCard />);
    await flush();
    expect(screen.getByText('AI 在学习你的工作方式')).toBeInTheDocument();
  });
});
