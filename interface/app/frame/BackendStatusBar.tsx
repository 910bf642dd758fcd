import { useEffect, useState } from 'react';
import { hostInvoke, type BackendStatus } from '../../foundation/host';

export const BACKEND_STATUS_INTERVAL_MS = 15000;

interface Shown {
  running: boolean;
  url: string;
}

/** Bottom bar: asks the host for the backend status at once and every 15 s. */
export function BackendStatusBar() {
  const [status, setStatus] = useState<Shown>({ running: false, url: '' });

  useEffect(() => {
    let alive = true;
    const ask = () => {
      hostInvoke<BackendStatus>('get_backend_status', {})
        .then((s) => {
          if (alive) setStatus({ running: s?.running === true, url: typeof s?.url === 'string' ? s.url : '' });
        })
        .catch(() => {
          if (alive) setStatus({ running: false, url: '' });
        });
    };
    ask();
    const timer = setInterval(ask, BACKEND_STATUS_INTERVAL_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, []);

  return (
    <footer
      data-testid="backend-status"
      className="flex h-8 shrink-0 items-center gap-2 bg-gray-900 px-4 text-xs text-gray-300 select-none"
    >
      <span
        data-running={status.running ? 'true' : 'false'}
        className={`h-2 w-2 rounded-full ${status.running ? 'bg-green-500' : 'bg-red-500'}`}
      />
      <span>{status.running ? '后端已连接' : '后端未连接'}</span>
      {status.url && <span className="text-gray-500">{status.url}</span>}
    </footer>
  );
}
