import { useCallback, useEffect, useRef, useState } from 'react';
import { hostInvoke, isInHost, type BackendStatus } from '../../foundation/host';
import { API_BASE } from '../../foundation/api';
import { probeNow, useBackendReach } from '../../foundation/reachability';
import { usePolling } from '../../foundation/hooks/usePolling';

export const BACKEND_STATUS_INTERVAL_MS = 15000;

/** The address shown beside "后端已连接" in a browser: the backend's origin. */
const BACKEND_ORIGIN = new URL(API_BASE).origin;

type Shown = { state: 'checking' } | { state: 'up' | 'down'; url: string };

/**
 * Inside the host: asks the host for the backend status at once and every 15 s (not while the
 * window is hidden), and at once whenever the interface finds the backend gone or back. In a
 * browser: what the interface's own requests and probes found.
 */
function useHostStatus(enabled: boolean): Shown {
  const [status, setStatus] = useState<Shown>({ state: 'checking' });
  const reach = useBackendReach();
  const alive = useRef(true);
  const ask = useCallback(() => {
    if (!enabled) return;
    hostInvoke<BackendStatus>('get_backend_status', {})
      .then((s) => {
        if (alive.current) {
          setStatus({ state: s?.running === true ? 'up' : 'down', url: typeof s?.url === 'string' ? s.url : '' });
        }
      })
      .catch(() => {
        if (alive.current) setStatus({ state: 'down', url: '' });
      });
  }, [enabled]);
  useEffect(() => {
    alive.current = true;
    ask();
    return () => {
      alive.current = false;
    };
  }, [ask]);
  // The backend found gone, or back after that: the bar need not wait for its next tick.
  const lastReach = useRef(reach);
  useEffect(() => {
    const before = lastReach.current;
    lastReach.current = reach;
    if (reach === 'unreachable' || before === 'unreachable') ask();
  }, [reach, ask]);
  usePolling(ask, BACKEND_STATUS_INTERVAL_MS, enabled);
  return status;
}

function useBrowserStatus(enabled: boolean): Shown {
  const reach = useBackendReach();
  useEffect(() => {
    // Nothing has been asked yet: find out now rather than at the first view's request.
    if (enabled && reach === 'unknown') probeNow();
  }, [reach, enabled]);
  if (reach === 'unknown') return { state: 'checking' };
  return { state: reach === 'reachable' ? 'up' : 'down', url: reach === 'reachable' ? BACKEND_ORIGIN : '' };
}

/** Bottom bar: whether the backend answers, and where. */
export function BackendStatusBar() {
  const inHost = isInHost();
  const fromHost = useHostStatus(inHost);
  const fromBrowser = useBrowserStatus(!inHost);
  const status = inHost ? fromHost : fromBrowser;
  const up = status.state === 'up';
  const url = status.state === 'checking' ? '' : status.url;

  return (
    <footer
      data-testid="backend-status"
      className="flex h-8 shrink-0 items-center gap-2 bg-gray-900 px-4 text-xs text-gray-300 select-none dark:border-t dark:border-gray-200 dark:bg-gray-50 dark:text-gray-700"
    >
      <span
        data-running={up ? 'true' : 'false'}
        className={`h-2 w-2 rounded-full ${up ? 'bg-green-500' : status.state === 'checking' ? 'bg-gray-500' : 'bg-red-500'}`}
      />
      <span>{status.state === 'checking' ? '正在检查后端…' : up ? '后端已连接' : '后端未连接'}</span>
      {url && <span className="text-gray-300/80 dark:text-gray-500">{url}</span>}
    </footer>
  );
}
