// "待你处理": what the AI employees found that needs the owner, most urgent first. Each item is
// acknowledged or dismissed; resolved items leave the list without a reload.
import { itemsOf, lookUp, textOf } from '../foundation/answers';
import { DISCOVERY_LEVEL_WORDS, wordFor } from '../foundation/labels';
import { useCallback, useEffect, useState } from 'react';
import { Bell, Check, ChevronRight, X } from 'lucide-react';
import { api, errorMessage } from '../foundation/api';
import { useInFlight } from '../foundation/hooks/useInFlight';
import { useRequestSequence } from '../foundation/hooks/useRequestSequence';
import { useReloadOnResume } from '../foundation/hooks/useReloadOnResume';
import type { Discovery, Id, ItemList } from '../foundation/types';
import {
  Button, ErrorBanner, FreshnessLine, WindowedList, useFreshness, LoadingSkeleton,
} from '../foundation/widgets';
import { Toast, useToast } from '../foundation/widgets/Toast';
import { useLegibleColour } from '../foundation/legibleColour';

const LEVEL_RANK: Readonly<Record<string, number>> = { urgent: 0, attention: 1, suggestion: 2 };
export const BODY_LIMIT = 80;

/** Sort rank of a level: urgent 0, attention 1, suggestion 2, anything else 9. */
export function levelRank(level: string): number {
  return lookUp(LEVEL_RANK, level, 9);
}

/** A sorted copy, lowest rank first; equal ranks keep the backend's order. */
export function sortDiscoveries<T extends { level: string }>(items: readonly T[]): T[] {
  return items
    .map((item, index) => ({ item, index }))
    .sort((a, b) => levelRank(a.item.level) - levelRank(b.item.level) || a.index - b.index)
    .map((x) => x.item);
}

/** The body shortened to its first 80 characters and "…" when longer. */
export function shortBody(body: string): string {
  const chars = Array.from(body ?? '');
  return chars.length > BODY_LIMIT ? `${chars.slice(0, BODY_LIMIT).join('')}…` : chars.join('');
}

type Action = 'acknowledge' | 'dismiss';

const DONE_TEXT: Record<Action, string> = { acknowledge: '已知悉', dismiss: '已忽略' };
const discoveryKey = (d: Discovery) => String(d.id);

export function DiscoveriesPanel({ className = '' }: { className?: string }) {
  const legible = useLegibleColour();
  const [items, setItems] = useState<Discovery[]>([]);
  const [loading, setLoading] = useState(true);
  // The latest load failed before any answer came: nothing is known, which is not "all is well".
  const [error, setError] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(false);
  // Every row with a request in flight; several rows may be resolved at once.
  const inFlight = useInFlight();
  const toast = useToast();
  const loads = useRequestSequence();
  const freshness = useFreshness();
  const { answered, failed } = freshness;
  // Rows whose whole text is shown.
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const toggleRow = (id: Id) =>
    setExpanded((s) => {
      const next = new Set(s);
      if (next.has(String(id))) next.delete(String(id));
      else next.add(String(id));
      return next;
    });

  const load = useCallback(() => {
    const ticket = loads.begin();
    setLoading(true);
    api
      .get<ItemList<Discovery>>('/discoveries', { status: 'pending' })
      .then((answer) => {
        if (!ticket()) return;
        setItems(sortDiscoveries(itemsOf<Discovery>(answer)));
        setLoaded(true);
        setError(null);
        answered();
      })
      .catch((e) => {
        console.error('Failed to fetch discoveries:', e);
        // A list shown before stays, marked as old; without one the failure is shown as such.
        if (ticket()) {
          setError(errorMessage(e, '加载失败'));
          failed();
        }
      })
      .finally(() => {
        if (ticket()) setLoading(false);
      });
  }, [loads, answered, failed]);

  useEffect(() => {
    load();
  }, [load]);
  useReloadOnResume(load);

  const resolve = (id: Id, action: Action) => {
    const ticket = loads.scope();
    return inFlight.run(id, async () => {
      try {
        await api.put(`/discoveries/${encodeURIComponent(String(id))}/${action}`);
        if (!ticket()) return;
        setItems((list) => list.filter((d) => d.id !== id));
        toast.success(DONE_TEXT[action]);
      } catch (e) {
        if (ticket()) toast.error(`操作失败，请重试（${errorMessage(e, '未知原因')}）`);
      }
    });
  };

  return (
    <section className={`rounded-2xl border border-gray-200 bg-white p-5 shadow-sm ${className}`} aria-label="待你处理">
      <Toast toast={toast.toast} onDismiss={toast.dismiss} />
      <header className="flex items-center gap-2">
        <span className="flex h-8 w-8 items-center justify-center rounded-lg bg-amber-50 text-amber-600">
          <Bell className="h-4 w-4" aria-hidden />
        </span>
        <h2 className="text-base font-semibold text-gray-900">待你处理</h2>
        {loaded && items.length > 0 && (
          <span
            data-testid="discoveries-count"
            className="flex h-5 min-w-5 items-center justify-center rounded-full bg-red-500 px-1.5 text-xs font-semibold text-white"
          >
            {items.length}
          </span>
        )}
      </header>

      {loaded && <FreshnessLine freshness={freshness} onRetry={load} className="mt-2" />}
      <div className="mt-4">
        {!loaded && error !== null && !loading ? (
          <ErrorBanner message={`待处理事项加载失败：${error}`} onRetry={load} />
        ) : !loaded ? (
          <LoadingSkeleton shape="list" testId="discoveries-loading" />
        ) : items.length === 0 ? (
          <p className="py-4 text-center text-sm text-gray-500">一切正常，AI 员工正在努力工作中 💪</p>
        ) : (
          <WindowedList
            items={items}
            itemKey={discoveryKey}
            gap={8}
            estimateSize={67}
            label="待处理事项"
            renderItem={(d) => {
              const busy = inFlight.has(d.id);
              const urgent = d.level === 'urgent';
              const open = expanded.has(String(d.id));
              const long = shortBody(textOf(d.body)) !== textOf(d.body) || textOf(d.title).length > 30;
              return (
                <div
                  data-testid="discovery-row"
                  data-level={d.level}
                  className={`flex items-start gap-3 rounded-xl border px-4 py-3 transition-colors ${
                    urgent ? 'border-red-100 bg-red-50' : 'border-gray-200 hover:bg-gray-50'
                  }`}
                >
                  <span className="mt-0.5 text-lg leading-none" aria-hidden>
                    {d.level_emoji}
                  </span>
                  <div className="min-w-0 flex-1">
                    <div className="flex items-center gap-2">
                      <p
                        className={`text-sm font-semibold text-gray-900 ${open ? 'wrap-anywhere' : 'truncate'}`}
                        title={textOf(d.title)}
                      >
                        {textOf(d.title)}
                      </p>
                      <span
                        data-testid="level-chip"
                        className="shrink-0 rounded-full px-2 py-0.5 text-[11px] font-medium"
                        style={{ color: legible(d.level_color), backgroundColor: `${d.level_color}14` }}
                      >
                        {wordFor(DISCOVERY_LEVEL_WORDS, d.level)}
                      </span>
                    </div>
                    {open ? (
                      <p className="mt-1 text-xs whitespace-pre-wrap wrap-anywhere text-gray-600">{textOf(d.body)}</p>
                    ) : (
                      <p className="mt-1 truncate text-xs text-gray-500" title={textOf(d.body)}>
                        {shortBody(textOf(d.body))}
                      </p>
                    )}
                    {long && (
                      <button
                        type="button"
                        aria-expanded={open}
                        onClick={() => toggleRow(d.id)}
                        className="mt-1 mr-3 text-xs font-medium text-gray-500 underline hover:text-gray-800"
                      >
                        {open ? '收起' : '展开全文'}
                      </button>
                    )}
                    {d.link && (
                      <a
                        href={d.link}
                        target="_blank"
                        rel="noopener noreferrer"
                        className="mt-1 inline-flex items-center gap-0.5 text-xs font-medium text-accent hover:underline"
                      >
                        查看详情
                        <ChevronRight className="h-3 w-3" aria-hidden />
                      </a>
                    )}
                  </div>
                  <div className="flex shrink-0 items-center gap-1">
                    <Button
                      variant="plain"
                      size="none"
                      busy={busy}
                      onClick={() => void resolve(d.id, 'acknowledge')}
                      icon={<Check className="h-3.5 w-3.5" aria-hidden />}
                      spinnerClassName="h-3.5 w-3.5"
                      className="gap-1 border border-gray-200 bg-white px-2.5 py-1 text-xs font-medium text-gray-700 hover:border-green-300 hover:text-green-700 disabled:opacity-50"
                    >
                      已知悉
                    </Button>
                    <Button
                      variant="ghost"
                      size="icon"
                      aria-label="忽略"
                      disabled={busy}
                      onClick={() => void resolve(d.id, 'dismiss')}
                      icon={<X className="h-3.5 w-3.5" aria-hidden />}
                      className="disabled:opacity-50"
                    />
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
