import { CircleCheck, CircleX, WifiOff, type LucideIcon } from 'lucide-react';
import type { ConnectionStatus } from './platforms';

interface StatusLook {
  label: string;
  Icon: LucideIcon;
  className: string;
}

export const CONNECTION_STATUS_LOOK: Readonly<Record<ConnectionStatus, StatusLook>> = {
  disconnected: { label: '未连接', Icon: WifiOff, className: 'bg-gray-100 text-gray-500' },
  connected: { label: '已连接', Icon: CircleCheck, className: 'bg-green-50 text-green-600' },
  error: { label: '连接失败', Icon: CircleX, className: 'bg-red-50 text-red-600' },
};

/** The look of a status; anything unknown looks "disconnected". */
export function connectionStatusLook(status: unknown): StatusLook {
  return status === 'connected' || status === 'error' ? CONNECTION_STATUS_LOOK[status] : CONNECTION_STATUS_LOOK.disconnected;
}

export function ConnectionStatusBadge({ status }: { status: ConnectionStatus }) {
  const look = connectionStatusLook(status);
  return (
    <span
      data-testid="connection-status"
      data-status={status}
      className={`inline-flex shrink-0 items-center gap-1 rounded-full px-2.5 py-0.5 text-xs font-medium ${look.className}`}
    >
      <look.Icon className="h-3.5 w-3.5" aria-hidden />
      {look.label}
    </span>
  );
}
