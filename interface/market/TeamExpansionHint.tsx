// A tip card that suggests a second hire suited to the owner's industry, once the owner has run
// a single AI employee for a few days. Dismissed for good on this machine (local flag) and for
// this account (guide record).
import { useEffect, useRef, useState } from 'react';
import { TipCard, Toast, useToast } from '../foundation/widgets';
import { GUIDE_DISMISS_FAILED, useGuideState } from '../foundation/guidance/GuideState';
import { useProfileState } from '../foundation/guidance/ProfileState';
import { lookUp } from '../foundation/answers';

export const TEAM_GUIDE_DISMISSED_KEY = 'team_guide_dismissed';
export const TEAM_EXPANSION_GUIDE = 'team_expansion';

/** Time an owner must have been registered before the hint shows. */
export const TEAM_HINT_MIN_AGE_MS = 72 * 60 * 60 * 1000;

export interface TeamRecommendation {
  role: string;
  reason: string;
}

const RECOMMENDATIONS: Readonly<Record<string, TeamRecommendation>> = Object.freeze({
  ecommerce: { role: '客服专员', reason: '处理售前咨询和售后问题，减轻你的客服压力' },
  catering: { role: '营销助手', reason: '管理社交媒体、写推广文案、回复评价' },
  education: { role: '课程顾问', reason: '处理招生咨询、跟进意向学员' },
  local_life: { role: '运营助手', reason: '管理平台信息、优化关键词、回复评价' },
  other: { role: '助理', reason: '处理日常事务、整理数据、撰写文档' },
});

/** The recommended second hire; a missing industry or one without a row reads like `other`. */
export function teamRecommendation(industry: string | null | undefined): TeamRecommendation {
  return lookUp(RECOMMENDATIONS, industry, RECOMMENDATIONS.other);
}

export function teamHintDescription(industry: string | null | undefined): string {
  const { role, reason } = teamRecommendation(industry);
  return `你已经用了几天 AI 员工了。根据你的行业，推荐再招 ${role}——${reason}。多员工协同可以让 AI 自动分配任务，效率翻倍。`;
}

export interface TeamHintConditions {
  /** Status of the "team_expansion" guide, when one is known. */
  guideStatus?: string | null;
  /** Whether "1" is stored under the local dismissal key. */
  dismissedLocally: boolean;
  employeeCount: number;
  registeredAt?: string | number | Date | null;
  now?: Date;
}

/** Whether the hint shows: hidden by a closed guide, the local flag, a team not of exactly one, or a young account. */
export function teamHintVisible({
  guideStatus, dismissedLocally, employeeCount, registeredAt, now = new Date(),
}: TeamHintConditions): boolean {
  if (guideStatus === 'dismissed' || guideStatus === 'completed') return false;
  if (dismissedLocally) return false;
  if (employeeCount !== 1) return false;
  if (registeredAt !== undefined && registeredAt !== null && registeredAt !== '') {
    const t = registeredAt instanceof Date ? registeredAt.getTime() : new Date(registeredAt).getTime();
    // An unreadable time counts as not given.
    if (Number.isFinite(t) && now.getTime() - t < TEAM_HINT_MIN_AGE_MS) return false;
  }
  return true;
}

function readLocalFlag(): boolean {
  try {
    return localStorage.getItem(TEAM_GUIDE_DISMISSED_KEY) === '1';
  } catch {
    return false;
  }
}

export interface TeamExpansionHintProps {
  /** Number of employees the owner has. */
  employeeCount: number;
  /** When the owner registered, when known. */
  registeredAt?: string | number | Date | null;
  /** Runs after "去看看" has dismissed the hint. */
  onHire?: () => void;
  /** Extra outer spacing of the card, as utility classes. */
  className?: string;
}

export function TeamExpansionHint({ employeeCount, registeredAt, onHire, className }: TeamExpansionHintProps) {
  const guides = useGuideState();
  const { profile } = useProfileState();
  const [dismissedLocally, setDismissedLocally] = useState(readLocalFlag);
  const toast = useToast();
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const visible = teamHintVisible({
    guideStatus: guides.getGuide(TEAM_EXPANSION_GUIDE)?.status ?? null,
    dismissedLocally,
    employeeCount,
    registeredAt,
  });
  if (!visible) return null;

  // Closed once the backend has taken it; a refusal is said and the hint stays as it was.
  const dismiss = async (): Promise<boolean> => {
    if ((await guides.dismissGuide(TEAM_EXPANSION_GUIDE)) === null) {
      if (mounted.current) toast.error(GUIDE_DISMISS_FAILED);
      return false;
    }
    if (mounted.current) setDismissedLocally(true);
    try {
      localStorage.setItem(TEAM_GUIDE_DISMISSED_KEY, '1');
    } catch {
      // Storage may be unavailable; the guide record still hides the hint for this account.
    }
    return true;
  };

  return (
    <>
      <TipCard
        title="一个人忙不过来？"
        description={teamHintDescription(profile?.industry)}
        actionLabel="去看看"
        onAction={() => {
          void dismiss();
          onHire?.();
        }}
        onDismiss={dismiss}
        className={className}
      />
      <Toast toast={toast.toast} onDismiss={toast.dismiss} />
    </>
  );
}
