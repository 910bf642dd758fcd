// Asks again on a fixed period while the page is shown. Hidden, nothing is asked; shown again,
// it asks once at once and then keeps the period from there.
import { useEffect, useRef } from 'react';

function hidden(): boolean {
  return document.visibilityState === 'hidden';
}

/**
 * Calls `tick` every `periodMs` while `active` and the page is visible (not at the start: the
 * holder loads first itself). A hidden page pauses the ticks; showing it again calls `tick` once
 * right away when at least one tick was left out.
 */
export function usePolling(tick: () => void, periodMs: number, active = true): void {
  const latest = useRef(tick);
  useEffect(() => {
    latest.current = tick;
  });

  useEffect(() => {
    if (!active) return undefined;
    let timer: ReturnType<typeof setInterval> | null = null;
    let hiddenSince: number | null = null;
    const start = () => {
      if (timer === null) timer = setInterval(() => latest.current(), periodMs);
    };
    const stop = () => {
      if (timer !== null) clearInterval(timer);
      timer = null;
    };
    const changed = () => {
      if (hidden()) {
        if (hiddenSince === null) hiddenSince = Date.now();
        stop();
        return;
      }
      const missed = hiddenSince !== null && Date.now() - hiddenSince >= periodMs;
      hiddenSince = null;
      if (missed) latest.current();
      start();
    };
    if (hidden()) hiddenSince = Date.now();
    else start();
    document.addEventListener('visibilitychange', changed);
    return () => {
      document.removeEventListener('visibilitychange', changed);
      stop();
    };
  }, [periodMs, active]);
}
