// "观察日志": what the optimiser noticed while one employee worked, newest first as sent.
import { Eye } from 'lucide-react';
import { api } from '../../foundation/api';
import { formatDateTime } from '../../foundation/format';
import { INTENT_WORDS, LOG_SOURCE_WORDS, LOG_STATUS_WORDS, LOG_TYPE_WORDS, wordFor } from '../../foundation/labels';
import type { Id, ObservationEntry } from '../../foundation/types';
import { EmptyState, WindowedList } from '../../foundation/widgets';
import { usePanelList } from './hooks';
import {
  DOT_CLASS, TAG_CLASS, durationText, eventTone, hasFigure, itemsOf, statusDotTone,
} from './look';
import { PanelFrame } from './PanelFrame';

export const OBSERVATION_LIMIT = 30;

// The same entry may come twice: its place makes the key unique.
const observationKey = (entry: ObservationEntry, index: number) => `${String(entry.id)}-${index}`;

export interface ObservationLogProps {
  employeeId: Id;
}

async function fetchObservations(id: Id): Promise<ObservationEntry[]> {
  const answer = await api.get<unknown>(`/observations/employees/${encodeURIComponent(String(id))}`, {
    limit: OBSERVATION_LIMIT,
  });
  return itemsOf<ObservationEntry>(answer);
}

export function ObservationRow({ entry }: { entry: ObservationEntry }) {
  const dot = statusDotTone(entry.status);
  const duration = durationText(entry.duration_ms);
  const hasSource = entry.source !== undefined && entry.source !== null && entry.source !== '';
  const hasIntent = entry.intent !== undefined && entry.intent !== null && entry.intent !== '';
  return (
    <div data-testid="observation-row" className="px-4 py-3 transition-colors hover:bg-gray-50">
      <div className="flex flex-wrap items-center gap-2">
        <span
          data-testid="event-tag"
          data-tone={eventTone(entry.event_type)}
          className={`rounded px-1.5 py-0.5 text-xs font-medium ${TAG_CLASS[eventTone(entry.event_type)]}`}
        >
          {wordFor(LOG_TYPE_WORDS, entry.event_type)}
        </span>
        {hasSource && (
          <span data-testid="source-tag" className="rounded bg-gray-100 px-1.5 py-0.5 text-[11px] text-gray-500">
            {wordFor(LOG_SOURCE_WORDS, entry.source)}
          </span>
        )}
        {dot && (
          <span
            data-testid="status-dot"
            data-tone={dot}
            title={wordFor(LOG_STATUS_WORDS, entry.status)}
            className={`inline-block h-2 w-2 rounded-full ${DOT_CLASS[dot]}`}
          />
        )}
      </div>
      <div className="mt-1 flex flex-wrap gap-x-3 gap-y-0.5 text-xs text-gray-500">
        {hasIntent && <span className="wrap-anywhere">{`意图: ${wordFor(INTENT_WORDS, entry.intent)}`}</span>}
        {duration !== null && <span data-testid="duration">{duration}</span>}
        {hasFigure(entry.rating) && <span>{`评分: ${entry.rating}/5`}</span>}
        <span className="text-gray-400">{formatDateTime(entry.created_at)}</span>
      </div>
    </div>
  );
}

export function ObservationLog({ employeeId }: ObservationLogProps) {
  const list = usePanelList(employeeId, fetchObservations);
  return (
    <PanelFrame testId="observation-log" loading={list.loading} error={list.error} onRetry={list.reload} freshness={list.freshness} notice={null}>
      {list.items.length === 0 ? (
        <EmptyState
          icon={Eye}
          title="暂无观察记录"
          desc="Voduzo 正在观察 AI 员工的工作表现，有任务执行后将自动生成日志"
        />
      ) : (
        <WindowedList
          items={list.items}
          itemKey={observationKey}
          estimateSize={62}
          focusableItems
          label="观察记录"
          className="divide-y divide-gray-100 overflow-hidden rounded-xl border border-gray-200 bg-white"
          renderItem={(entry) => <ObservationRow entry={entry} />}
        />
      )}
    </PanelFrame>
  );
}
