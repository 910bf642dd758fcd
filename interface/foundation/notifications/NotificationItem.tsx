// One notification as the bell's panel and the notification center show it, and where it leads.
import { AlertCircle, Bell, CheckCircle2, Clock, Sparkles } from 'lucide-react';
import { textOf } from '../answers';
import { relativeTime } from '../format';
import type { AppNotification } from '../types';

export function NotificationTypeIcon({ type }: { type: string }) {
  const cls = 'h-3.5 w-3.5 shrink-0';
  switch (type) {
    case 'workflow_completed':
      return <CheckCircle2 className={`${cls} text-green-500`} data-icon="workflow_completed" aria-hidden />;
    case 'workflow_failed':
      return <AlertCircle className={`${cls} text-red-500`} data-icon="workflow_failed" aria-hidden />;
    case 'sop_discovered':
      return <Sparkles className={`${cls} text-amber-500`} data-icon="sop_discovered" aria-hidden />;
    case 'system':
      return <Bell className={`${cls} text-blue-500`} data-icon="system" aria-hidden />;
    default:
      return <Clock className={`${cls} text-gray-400`} data-icon="other" aria-hidden />;
  }
}

/** The view a notification leads to: its link when that is a path of this interface, else none. */
export function notificationPath(n: AppNotification): string | null {
  const link = n.link;
  if (typeof link === 'string' && link.startsWith('/') && !link.startsWith('//') && !link.includes('\\')) return link;
  return null;
}

export interface NotificationItemProps {
  notification: AppNotification;
  onOpen: (n: AppNotification) => void;
  className?: string;
  /** For a list that moves focus with the arrows: only its current row is in the Tab order. */
  tabIndex?: number;
  onFocus?: () => void;
}

/** The row: type icon, title, the body on one line, the relative time, and a dot while unread. */
export function NotificationItem({ notification: n, onOpen, className = '', tabIndex, onFocus }: NotificationItemProps) {
  return (
    <button
      type="button"
      tabIndex={tabIndex}
      onFocus={onFocus}
      data-read={n.read ? 'true' : 'false'}
      onClick={() => onOpen(n)}
      className={`flex w-full items-start gap-2.5 border-b border-gray-50 px-4 py-3 text-left transition-colors ${
        n.read ? 'hover:bg-gray-50' : 'bg-blue-50/60'
      } ${className}`}
    >
      <span className="mt-0.5">
        <NotificationTypeIcon type={textOf(n.type)} />
      </span>
      <span className="min-w-0 flex-1">
        <span className={`block text-sm break-words ${n.read ? 'text-gray-500' : 'font-medium text-gray-900'}`}>
          {textOf(n.title)}
        </span>
        {textOf(n.body) && (
          <span className="mt-0.5 block truncate text-xs text-gray-500" title={textOf(n.body)}>
            {textOf(n.body)}
          </span>
        )}
        <span className="mt-1 block text-[11px] text-gray-400">{relativeTime(n.created_at)}</span>
      </span>
      {!n.read && (
        <span className="mt-1.5 h-2 w-2 shrink-0 rounded-full bg-accent">
          <span className="sr-only">未读</span>
        </span>
      )}
    </button>
  );
}
