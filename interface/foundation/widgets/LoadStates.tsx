import { createElement, isValidElement, type ComponentType, type ReactNode } from 'react';
import { AlertTriangle } from 'lucide-react';
import { Button } from './Button';

/** One pulsing placeholder block: three grey bars of a third, two thirds and a quarter. */
function SkeletonBlock({ className = '' }: { className?: string }) {
  return (
    <div className={`animate-pulse rounded-lg bg-gray-100 p-4 ${className}`}>
      <div className="h-3 w-1/3 rounded bg-gray-200" />
      <div className="mt-3 h-3 w-2/3 rounded bg-gray-200" />
      <div className="mt-3 h-2 w-1/4 rounded bg-gray-200" />
    </div>
  );
}

/**
 * What is coming, in its shape: "list" (three stacked blocks), "cards" (a grid of them) or
 * "page" (a heading, a row of tiles, then blocks). The one loading look of every view and panel.
 */
export type SkeletonShape = 'list' | 'cards' | 'page';

export function LoadingSkeleton({ shape = 'list', testId = 'skeleton-list' }: { shape?: SkeletonShape; testId?: string }) {
  const body =
    shape === 'cards' ? (
      <div className="grid gap-4 sm:grid-cols-2 xl:grid-cols-3">
        {[0, 1, 2, 3, 4, 5].map((i) => (
          <SkeletonBlock key={i} className="h-36" />
        ))}
      </div>
    ) : shape === 'page' ? (
      <div className="space-y-6">
        <div className="animate-pulse space-y-2">
          <div className="h-6 w-48 rounded bg-gray-200" />
          <div className="h-3 w-72 rounded bg-gray-100" />
        </div>
        <div className="grid grid-cols-2 gap-4 lg:grid-cols-4">
          {[0, 1, 2, 3].map((i) => (
            <SkeletonBlock key={i} className="h-24" />
          ))}
        </div>
        <div className="space-y-3">
          <SkeletonBlock className="h-32" />
          <SkeletonBlock />
        </div>
      </div>
    ) : (
      <div className="space-y-3">
        {[0, 1, 2].map((i) => (
          <SkeletonBlock key={i} />
        ))}
      </div>
    );
  return (
    <div role="status" aria-busy="true" data-testid={testId} className={shape === 'page' ? 'w-full p-6 lg:p-8' : 'w-full'}>
      <span className="sr-only">加载中</span>
      {body}
    </div>
  );
}

/** Placeholder while a list loads: three pulsing blocks of three grey bars. */
export function SkeletonList() {
  return <LoadingSkeleton shape="list" />;
}

export interface ErrorBannerProps {
  message: string;
  onRetry: () => void;
}

/** Inline failure line with a retry link. */
export function ErrorBanner({ message, onRetry }: ErrorBannerProps) {
  return (
    <div role="alert" className="flex items-center gap-2 rounded-lg bg-red-50 px-3 py-2 text-sm text-red-700">
      <AlertTriangle className="h-4 w-4 shrink-0" aria-hidden />
      <span className="min-w-0 flex-1 break-words">{message}</span>
      <button type="button" onClick={onRetry} className="shrink-0 text-xs underline hover:text-red-900">
        重试
      </button>
    </div>
  );
}

/** An icon given as a component (`Inbox`) or as an element (`<Inbox />`). */
export type IconInput = ComponentType<{ className?: string }> | ReactNode;

export function renderIcon(icon: IconInput, className: string): ReactNode {
  if (icon === null || icon === undefined || icon === false) return null;
  if (isValidElement(icon)) return icon;
  if (typeof icon === 'function' || (typeof icon === 'object' && icon !== null && '$$typeof' in icon)) {
    return createElement(icon as ComponentType<{ className?: string }>, { className, 'aria-hidden': true } as { className: string });
  }
  return icon as ReactNode;
}

export interface EmptyStateProps {
  icon: IconInput;
  title: string;
  desc?: string;
}

/** Placeholder for an empty list. */
export function EmptyState({ icon, title, desc }: EmptyStateProps) {
  return (
    <div className="flex flex-col items-center py-12 text-center">
      <div className="text-gray-300">{renderIcon(icon, 'h-12 w-12')}</div>
      <p className="mt-3 text-sm text-gray-500">{title}</p>
      {desc && <p className="mt-1 max-w-sm text-xs text-gray-400">{desc}</p>}
    </div>
  );
}

export interface PageEmptyStateProps {
  icon: ComponentType<{ className?: string }>;
  title: string;
  desc: string;
  /** A button under the text, e.g. the way to the market. */
  action?: { icon: ComponentType<{ className?: string }>; label: string; onClick: () => void };
}

/** A page with nothing to show yet: a large icon, a heading, a line and perhaps one button. */
export function PageEmptyState({ icon, title, desc, action }: PageEmptyStateProps) {
  return (
    <div className="flex flex-col items-center rounded-2xl border border-dashed border-gray-200 bg-white py-16 text-center">
      {renderIcon(icon, 'h-14 w-14 text-gray-300')}
      <h2 className="mt-4 text-lg font-semibold text-gray-900">{title}</h2>
      <p className="mt-1 max-w-md text-sm text-gray-500">{desc}</p>
      {action && (
        <Button variant="primary" onClick={action.onClick} icon={renderIcon(action.icon, 'h-4 w-4')} className="mt-5">
          {action.label}
        </Button>
      )}
    </div>
  );
}

export interface PageAlertProps {
  message: string;
  /** Shows "关闭" at the right end when given. */
  onClose?: () => void;
  /** Shows "重试" at the right end when given. */
  onRetry?: () => void;
  /** Spacing around the alert, e.g. "mb-4". */
  className?: string;
}

/** A page's failure line under its header, closable where the page allows it. */
export function PageAlert({ message, onClose, onRetry, className = '' }: PageAlertProps) {
  return (
    <div
      role="alert"
      className={`flex items-center gap-2 rounded-xl border border-red-200 bg-red-50 px-4 py-3 text-sm text-red-700 ${className}`}
    >
      <AlertTriangle className="h-4 w-4 shrink-0" aria-hidden />
      <span className={`min-w-0 break-words ${onClose || onRetry ? 'flex-1' : ''}`}>{message}</span>
      {onRetry && (
        <button type="button" onClick={onRetry} className="shrink-0 text-xs font-medium underline hover:text-red-900">
          重试
        </button>
      )}
      {onClose && (
        <button type="button" onClick={onClose} className="shrink-0 text-xs font-medium underline hover:text-red-900">
          关闭
        </button>
      )}
    </div>
  );
}
