// The first-use wizard: industry, problems to solve and team size, with role recommendations.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Check, ChevronRight, Sparkles } from 'lucide-react';
import { StepWizard, type WizardStep } from './StepWizard';
import { useProfileState, type ProfileChanges } from './ProfileState';
import { useGuideState } from './GuideState';
import { errorMessage } from '../api';

export interface Choice {
  key: string;
  label: string;
}

export const INDUSTRIES: readonly Choice[] = [
  { key: 'ecommerce', label: '电商' },
  { key: 'catering', label: '餐饮' },
  { key: 'education', label: '教育' },
  { key: 'local_life', label: '本地生活' },
  { key: 'other', label: '其他' },
];

export const PAIN_POINTS: readonly Choice[] = [
  { key: 'product_mgmt', label: '商品管理' },
  { key: 'customer_service', label: '客户服务' },
  { key: 'content_ops', label: '内容运营' },
  { key: 'data_analysis', label: '数据分析' },
  { key: 'other', label: '其他' },
];

export const TEAM_SIZES: readonly Choice[] = [
  { key: 'solo', label: '就我一个人' },
  { key: 'small', label: '1-3 人' },
  { key: 'medium', label: '3-10 人' },
  { key: 'large', label: '10 人以上' },
];

export interface RoleRecommendation {
  role: string;
  reason: string;
}

export const RECOMMENDATIONS: Readonly<Record<string, readonly RoleRecommendation[]>> = {
  ecommerce: [
    { role: '运营助手', reason: '帮你管理商品上下架、标题优化、价格调整' },
    { role: '客服专员', reason: '自动回复买家咨询、处理售后问题' },
  ],
  catering: [
    { role: '门店助手', reason: '管理菜单更新、库存预警、营业数据' },
    { role: '客服专员', reason: '处理订餐咨询、评价回复' },
  ],
  education: [
    { role: '内容助手', reason: '生成课程介绍、学员通知、营销文案' },
    { role: '数据分析师', reason: '分析学员数据、课程完成率、转化漏斗' },
  ],
  local_life: [
    { role: '运营助手', reason: '管理商品信息、处理订单、优化标题' },
    { role: '客服专员', reason: '回复客户咨询、处理投诉建议' },
  ],
  other: [{ role: '全能助手', reason: '通用任务处理，适合各种业务场景' }],
};

const has = (table: Readonly<Record<string, unknown>>, key: string) =>
  Object.prototype.hasOwnProperty.call(table, key);

const industryLabel = (key: string) => INDUSTRIES.find((i) => i.key === key)?.label;

/** Recommended roles of an industry; an industry outside the table gets those of "other". */
export function recommendationsFor(industry: string): readonly RoleRecommendation[] {
  return has(RECOMMENDATIONS, industry) ? RECOMMENDATIONS[industry] : RECOMMENDATIONS.other;
}

/** How the recommendation line names the industry: its label, "其他" when none, "行业" for free text. */
export function recommendationIndustryName(industry: string): string {
  if (industry === '') return industryLabel('other')!;
  return industryLabel(industry) ?? '行业';
}

/** The industry to store: the typed text when "other" is chosen with text, else the chosen value. */
export function effectiveIndustry(industry: string, otherText: string): string {
  if (industry === 'other' && otherText.trim() !== '') return otherText.trim();
  return industry;
}

function OptionRow({
  selected, onClick, children,
}: { selected: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      role="option"
      aria-selected={selected}
      onClick={onClick}
      className={`flex w-full items-center justify-between rounded-xl border px-4 py-3 text-left text-sm transition-colors ${
        selected
          ? 'border-accent bg-blue-50 font-medium text-blue-700'
          : 'border-gray-200 text-gray-700 hover:border-gray-300 hover:bg-gray-50'
      }`}
    >
      <span>{children}</span>
      {selected && <Check className="h-4 w-4 text-accent" aria-label="已选择" />}
    </button>
  );
}

export interface ProfileWizardProps {
  open: boolean;
  onComplete: () => void;
}

export function ProfileWizard({ open, onComplete }: ProfileWizardProps) {
  const { profile, updateProfile } = useProfileState();
  const { completeGuide, skipGuide } = useGuideState();
  const [industry, setIndustry] = useState('');
  const [otherText, setOtherText] = useState('');
  const [painPoints, setPainPoints] = useState<string[]>([]);
  const [teamSize, setTeamSize] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const restored = useRef(false);

  // The stored answers become the first choices once the profile arrives.
  useEffect(() => {
    if (!profile || restored.current) return;
    restored.current = true;
    if (profile.industry) setIndustry(profile.industry);
    if (profile.pain_points) setPainPoints(profile.pain_points);
    if (profile.team_size) setTeamSize(profile.team_size);
  }, [profile]);

  const chosenIndustry = effectiveIndustry(industry, otherText);

  // The wizard closes once the answers were saved; a failure is said in it, answers kept, and
  // the same button tries again.
  const finish = async () => {
    setBusy(true);
    setError(null);
    const pain = painPoints.slice();
    try {
      const changes: ProfileChanges = {
        industry: chosenIndustry,
        pain_points: pain.length > 0 ? pain : null,
        team_size: teamSize !== '' ? teamSize : null,
        onboarding_completed: '1',
      };
      await updateProfile(changes);
      const guide = await completeGuide('first_use', { industry: chosenIndustry, pain_points: pain, team_size: teamSize });
      if (guide === null) throw new Error('引导进度未能保存');
    } catch (e) {
      setBusy(false);
      setError(`保存失败：${errorMessage(e, '请稍后重试')}`);
      return;
    }
    setBusy(false);
    onComplete();
  };

  const later = async () => {
    setBusy(true);
    try {
      await updateProfile({
        industry: chosenIndustry !== '' ? chosenIndustry : null,
        pain_points: painPoints.length > 0 ? painPoints.slice() : null,
        team_size: teamSize !== '' ? teamSize : null,
      });
    } catch {
      // Ignored: postponing must always close the wizard.
    }
    await skipGuide('first_use');
    setBusy(false);
    onComplete();
  };

  const togglePain = (key: string) =>
    setPainPoints((list) => (list.includes(key) ? list.filter((k) => k !== key) : [...list, key]));

  const steps: WizardStep[] = [
    {
      title: '你是什么行业？',
      content: (
        <div className="space-y-2" role="listbox" aria-label="行业">
          {INDUSTRIES.map((i) => (
            <OptionRow key={i.key} selected={industry === i.key} onClick={() => setIndustry(i.key)}>
              {i.label}
            </OptionRow>
          ))}
          {industry === 'other' && (
            <input
              autoFocus
              value={otherText}
              onChange={(e) => setOtherText(e.target.value)}
              placeholder="请填写你的行业..."
              className="mt-1 w-full rounded-xl border border-gray-300 px-4 py-2.5 text-sm outline-none focus:border-accent focus:ring-2 focus:ring-blue-100"
            />
          )}
        </div>
      ),
    },
    {
      title: '你现在最想解决什么问题？',
      content: (
        <div>
          <p className="mb-3 text-sm text-gray-500">可多选</p>
          <div className="space-y-2" role="listbox" aria-label="问题" aria-multiselectable="true">
            {PAIN_POINTS.map((p) => (
              <OptionRow key={p.key} selected={painPoints.includes(p.key)} onClick={() => togglePain(p.key)}>
                {p.label}
              </OptionRow>
            ))}
          </div>
        </div>
      ),
    },
    {
      title: '你现在团队规模？',
      content: (
        <div>
          <div className="space-y-2" role="listbox" aria-label="团队规模">
            {TEAM_SIZES.map((t) => (
              <OptionRow key={t.key} selected={teamSize === t.key} onClick={() => setTeamSize(t.key)}>
                {t.label}
              </OptionRow>
            ))}
          </div>
          {teamSize !== '' && (
            <div
              className="mt-4 rounded-xl border border-blue-100 bg-gradient-to-br from-blue-50 to-indigo-50 p-4"
              data-testid="wizard-recommendations"
            >
              <p className="flex items-center gap-1.5 text-sm font-semibold text-blue-700">
                <Sparkles className="h-4 w-4" aria-hidden />
                为你推荐
              </p>
              <p className="mt-2 text-sm text-gray-700">
                {'根据你的' + recommendationIndustryName(industry) + '背景，我建议你先试试这些：'}
              </p>
              <ul className="mt-2 space-y-1.5">
                {recommendationsFor(industry).map((r) => (
                  <li key={r.role} className="flex items-start gap-1.5 text-sm">
                    <ChevronRight className="mt-0.5 h-3.5 w-3.5 shrink-0 text-accent" aria-hidden />
                    <span>
                      <span className="font-medium text-gray-900">{r.role}</span>{' '}
                      <span className="text-gray-500">{r.reason}</span>
                    </span>
                  </li>
                ))}
              </ul>
            </div>
          )}
        </div>
      ),
    },
  ];

  return (
    <StepWizard
      open={open}
      steps={steps}
      onComplete={() => void finish()}
      onSkip={() => void finish()}
      onMaybeLater={() => void later()}
      busy={busy}
      error={error}
    />
  );
}
