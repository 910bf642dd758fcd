// "AI 推荐": open recommendations the backend worked out for one AI employee, to adopt or ignore,
// and a fresh batch on request.
import { useCallback, useEffect, useRef, useState, type ComponentType } from 'react';
import { BarChart3, Check, Lightbulb, RefreshCw, Sparkles, Star, Target, X, Zap } from 'lucide-react';
import { AI_WORK_TIMEOUT_MS, api, errorMessage, isCancelled } from '../foundation/api';
import { hasId, listOf, lookUp } from '../foundation/answers';
import { useInFlight } from '../foundation/hooks/useInFlight';
import { useRequestSequence } from '../foundation/hooks/useRequestSequence';
import { useReloadOnResume } from '../foundation/hooks/useReloadOnResume';
import type { Id, Recommendation } from '../foundation/types';
import { Toast, useToast } from '../foundation/widgets/Toast';
import {
  Button, CANCELLED_TEXT, CancelButton, ErrorBanner, FloatingNotice, FreshnessLine, WindowedList, useFreshness, LoadingSkeleton,
} from '../foundation/widgets';
import { useNotice } from '../foundation/notice';
import { RECOMMENDATION_TYPE_WORDS, wordFor } from '../foundation/labels';
import { useLegibleColour } from '../foundation/legibleColour';

type IconType = ComponentType<{ className?: string; 'aria-hidden'?: boolean }>;

export interface RecommendationKindLook {
  key: string;
  label: string;
  color: string;
  Icon: IconType;
}

export const RECOMMENDATION_KINDS: Readonly<Record<string, RecommendationKindLook>> = {
  skill_suggestion: { key: 'skill_suggestion', label: wordFor(RECOMMENDATION_TYPE_WORDS, 'skill_suggestion'), color: '#3b82f6', Icon: Lightbulb },
  workflow_optimization: { key: 'workflow_optimization', label: wordFor(RECOMMENDATION_TYPE_WORDS, 'workflow_optimization'), color: '#f59e0b', Icon: Zap },
  performance_tip: { key: 'performance_tip', label: wordFor(RECOMMENDATION_TYPE_WORDS, 'performance_tip'), color: '#10b981', Icon: BarChart3 },
  learning_path: { key: 'learning_path', label: wordFor(RECOMMENDATION_TYPE_WORDS, 'learning_path'), color: '#a855f7', Icon: Target },
};

/** Look of a kind; an unknown kind is drawn as a skill suggestion. */
export function recommendationKind(type: unknown): RecommendationKindLook {
  const look = lookUp(RECOMMENDATION_KINDS, type, null);
  // An unknown kind takes the skill suggestion's look, but its own word, marked unknown.
  return look ?? { ...RECOMMENDATION_KINDS.skill_suggestion, label: wordFor(RECOMMENDATION_TYPE_WORDS, type) };
}

/**
 * The list of a recommendations answer. Backends answer this endpoint either with the bare list
 * or with an object whose `items` holds it; both are read, anything else is an empty list.
 */
export const recommendationList = (answer: unknown): Recommendation[] => listOf<Recommendation>(answer);

/** Whole percent of a confidence and the bar colour: green from 80, amber from 50, else red. */
export function confidenceLook(confidence: unknown): { percent: number; color: string } {
  const c = typeof confidence === 'number' && Number.isFinite(confidence) ? confidence : 0;
  const percent = Math.round(c * 100);
  const color = percent >= 80 ? '#10b981' : percent >= 50 ? '#f59e0b' : '#ef4444';
  return { percent, color };
}

/** Filled stars of five for a priority (all five at 5 or more, none at 0 or below). */
export function priorityStars(priority: unknown): number {
  const p = typeof priority === 'number' && Number.isFinite(priority) ? Math.floor(priority) : 0;
  return Math.max(0, Math.min(5, p));
}

const recommendationKey = (rec: Recommendation) => String(rec.id);
// Cards of at least 300 px, two a row at most.
const RECOMMENDATION_COLUMNS = { minWidth: 300, max: 2 };

export interface RecommendationsPanelProps {
  employeeId?: Id | null;
}

export function RecommendationsPanel({ employeeId }: RecommendationsPanelProps) {
  const legible = useLegibleColour();
  const [items, setItems] = useState<Recommendation[]>([]);
  // Until the first answer for this employee: the skeleton, or the failure with 重试.
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const toast = useToast();
  const [notice, showNotice] = useNotice();
  // Loads and actions belong to the employee shown: an answer for another one is dropped.
  const seq = useRequestSequence(employeeId);
  const generations = useInFlight();
  const generating = hasId(employeeId) && generations.has(employeeId);
  const resolving = useInFlight();
  const freshness = useFreshness();
  const { answered, failed } = freshness;
  // Whether cards of this employee are shown, so a failed reload keeps them as old.
  const listShown = useRef(false);

  const fetchList = useCallback(
    async (id: Id) => {
      const ticket = seq.begin();
      let ok = false;
      try {
        const answer = await api.get<unknown>(`/recommendations/employees/${encodeURIComponent(String(id))}`, {
          status: 'pending',
        });
        if (ticket()) {
          setItems(recommendationList(answer));
          setError(null);
          listShown.current = true;
          answered();
        }
        ok = true;
      } catch (e) {
        // Cards shown before stay, marked as old; the failure shows where there is nothing else.
        if (ticket()) {
          if (listShown.current) failed();
          else setError(errorMessage(e, '加载失败'));
        }
      }
      // The latest load ends the loading state, also when it superseded the first one (刷新
      // pressed while the first list was on its way).
      if (ticket()) setLoading(false);
      return ok;
    },
    [seq, answered, failed],
  );

  useEffect(() => {
    // Another employee's cards never stay on show (nor can be acted on) under this one.
    setItems([]);
    setError(null);
    listShown.current = false;
    if (!hasId(employeeId)) {
      setLoading(false);
      return;
    }
    setLoading(true);
    void fetchList(employeeId);
  }, [employeeId, fetchList]);

  // Quietly: the cards shown stay until the new list replaces them.
  useReloadOnResume(() => {
    if (hasId(employeeId)) void fetchList(employeeId);
  });

  const retry = () => {
    if (!hasId(employeeId)) return;
    setLoading(true);
    setError(null);
    void fetchList(employeeId);
  };

  const generate = () => {
    if (!hasId(employeeId)) return;
    const id = employeeId;
    const ticket = seq.scope();
    return generations.run(id, async (signal) => {
      try {
        await api.post(`/recommendations/employees/${encodeURIComponent(String(id))}/generate`, undefined, {
          timeoutMs: AI_WORK_TIMEOUT_MS,
          signal,
        });
      } catch (e) {
        // 取消 is neither a success nor a failure.
        if (ticket()) {
          if (isCancelled(e)) showNotice(CANCELLED_TEXT);
          else toast.error(`刷新失败：${errorMessage(e, '请稍后重试')}`);
        }
        return;
      }
      if (!ticket()) return;
      // New recommendations were made; "已刷新" only once they are also shown.
      const shown = await fetchList(id);
      if (!ticket()) return;
      if (shown) toast.success('已刷新推荐');
      else toast.error('推荐已生成，但列表刷新失败，请重试');
    });
  };

  const resolve = (rec: Recommendation, action: 'accept' | 'dismiss') => {
    const ticket = seq.scope();
    return resolving.run(rec.id, async () => {
      try {
        await api.put(`/recommendations/${encodeURIComponent(String(rec.id))}/${action}`);
        if (!ticket()) return;
        setItems((list) => list.filter((r) => r.id !== rec.id));
        toast.success(action === 'accept' ? '已采纳' : '已忽略');
      } catch {
        if (ticket()) toast.error('操作失败');
      }
    });
  };

  return (
    <section data-testid="recommendations-panel" className="rounded-2xl border border-gray-200 bg-white p-5 shadow-sm">
      <Toast toast={toast.toast} onDismiss={toast.dismiss} />
      <div className="flex items-center justify-between">
        <h2 className="flex items-center gap-2 text-base font-semibold text-gray-900">
          <Sparkles className="h-5 w-5 text-yellow-500" aria-hidden />
          AI 推荐
        </h2>
        <div className="flex items-center gap-2">
          {generating && <CancelButton onCancel={() => hasId(employeeId) && generations.cancel(employeeId)} />}
          <Button
            size="sm"
            onClick={() => void generate()}
            disabled={generating || !hasId(employeeId)}
            icon={<RefreshCw className={`h-4 w-4 ${generating ? 'animate-spin' : ''}`} aria-hidden />}
            className="disabled:opacity-50"
          >
            刷新
          </Button>
        </div>
      </div>
      <FloatingNotice message={notice} />

      <FreshnessLine freshness={freshness} onRetry={() => hasId(employeeId) && void fetchList(employeeId)} className="mt-2" />
      <div className="mt-4">
        {loading ? (
          <LoadingSkeleton shape="cards" testId="recommendations-loading" />
        ) : error !== null && items.length === 0 ? (
          <ErrorBanner message={`AI 推荐加载失败：${error}`} onRetry={retry} />
        ) : items.length === 0 ? (
          <div className="flex flex-col items-center py-10 text-center">
            <Sparkles className="h-10 w-10 text-gray-300" aria-hidden />
            <p className="mt-3 text-sm text-gray-500">暂无 AI 推荐</p>
            <p className="mt-1 text-xs text-gray-400">AI 员工会在工作中为你生成优化建议</p>
          </div>
        ) : (
          <WindowedList
            items={items}
            itemKey={recommendationKey}
            columns={RECOMMENDATION_COLUMNS}
            gap={12}
            estimateSize={222}
            label="AI 推荐"
            renderItem={(rec) => {
              const kind = recommendationKind(rec.recommendation_type);
              const conf = confidenceLook(rec.confidence);
              const stars = priorityStars(rec.priority);
              return (
                <div
                  data-testid="recommendation-card"
                  className="flex h-full flex-col rounded-xl border border-gray-200 p-4 transition-shadow hover:shadow-md"
                >
                  <div className="flex items-start gap-3">
                    <span
                      className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg"
                      style={{ backgroundColor: `${kind.color}12`, color: legible(kind.color, { ratio: 3 }) }}
                    >
                      <kind.Icon className="h-4.5 w-4.5" aria-hidden />
                    </span>
                    <div className="min-w-0 flex-1">
                      <p className="truncate text-sm font-bold text-gray-900">{rec.title}</p>
                      <span
                        data-testid="recommendation-kind"
                        className="mt-1 inline-block rounded-full px-2 py-0.5 text-xs font-medium"
                        style={{ backgroundColor: `${kind.color}12`, color: legible(kind.color) }}
                      >
                        {kind.label}
                      </span>
                    </div>
                  </div>
                  <p className="mt-2 line-clamp-3 text-sm wrap-anywhere text-gray-600">{rec.description}</p>
                  <div className="mt-3 flex items-center gap-2 text-xs text-gray-500">
                    <span className="shrink-0">置信度</span>
                    <div className="h-1.5 flex-1 overflow-hidden rounded-full bg-gray-100">
                      <div
                        data-testid="confidence-bar"
                        className="h-full rounded-full"
                        style={{ width: `${Math.max(0, Math.min(100, conf.percent))}%`, backgroundColor: conf.color }}
                      />
                    </div>
                    <span className="w-9 shrink-0 text-right">{`${conf.percent}%`}</span>
                  </div>
                  <div className="mt-1.5 flex items-center gap-2 text-xs text-gray-500">
                    <span>优先级</span>
                    <span className="flex gap-0.5" data-testid="priority-stars" data-filled={stars}>
                      {[0, 1, 2, 3, 4].map((i) => (
                        <Star
                          key={i}
                          className={`h-3.5 w-3.5 ${i < stars ? 'fill-yellow-400 text-yellow-400' : 'fill-gray-200 text-gray-200'}`}
                          aria-hidden
                        />
                      ))}
                    </span>
                  </div>
                  <div className="mt-3 grid grid-cols-2 gap-2">
                    <Button
                      variant="plain"
                      size="sm"
                      onClick={() => void resolve(rec, 'accept')}
                      disabled={resolving.has(rec.id)}
                      className="bg-green-600 font-medium text-white hover:bg-green-700"
                    >
                      <Check className="h-4 w-4" aria-hidden />
                      采纳
                    </Button>
                    <Button
                      variant="plain"
                      size="sm"
                      onClick={() => void resolve(rec, 'dismiss')}
                      disabled={resolving.has(rec.id)}
                      className="border border-gray-200 bg-white text-gray-600 hover:bg-gray-50"
                    >
                      <X className="h-4 w-4" aria-hidden />
                      忽略
                    </Button>
                  </div>
                </div>
              );
            }}
          />
        )}
      </div>
    </section>
  );
}
