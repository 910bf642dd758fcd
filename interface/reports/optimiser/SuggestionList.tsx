// "优化建议": the employee's pending suggestions from the optimiser, to accept or dismiss, and a
// fresh analysis of the last 30 days on request.
import { Lightbulb, Sparkles, ThumbsUp, X } from 'lucide-react';
import { api } from '../../foundation/api';
import { recordsOf } from '../../foundation/answers';
import type { Id, Recommendation } from '../../foundation/types';
import type { SuggestionGenerateAnswer } from '../types';
import { useGeneratedPanel } from './hooks';
import {
  PRIORITY_CLASS, TONE_BAR, countOf, priorityTone, scorePercent, scoreTone, suggestionsOf,
} from './look';
import { GeneratedList, OptimiserCard } from './PanelFrame';
import { RECOMMENDATION_TYPE_WORDS, wordFor } from '../../foundation/labels';

export const SUGGESTION_LIMIT = 20;
/** Span of task data the optimiser looks at for new suggestions. */
export const SUGGESTION_DAYS = 30;

const enc = (id: Id) => encodeURIComponent(String(id));

async function fetchSuggestions(id: Id): Promise<Recommendation[]> {
  const answer = await api.get<unknown>(`/recommendations/employees/${enc(id)}`, {
    status: 'pending',
    limit: SUGGESTION_LIMIT,
  });
  return suggestionsOf<Recommendation>(answer);
}

export interface SuggestionListProps {
  employeeId: Id;
}

type SuggestionAction = 'accept' | 'dismiss';

interface SuggestionCardProps {
  rec: Recommendation;
  busy: boolean;
  onAction: (action: SuggestionAction) => void;
}

function SuggestionCard({ rec, busy, onAction }: SuggestionCardProps) {
  const tone = scoreTone(rec.confidence);
  const percent = scorePercent(rec.confidence);
  const priority = priorityTone(rec.priority);
  return (
    <OptimiserCard
      testId="suggestion-card"
      title={rec.title}
      tags={
        <>
          <span
            data-testid="priority-badge"
            data-tone={priority}
            className={`rounded px-1.5 py-0.5 text-[11px] font-semibold ring-1 ring-inset ${PRIORITY_CLASS[priority]}`}
          >
            {`P${rec.priority}`}
          </span>
          <span className="rounded bg-gray-100 px-1.5 py-0.5 text-[11px] text-gray-500">{wordFor(RECOMMENDATION_TYPE_WORDS, rec.recommendation_type)}</span>
        </>
      }
      description={rec.description}
      figure={
        <>
          <span className="shrink-0">置信度</span>
          <div className="h-1.5 max-w-48 flex-1 overflow-hidden rounded-full bg-gray-100">
            <div
              data-testid="confidence-bar"
              data-tone={tone}
              className={`h-full rounded-full ${TONE_BAR[tone]}`}
              style={{ width: `${Math.max(0, Math.min(100, percent))}%` }}
            />
          </div>
          <span className="w-10 shrink-0 tabular-nums">{`${percent}%`}</span>
        </>
      }
      busy={busy}
      actions={[
        { label: '采纳', Icon: ThumbsUp, onClick: () => onAction('accept'), look: 'bg-green-600 text-white hover:bg-green-700' },
        { label: '忽略', Icon: X, onClick: () => onAction('dismiss') },
      ]}
    />
  );
}

export function SuggestionList({ employeeId }: SuggestionListProps) {
  const { list, notice, cards, generation } = useGeneratedPanel<Recommendation, SuggestionGenerateAnswer>(
    employeeId,
    fetchSuggestions,
    (id) => `/recommendations/employees/${enc(id)}/generate?days=${SUGGESTION_DAYS}`,
    (answer) => {
      const created = countOf(answer?.created);
      return created > 0
        ? { fresh: recordsOf<Recommendation>(answer?.recommendations), notice: `生成了 ${created} 条新建议` }
        : { fresh: [], notice: '暂无新建议，继续积累任务数据后重试' };
    },
  );

  const act = (rec: Recommendation, action: SuggestionAction) =>
    cards.act(
      rec.id,
      () => api.post(`/recommendations/${enc(rec.id)}/${action}`),
      (_answer, items) => items.filter((r) => r.id !== rec.id),
      action === 'accept' ? '已采纳建议' : '已忽略建议',
    );

  return (
    <GeneratedList
      testId="suggestion-list"
      list={list}
      notice={notice}
      summary={`待处理建议: ${list.items.length} 条`}
      generation={generation}
      bar={{ Icon: Sparkles, label: '生成新建议', busyLabel: '分析中...' }}
      empty={{ icon: Lightbulb, title: '暂无优化建议', desc: 'Voduzo 需要更多任务数据来生成建议。点击上方按钮手动触发分析' }}
      card={(rec) => (
        <SuggestionCard key={String(rec.id)} rec={rec} busy={cards.busy(rec.id)} onAction={(action) => act(rec, action)} />
      )}
    />
  );
}
