import { useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { Bell, CheckCheck, Loader2 } from 'lucide-react';
import { api } from '../api';
import { itemsOf } from '../answers';
import { useReloadOnResume } from '../hooks/useReloadOnResume';
import { usePolling } from '../hooks/usePolling';
import { useInFlight } from '../hooks/useInFlight';
import { useRequestSequence } from '../hooks/useRequestSequence';
import { errorMessage } from '../api';
import { ErrorBanner } from '../widgets/LoadStates';
import { FreshnessLine, useFreshness } from '../widgets/StaleLine';
import type { AppNotification, ItemList } from '../types';
import { OPEN_NOTIFICATIONS_EVENT, desktopNotices } from './desktopNotices';
import { NotificationItem, notificationPath } from './NotificationItem';

export const UNREAD_POLL_MS = 30000;
/** Failed counts in a row slow the poll down to at most this pace; an answer restores it. */
export const UNREAD_POLL_MAX_MS = 5 * 60_000;
export const NOTICE_MS = 2500;
export const NOTIFICATION_LIMIT = '20';
/** The route of the view of all notifications. */
export const NOTIFICATION_CENTER_PATH = '/notifications';

/** The badge text: the count, "99+" above 99, nothing at 0. */
export function badgeText(count: number): string | null {
  if (!(count > 0)) return null;
  return count > 99 ? '99+' : String(count);
}

/** Unread count with a drop-down panel of the latest notifications. */
export function NotificationBell() {
  const navigate = useNavigate();
  const [open, setOpen] = useState(false);
  const [items, setItems] = useState<AppNotification[]>([]);
  const [count, setCount] = useState(0);
  const [loading, setLoading] = useState(false);
  // Why the list could not be loaded while none is shown; a failed reload keeps the rows instead.
  const [loadError, setLoadError] = useState<string | null>(null);
  const freshness = useFreshness();
  const { answered, failed } = freshness;
  const listShown = useRef(false);
  const [notice, setNotice] = useState<string | null>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  const bellRef = useRef<HTMLButtonElement>(null);
  const timers = useRef<Set<ReturnType<typeof setTimeout>>>(new Set());
  const marking = useInFlight();
  const loads = useRequestSequence();

  const counts = useRequestSequence();
  /** Asks for the unread count; gives whether the backend answered. */
  const askCount = useCallback(() => {
    const ticket = counts.begin();
    return api
      .get<{ count?: unknown }>('/notifications/unread-count')
      .then((r) => {
        if (ticket() && typeof r?.count === 'number') {
          setCount(r.count);
          // While the window is hidden or unfocused, new notifications also go to the system's.
          void desktopNotices.noteUnreadCount(r.count);
        }
        return true;
      })
      .catch(() => false); // the badge keeps what it showed
  }, [counts]);

  useEffect(() => {
    void askCount();
  }, [askCount]);
  // Paused while the window is hidden, unless the system's notifications are on: they are fed by
  // this count. Failed counts slow it down; the backend's return asks at once (below).
  usePolling(askCount, UNREAD_POLL_MS, { whileHidden: () => desktopNotices.wanted(), backoffMaxMs: UNREAD_POLL_MAX_MS });
  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach(clearTimeout);
  }, []);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (panelRef.current?.contains(t) || bellRef.current?.contains(t)) return;
      setOpen(false);
    };
    // Escape closes the panel and puts focus back on the bell.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      setOpen(false);
      bellRef.current?.focus();
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  const showNotice = useCallback((text: string) => {
    setNotice(text);
    // Each notice's timer clears whatever notice is shown by then.
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setNotice(null);
    }, NOTICE_MS);
    timers.current.add(timer);
  }, []);

  const load = useCallback((quiet = false) => {
    // Each opening loads again; only the latest opening's answer fills the panel. A reload of an
    // open panel keeps its rows until the answer replaces them.
    const ticket = loads.begin();
    if (!quiet) setLoading(true);
    api
      .get<ItemList<AppNotification>>('/notifications', { limit: NOTIFICATION_LIMIT })
      .then((r) => {
        if (!ticket()) return;
        setItems(itemsOf<AppNotification>(r).slice(0, Number(NOTIFICATION_LIMIT)));
        setLoadError(null);
        listShown.current = true;
        answered();
      })
      .catch((e) => {
        console.error('Failed to fetch notifications', e);
        if (!ticket()) return;
        if (listShown.current) failed();
        else setLoadError(errorMessage(e, '通知加载失败'));
      })
      .finally(() => {
        if (ticket()) setLoading(false);
      });
  }, [loads, answered, failed]);

  // A click on a system notification brings the window forward and opens the panel.
  useEffect(() => {
    const onOpen = () => {
      setOpen(true);
      load();
    };
    window.addEventListener(OPEN_NOTIFICATIONS_EVENT, onOpen);
    return () => window.removeEventListener(OPEN_NOTIFICATIONS_EVENT, onOpen);
  }, [load]);

  useReloadOnResume(() => {
    void askCount();
    if (open) load(true);
  });

  const toggle = () => {
    if (open) {
      setOpen(false);
      return;
    }
    setOpen(true);
    load();
  };

  const markRead = (n: AppNotification) => {
    if (n.read) return;
    // A second click while the first PUT runs sends nothing and lowers nothing.
    void marking.run(n.id, () =>
      api
        .put(`/notifications/${encodeURIComponent(String(n.id))}/read`)
        .then(() => {
          setItems((list) => list.map((x) => (x.id === n.id ? { ...x, read: true } : x)));
          setCount((c) => Math.max(0, c - 1));
        })
        .catch(() => showNotice('标记失败')),
    );
  };

  const markAll = () => {
    api
      .put('/notifications/read-all')
      .then(() => {
        setItems((list) => list.map((x) => ({ ...x, read: true })));
        setCount(0);
        showNotice('全部已读');
      })
      .catch(() => showNotice('操作失败'));
  };

  const onRow = (n: AppNotification) => {
    markRead(n);
    // A link that is a path of this interface opens that view.
    const path = notificationPath(n);
    if (path !== null) {
      setOpen(false);
      navigate(path);
    }
  };

  const badge = badgeText(count);

  return (
    <div className="relative">
      <button
        ref={bellRef}
        type="button"
        aria-label={badge ? `通知 ${badge} 条未读` : '通知'}
        aria-expanded={open}
        onClick={toggle}
        className="relative rounded-lg p-1.5 text-gray-500 transition-colors hover:bg-gray-100 hover:text-gray-800"
      >
        <Bell className="h-5 w-5" aria-hidden />
        {badge && (
          <span
            data-testid="notification-badge"
            className="absolute -top-0.5 -right-0.5 flex h-4 min-w-4 items-center justify-center rounded-full bg-red-500 px-1 text-[10px] leading-none font-medium text-white"
          >
            {badge}
          </span>
        )}
      </button>
      {open && (
        <div
          ref={panelRef}
          role="dialog"
          aria-label="通知"
          className="absolute top-full left-0 z-50 mt-2 w-80 overflow-hidden rounded-xl border border-gray-200 bg-white shadow-xl"
        >
          <div className="flex items-center justify-between border-b border-gray-100 px-4 py-3">
            <span className="text-sm font-semibold text-gray-900">通知</span>
            {count > 0 && (
              <button
                type="button"
                onClick={markAll}
                className="flex items-center gap-1 text-xs text-accent hover:text-blue-800"
              >
                <CheckCheck className="h-3.5 w-3.5" aria-hidden />
                全部已读
              </button>
            )}
          </div>
          <div className="relative max-h-96 overflow-y-auto">
            {loading ? (
              <div className="flex justify-center py-10 text-gray-400">
                <Loader2 className="h-5 w-5 animate-spin" aria-label="加载中" />
              </div>
            ) : loadError !== null ? (
              <div className="p-4">
                <ErrorBanner message={loadError} onRetry={() => load()} />
              </div>
            ) : items.length === 0 ? (
              <div className="flex flex-col items-center py-10 text-center">
                <Bell className="h-10 w-10 text-gray-200" aria-hidden />
                <p className="mt-2 text-sm text-gray-400">暂时没有新消息</p>
              </div>
            ) : (
              <>
              <FreshnessLine freshness={freshness} onRetry={() => load(true)} className="px-4 pt-2" />
              <ul>
                {items.map((n) => (
                  <li key={String(n.id)}>
                    <NotificationItem notification={n} onOpen={onRow} />
                  </li>
                ))}
              </ul>
              </>
            )}
          </div>
          <div className="border-t border-gray-100 px-4 py-2 text-center">
            <button
              type="button"
              onClick={() => {
                setOpen(false);
                navigate(NOTIFICATION_CENTER_PATH);
              }}
              className="text-xs font-medium text-accent hover:text-blue-800 hover:underline"
            >
              查看全部
            </button>
          </div>
          {notice && (
            <div className="pointer-events-none absolute inset-x-0 bottom-3 flex justify-center">
              <span role="status" className="rounded-full bg-gray-900/90 px-3 py-1 text-xs text-white shadow">
                {notice}
              </span>
            </div>
          )}
        </div>
      )}
    </div>
  );
}
