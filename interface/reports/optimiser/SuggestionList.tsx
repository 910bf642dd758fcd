// "优化建议": the employee's pending suggestions from the optimiser, to accept or dismiss, and a
// fresh analysis of the last 30 days on request.
import { Lightbulb, Sparkles, ThumbsUp, X } from 'lucide-react';
import { AI_WORK_TIMEOUT_MS, api, errorMessage } from '../../foundation/api';
import { recordsOf } from '../../foundation/answers';
import type { Id, Recommendation } from '../../foundation/types';
import { EmptyState } from '../../foundation/widgets';
import type { SuggestionGenerateAnswer } from '../types';
import { usePanelList, useNotice } from './hooks';
import { useInFlight } from '../../foundation/hooks/useInFlight';
import {
  PRIORITY_CLASS, TONE_BAR, countOf, priorityTone, scorePercent, scoreTone, suggestionsOf,
} from './look';
import { CardButton, GenerateBar, PanelFrame } from './PanelFrame';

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

interface SuggestionCardProps {
  rec: Recommendation;
  busy: boolean;
  onAction: (action: 'accept' | 'dismiss') => void;
}

function SuggestionCard({ rec, busy, onAction }: SuggestionCardProps) {
  const tone = scoreTone(rec.confidence);
  const percent = scorePercent(rec.confidence);
  const priority = priorityTone(rec.priority);
  return (
    <li
      data-testid="suggestion-card"
      className="flex gap-4 rounded-xl border border-gray-200 bg-white p-4 transition-shadow hover:shadow-md"
    >
      <div className="min-w-0 flex-1">
        <div className="flex flex-wrap items-center gap-2">
          <p className="text-sm font-bold wrap-anywhere text-gray-900">{rec.title}</p>
          <span
            data-testid="priority-badge"
            data-tone={priority}
            className={`rounded px-1.5 py-0.5 text-[11px] font-semibold ring-1 ring-inset ${PRIORITY_CLASS[priority]}`}
          >
            {`P${rec.priority}`}
          </span>
          <span className="rounded bg-gray-100 px-1.5 py-0.5 text-[11px] text-gray-500">{rec.recommendation_type}</span>
        </div>
        <p className="mt-1.5 text-sm leading-relaxed wrap-anywhere text-gray-600">{rec.description}</p>
        <div className="mt-3 flex items-center gap-2 text-xs text-gray-500">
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
        </div>
      </div>
      <div className="flex shrink-0 flex-col gap-2 self-start">
        <CardButton
          label="采纳"
          Icon={ThumbsUp}
          busy={busy}
          spinsWhenBusy
          onClick={() => onAction('accept')}
          look="bg-green-600 text-white hover:bg-green-700"
        />
        <CardButton label="忽略" Icon={X} busy={busy} onClick={() => onAction('dismiss')} />
      </div>
    </li>
  );
}

export function SuggestionList({ employeeId }: SuggestionListProps) {
  const list = usePanelList(employeeId, fetchSuggestions);
  const acting = useInFlight();
  const generations = useInFlight();
  const generating = generations.has(employeeId);
  const [notice, showNotice] = useNotice();

  const act = (rec: Recommendation, action: 'accept' | 'dismiss') =>
    acting.run(rec.id, async () => {
      const ticket = list.scope();
      try {
        await api.post(`/recommendations/${enc(rec.id)}/${action}`);
        if (!ticket()) return;
        list.setItems((items) => items.filter((r) => r.id !== rec.id));
        showNotice(action === 'accept' ? '已采纳建议' : '已忽略建议');
      } catch (e) {
        if (ticket()) list.setError(errorMessage(e, '操作失败'));
      }
    });

  const generate = () =>
    generations.run(employeeId, async () => {
      const id = employeeId;
      const ticket = list.scope();
      try {
        const answer = await api.post<SuggestionGenerateAnswer>(
          `/recommendations/employees/${enc(id)}/generate?days=${SUGGESTION_DAYS}`,
          undefined,
          { timeoutMs: AI_WORK_TIMEOUT_MS },
        );
        // New suggestions of an employee no longer shown do not go into this list.
        if (!ticket()) return;
        const created = countOf(answer?.created);
        if (created > 0) {
          const fresh = recordsOf<Recommendation>(answer?.recommendations);
          list.setItems((items) => [...fresh, ...items]);
          showNotice(`生成了 ${created} 条新建议`);
        } else {
          showNotice('暂无新建议，继续积累任务数据后重试');
        }
      } catch (e) {
        if (ticket()) list.setError(errorMessage(e, '生成失败'));
      }
    });

  return (
    <PanelFrame testId="suggestion-list" loading={list.loading} error={list.error} onRetry={list.reload} freshness={list.freshness} notice={notice}>
      <GenerateBar
        summary={`待处理建议: ${list.items.length} 条`}
        generating={generating}
        onGenerate={() => void generate()}
        Icon={Sparkles}
        label="生成新建议"
        busyLabel="分析中..."
      />
      {list.items.length === 0 ? (
        <EmptyState
          icon={Lightbulb}
          title="暂无优化建议"
          desc="Voduzo 需要更多任务数据来生成建议。点击上方按钮手动触发分析"
        />
      ) : (
        <ul className="space-y-3">
          {list.items.map((rec) => (
            <SuggestionCard
              key={String(rec.id)}
              rec={rec}
              busy={acting.has(rec.id)}
              onAction={(action) => void act(rec, action)}
            />
          ))}
        </ul>
      )}
    </PanelFrame>
  );
}
