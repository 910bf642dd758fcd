// The notification center: every notification the backend keeps (the bell shows only the latest),
// filtered by read state and type, each row leading where it belongs. The list is windowed: only
// the rows in sight (and a margin) are in the page; the arrows, Home and End move through all of
// them, and Tab enters and leaves the list at its current row.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useNavigate } from 'react-router-dom';
import { useVirtualizer } from '@tanstack/react-virtual';
import { Bell, CheckCheck } from 'lucide-react';
import { api, errorMessage } from '../api';
import { itemsOf } from '../answers';
import { formatNumber } from '../format';
import { useInFlight } from '../hooks/useInFlight';
import { useReloadOnResume } from '../hooks/useReloadOnResume';
import { useRequestSequence } from '../hooks/useRequestSequence';
import type { AppNotification, ItemList } from '../types';
import { Button } from '../widgets/Button';
import { EmptyState, ErrorBanner, SkeletonList } from '../widgets/LoadStates';
import { BOARD_WIDTH } from '../widgets/pageWidth';
import { FreshnessLine, useFreshness } from '../widgets/StaleLine';
import { Toast, useToast } from '../widgets/Toast';
import { NotificationItem, notificationPath } from './NotificationItem';

/** How many notifications the center asks for: all that an owner collects in a year. */
export const NOTIFICATION_CENTER_LIMIT = '5000';
/** A row's height before it is measured. */
const ROW_ESTIMATE_PX = 76;

export type ReadFilter = 'all' | 'unread' | 'read';
export const READ_FILTERS: readonly { key: ReadFilter; label: string }[] = [
  { key: 'all', label: '全部' },
  { key: 'unread', label: '未读' },
  { key: 'read', label: '已读' },
];

const KNOWN_TYPES = ['workflow_completed', 'workflow_failed', 'sop_discovered', 'system'];
export const TYPE_FILTERS: readonly { key: string; label: string }[] = [
  { key: 'all', label: '全部类型' },
  { key: 'workflow_completed', label: '任务完成' },
  { key: 'workflow_failed', label: '任务失败' },
  { key: 'sop_discovered', label: '发现新流程' },
  { key: 'system', label: '系统消息' },
  { key: 'other', label: '其他' },
];

/** The notifications under a read state and a type ("other": any type outside the known ones). */
export function filterNotifications(list: readonly AppNotification[], read: ReadFilter, type: string): AppNotification[] {
  return list.filter((n) => {
    if (read === 'unread' && n.read) return false;
    if (read === 'read' && !n.read) return false;
    if (type === 'all') return true;
    if (type === 'other') return !KNOWN_TYPES.includes(String(n.type));
    return n.type === type;
  });
}

function Chips<K extends string>({
  label, options, value, onChange,
}: { label: string; options: readonly { key: K; label: string }[]; value: K; onChange: (k: K) => void }) {
  return (
    <div role="group" aria-label={label} className="flex flex-wrap items-center gap-1.5">
      {options.map((o) => (
        <button
          key={o.key}
          type="button"
          aria-pressed={o.key === value}
          onClick={() => onChange(o.key)}
          className={`rounded-full px-3 py-1 text-sm transition-colors ${
            o.key === value ? 'bg-accent text-white shadow-sm' : 'bg-white text-gray-600 ring-1 ring-gray-200 hover:bg-gray-50'
          }`}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function NotificationCenterPage() {
  const navigate = useNavigate();
  const [items, setItems] = useState<AppNotification[]>([]);
  const [total, setTotal] = useState<number | null>(null);
  const [loading, setLoading] = useState(true);
  // Why the list could not be loaded while none is shown; a failed reload keeps the rows instead.
  const [loadError, setLoadError] = useState<string | null>(null);
  const [readFilter, setReadFilter] = useState<ReadFilter>('all');
  const [typeFilter, setTypeFilter] = useState('all');
  const [current, setCurrent] = useState(0);
  const [focusWanted, setFocusWanted] = useState<number | null>(null);
  const [markingAll, setMarkingAll] = useState(false);
  const freshness = useFreshness();
  const { answered, failed } = freshness;
  const shownOnce = useRef(false);
  const loads = useRequestSequence();
  const marking = useInFlight();
  const toast = useToast();
  const scrollRef = useRef<HTMLDivElement>(null);

  const load = useCallback((quiet = false) => {
    const ticket = loads.begin();
    if (!quiet) setLoading(true);
    api
      .get<ItemList<AppNotification>>('/notifications', { limit: NOTIFICATION_CENTER_LIMIT })
      .then((r) => {
        if (!ticket()) return;
        const list = itemsOf<AppNotification>(r);
        const t = (r as { total?: unknown } | null)?.total;
        setItems(list);
        setTotal(typeof t === 'number' && Number.isInteger(t) && t >= 0 ? t : null);
        setLoadError(null);
        shownOnce.current = true;
        answered();
      })
      .catch((e) => {
        if (!ticket()) return;
        if (shownOnce.current) failed();
        else setLoadError(errorMessage(e, '通知加载失败'));
      })
      .finally(() => {
        if (ticket()) setLoading(false);
      });
  }, [loads, answered, failed]);

  useEffect(() => load(), [load]);
  useReloadOnResume(() => load(true));

  const shown = useMemo(() => filterNotifications(items, readFilter, typeFilter), [items, readFilter, typeFilter]);
  const unread = items.filter((n) => !n.read).length;
  const at = Math.min(current, Math.max(0, shown.length - 1));

  const virtualizer = useVirtualizer({
    count: shown.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_ESTIMATE_PX,
    overscan: 6,
    getItemKey: (i) => String(shown[i]?.id ?? i),
    // Measured rows re-render with the next frame, not inside React's own render.
    useFlushSync: false,
  });

  // A row the arrows moved to gets focus once it has been drawn.
  useEffect(() => {
    if (focusWanted === null) return;
    const row = scrollRef.current?.querySelector<HTMLElement>(`[data-index="${focusWanted}"] button`);
    if (row) {
      row.focus();
      setFocusWanted(null);
    }
  });

  const moveTo = (i: number) => {
    if (shown.length === 0) return;
    const next = Math.max(0, Math.min(shown.length - 1, i));
    setCurrent(next);
    virtualizer.scrollToIndex(next, { align: 'auto' });
    setFocusWanted(next);
  };

  const onListKey = (e: KeyboardEvent<HTMLUListElement>) => {
    const page = Math.max(1, Math.floor((scrollRef.current?.clientHeight ?? 0) / ROW_ESTIMATE_PX));
    const moves: Record<string, number> = {
      ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: shown.length - 1, PageDown: at + page, PageUp: at - page,
    };
    if (!(e.key in moves)) return;
    e.preventDefault();
    moveTo(moves[e.key]);
  };

  const choose = (set: () => void) => {
    set();
    setCurrent(0);
    scrollRef.current?.scrollTo?.({ top: 0 });
  };

  const markRead = (n: AppNotification) => {
    if (n.read) return;
    void marking.run(n.id, () =>
      api
        .put(`/notifications/${encodeURIComponent(String(n.id))}/read`)
        .then(() => setItems((list) => list.map((x) => (x.id === n.id ? { ...x, read: true } : x))))
        .catch(() => toast.error('标记失败')),
    );
  };

  const open = (n: AppNotification) => {
    markRead(n);
    const path = notificationPath(n);
    if (path !== null) navigate(path);
  };

  const markAll = async () => {
    setMarkingAll(true);
    try {
      await api.put('/notifications/read-all');
      setItems((list) => list.map((x) => ({ ...x, read: true })));
      toast.success('全部已读');
    } catch {
      toast.error('操作失败');
    } finally {
      setMarkingAll(false);
    }
  };

  const partial = total !== null && total > items.length;
  // The current row is the list's stop in the Tab order; scrolled out of the page, the first row
  // drawn stands in for it.
  const rows = virtualizer.getVirtualItems();
  const tabbable = rows.some((v) => v.index === at) ? at : rows[0]?.index;

  return (
    <div className={`${BOARD_WIDTH} flex h-full flex-col p-6 lg:p-8`} data-testid="notification-center">
      <Toast toast={toast.toast} onDismiss={toast.dismiss} />
      <header className="flex items-start justify-between gap-4">
        <div>
          <h1 className="text-2xl font-bold text-gray-900">通知中心</h1>
          <p className="mt-1 text-sm text-gray-500">全部通知，按已读状态和类型筛选</p>
        </div>
        {unread > 0 && (
          <Button onClick={() => void markAll()} disabled={markingAll} icon={<CheckCheck className="h-4 w-4" aria-hidden />}>
            全部已读
          </Button>
        )}
      </header>

      <div className="mt-5 flex flex-wrap items-center gap-x-4 gap-y-2">
        <Chips label="已读状态" options={READ_FILTERS} value={readFilter} onChange={(k) => choose(() => setReadFilter(k))} />
        <Chips label="通知类型" options={TYPE_FILTERS} value={typeFilter} onChange={(k) => choose(() => setTypeFilter(k))} />
      </div>

      <div className="mt-4 space-y-2">
        <FreshnessLine freshness={freshness} onRetry={() => load(true)} />
        {!loading && loadError === null && (
          <p className="text-xs text-gray-500" data-testid="notification-count" aria-live="polite">
            {partial
              ? `显示最近的 ${formatNumber(items.length)} 条（共 ${formatNumber(total)} 条），其中 ${formatNumber(shown.length)} 条符合筛选`
              : `共 ${formatNumber(items.length)} 条，${formatNumber(shown.length)} 条符合筛选，${formatNumber(unread)} 条未读`}
          </p>
        )}
      </div>

      <div className="mt-3 min-h-0 flex-1">
        {loading && items.length === 0 ? (
          <SkeletonList />
        ) : loadError !== null ? (
          <ErrorBanner message={loadError} onRetry={() => load()} />
        ) : shown.length === 0 ? (
          <div className="rounded-2xl border border-gray-200 bg-white">
            <EmptyState icon={Bell} title={items.length === 0 ? '暂时没有新消息' : '没有符合筛选的通知'} />
          </div>
        ) : (
          <div
            ref={scrollRef}
            data-testid="notification-scroller"
            className="h-full max-h-[calc(100vh-16rem)] min-h-64 overflow-y-auto rounded-2xl border border-gray-200 bg-white"
          >
            <ul
              aria-label="通知列表"
              onKeyDown={onListKey}
              className="relative w-full"
              style={{ height: virtualizer.getTotalSize() }}
            >
              {rows.map((v) => {
                const n = shown[v.index];
                return (
                  <li
                    key={v.key}
                    data-index={v.index}
                    ref={virtualizer.measureElement}
                    aria-setsize={shown.length}
                    aria-posinset={v.index + 1}
                    className="absolute top-0 left-0 w-full"
                    style={{ transform: `translateY(${v.start}px)` }}
                  >
                    <NotificationItem
                      notification={n}
                      onOpen={open}
                      tabIndex={v.index === tabbable ? 0 : -1}
                      onFocus={() => setCurrent(v.index)}
                    />
                  </li>
                );
              })}
            </ul>
          </div>
        )}
      </div>
    </div>
  );
}
