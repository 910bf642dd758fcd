// Asks again on a period while the page is shown. Hidden, nothing is asked (unless the holder
// says its work must go on there); shown again, it asks once at once and then keeps the period
// from there. A tick whose answer is still on its way is never asked again over it, and failed
// ticks may slow the pace down until one is answered.
import { useEffect, useRef } from 'react';

function hidden(): boolean {
  return document.visibilityState === 'hidden';
}

export interface PollingOptions {
  /** Ticks only while this is true (default true). */
  active?: boolean;
  /**
   * Asked whenever the page is hidden: true keeps the ticks going there, for work that has to go
   * on while the window sits in the tray. Without it the ticks pause while hidden.
   */
  whileHidden?: () => boolean;
  /**
   * After a failed tick (its promise rejected or gave false) the next one waits twice as long as
   * the one before, up to this many ms; an answered tick brings back the period.
   */
  backoffMaxMs?: number;
}

/** What a tick gives back: nothing, whether it was answered, or a promise of that. */
export type PollingTick = () => void | boolean | Promise<unknown>;

/**
 * Calls `tick` every period while active and the page is visible (not at the start: the holder
 * loads first itself). The period is a number of ms, or a function read after each tick has
 * settled (for a pace that the tick's outcome decides). A hidden page pauses the ticks; showing
 * it again calls `tick` once right away when at least one tick was left out. A tick that returns
 * a promise counts as running until it settles: the ticks that come due meanwhile are left out.
 */
export function usePolling(tick: PollingTick, period: number | (() => number), options: boolean | PollingOptions = true): void {
  const { active = true, whileHidden, backoffMaxMs } = typeof options === 'boolean' ? { active: options } : options;
  const latest = useRef({ tick, whileHidden, period });
  useEffect(() => {
    latest.current = { tick, whileHidden, period };
  });
  // A new pace starts the timer again from now.
  const periodNow = typeof period === 'function' ? period() : period;

  useEffect(() => {
    if (!active) return undefined;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let hiddenSince: number | null = null;
    // A tick came due while paused.
    let missed = false;
    let running = false;
    let failures = 0;
    let ended = false;

    const paused = () => hidden() && !(latest.current.whileHidden?.() ?? false);
    const delay = () => {
      const p = latest.current.period;
      const base = typeof p === 'function' ? p() : p;
      return backoffMaxMs === undefined ? base : Math.min(backoffMaxMs, base * 2 ** failures);
    };
    const stop = () => {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    };
    const schedule = (ms: number) => {
      stop();
      timer = setTimeout(fire, ms);
    };
    /** The next tick of the pace that started at `since`: a slow tick does not shift it. */
    const scheduleAfter = (since: number) => {
      const d = Math.max(1, delay());
      const now = Date.now();
      let next = since + d;
      while (next <= now) next += d;
      schedule(next - now);
    };
    const settle = (answered: boolean) => {
      running = false;
      failures = answered ? 0 : failures + 1;
    };
    /** Calls the tick; `then` runs once it has settled. */
    const run = (then: () => void) => {
      if (running) return;
      let outcome: unknown;
      try {
        outcome = latest.current.tick();
      } catch {
        settle(false);
        then();
        return;
      }
      if (!(outcome instanceof Promise)) {
        settle(outcome !== false);
        then();
        return;
      }
      running = true;
      outcome
        .then(
          (v) => settle(v !== false),
          () => settle(false),
        )
        .then(() => {
          if (!ended) then();
        });
    };
    const next = (since: number) => () => {
      if (paused()) {
        // Picked up again when the page is shown.
        if (hiddenSince === null) hiddenSince = Date.now();
        return;
      }
      scheduleAfter(since);
    };
    function fire() {
      timer = null;
      if (ended) return;
      if (paused()) {
        // Stays off until the page is shown again.
        if (hiddenSince === null) hiddenSince = Date.now();
        missed = true;
        return;
      }
      const since = Date.now();
      if (running) scheduleAfter(since);
      else run(next(since));
    }
    const changed = () => {
      if (paused()) {
        if (hiddenSince === null) hiddenSince = Date.now();
        stop();
        return;
      }
      if (hiddenSince === null) return;
      const due = missed || Date.now() - hiddenSince >= delay();
      hiddenSince = null;
      missed = false;
      const since = Date.now();
      if (due && !running) run(next(since));
      else scheduleAfter(since);
    };

    if (paused()) hiddenSince = Date.now();
    else scheduleAfter(Date.now());
    document.addEventListener('visibilitychange', changed);
    return () => {
      ended = true;
      document.removeEventListener('visibilitychange', changed);
      stop();
    };
  }, [periodNow, active, backoffMaxMs]);
}
