// Explains the workflows the AI learns from the owner's work, with live workflow statistics.
import { useEffect, useRef, useState } from 'react';
import { api } from '../api';
import { asNumber, formatPercent } from '../format';
import type { SopStats } from '../types';
import { TipCard } from '../widgets/TipCard';
import { Toast, useToast } from '../widgets/Toast';
import { GUIDE_DISMISS_FAILED, useGuideState } from './GuideState';

export const SKILL_GUIDE_DISMISSED_KEY = 'skill_guide_dismissed';
export const SKILL_GUIDE_TYPE = 'skill_management';

const DEFAULT_TITLE = 'AI 在学习你的工作方式';
const DEFAULT_DESCRIPTION =
  '随着你使用 AI 员工完成任务，它会自动发现重复的工作模式，提炼成「工作流程」。你可以在下方查看、审核和管理这些学到的流程。';

/** Title and description of the card for the statistics at hand (none until they arrive). */
export function skillGuideTexts(stats: Partial<SopStats> | null): { title: string; description: string } {
  if (stats && asNumber(stats.total_approved) > 0) {
    return {
      title: `AI 已经学会了 ${asNumber(stats.total_approved)} 个工作流程`,
      description: `这些流程已被你批准生效，AI 遇到类似任务时会自动使用。总使用 ${asNumber(stats.total_uses)} 次，成功率 ${formatPercent(asNumber(stats.overall_success_rate))}。点击下方可以查看、编辑或创建新流程。`,
    };
  }
  if (stats && asNumber(stats.total_pending) > 0) {
    return {
      title: `有 ${asNumber(stats.total_pending)} 个工作流程等待你审核`,
      description: 'AI 从任务经验中提炼了这些流程，需要你确认后才能生效。审核通过的流程会让 AI 以后自动执行类似任务。',
    };
  }
  return { title: DEFAULT_TITLE, description: DEFAULT_DESCRIPTION };
}

function locallyDismissed(): boolean {
  try {
    return localStorage.getItem(SKILL_GUIDE_DISMISSED_KEY) === '1';
  } catch {
    return false;
  }
}

export interface SkillGuideCardProps {
  onCreateSkill?: () => void;
}

export function SkillGuideCard({ onCreateSkill }: SkillGuideCardProps) {
  const { getGuide, dismissGuide } = useGuideState();
  const toast = useToast();
  const [hidden, setHidden] = useState(locallyDismissed);
  const [stats, setStats] = useState<Partial<SopStats> | null>(null);
  const asked = useRef(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const status = getGuide(SKILL_GUIDE_TYPE)?.status;
  const closedOnBackend = status === 'dismissed' || status === 'completed';
  const visible = !hidden && !closedOnBackend;

  useEffect(() => {
    if (!visible || asked.current) return;
    asked.current = true;
    api
      .get<SopStats>('/sops/stats')
      .then((answer) => {
        if (mounted.current && answer && typeof answer === 'object') setStats(answer);
      })
      .catch(() => {});
  }, [visible]);

  if (!visible) return null;

  // Closed once the backend has taken it; a refusal is said and the card stays as it was.
  const dismiss = async (): Promise<boolean> => {
    if ((await dismissGuide(SKILL_GUIDE_TYPE)) === null) {
      if (mounted.current) toast.error(GUIDE_DISMISS_FAILED);
      return false;
    }
    if (mounted.current) setHidden(true);
    try {
      localStorage.setItem(SKILL_GUIDE_DISMISSED_KEY, '1');
    } catch {
      // The backend record still remembers it.
    }
    return true;
  };

  const { title, description } = skillGuideTexts(stats);
  return (
    <>
      <TipCard
        className="mb-4"
        title={title}
        description={description}
        actionLabel="创建新流程"
        onAction={() => {
          void dismiss();
          onCreateSkill?.();
        }}
        onDismiss={dismiss}
      />
      <Toast toast={toast.toast} onDismiss={toast.dismiss} />
    </>
  );
}
