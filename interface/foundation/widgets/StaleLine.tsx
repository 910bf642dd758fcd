// The one line a panel shows when a quiet reload failed while older data stays on screen:
// "更新失败（HH:mm 的数据）· 重试". `useFreshness` keeps the time of the last good answer and
// whether the latest reload failed, so every panel tells the same thing the same way.
import { useCallback, useMemo, useState } from 'react';
import { formatTime } from '../format';

export interface Freshness {
  /** When the data shown arrived (ms since the epoch); null before the first answer. */
  readonly at: number | null;
  /** Whether the latest reload failed while earlier data stayed shown. */
  readonly stale: boolean;
  /** An answer arrived: the data shown is current. */
  answered(): void;
  /** A reload failed: the data shown stays and is marked as old. */
  failed(): void;
}

export function useFreshness(): Freshness {
  const [state, setState] = useState<{ at: number | null; stale: boolean }>({ at: null, stale: false });
  const answered = useCallback(() => setState({ at: Date.now(), stale: false }), []);
  const failed = useCallback(() => setState((s) => (s.stale ? s : { ...s, stale: true })), []);
  return useMemo(() => ({ ...state, answered, failed }), [state, answered, failed]);
}

export interface StaleLineProps {
  /** When the data shown arrived; the line is drawn only when `stale` is true. */
  at: number | Date | null;
  stale?: boolean;
  onRetry: () => void;
  className?: string;
}

/** "更新失败（HH:mm 的数据）· 重试" — nothing when the data shown is current. */
export function StaleLine({ at, stale = true, onRetry, className = '' }: StaleLineProps) {
  if (!stale) return null;
  const time = at === null ? '' : formatTime(at);
  return (
    <p role="status" data-testid="stale-line" className={`flex items-center text-xs whitespace-pre text-amber-700 ${className}`}>
      <span>{time ? `更新失败（${time} 的数据）` : '更新失败'}</span>
      <span aria-hidden>{'· '}</span>
      <button type="button" onClick={onRetry} className="font-medium underline hover:text-amber-900">
        重试
      </button>
    </p>
  );
}

/**
 * What one line says for several pieces of data shown together: old when any of them is, since
 * the oldest of those.
 */
export function staleOf(parts: readonly Freshness[]): { stale: boolean; at: number | null } {
  const old = parts.filter((f) => f.stale);
  if (old.length === 0) return { stale: false, at: null };
  const times = old.map((f) => f.at);
  return { stale: true, at: times.some((t) => t === null) ? null : Math.min(...(times as number[])) };
}

/** The stale line of a panel's freshness. */
export function FreshnessLine({ freshness, onRetry, className }: { freshness: Freshness; onRetry: () => void; className?: string }) {
  return <StaleLine at={freshness.at} stale={freshness.stale} onRetry={onRetry} className={className} />;
}
