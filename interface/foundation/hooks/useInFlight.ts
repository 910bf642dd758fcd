// Requests in flight per item of a list: each item's controls stay disabled until its own request
// has ended, whatever happens to the others. The guard is taken synchronously, so a double click
// in the same tick starts one request only. Each run gets its own abort signal: `cancel` (取消)
// ends that item's request, and leaving the view ends them all.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { Id } from '../types';

export interface InFlight {
  /** Whether a request of this item is running. */
  has(id: Id): boolean;
  /** The tag the running request of this item was started with (null when none runs). */
  tag(id: Id): string | null;
  /** Whether any item has a request running. */
  readonly any: boolean;
  /**
   * Runs `work` for the item unless one of its requests already runs (then nothing happens and
   * false is answered). The item stays in flight until `work` has settled; a failure of `work`
   * is passed on. `work` is given the signal that `cancel(id)` and the view's end abort.
   */
  run(id: Id, work: (signal: AbortSignal) => Promise<unknown>, tag?: string): Promise<boolean>;
  /** Aborts the signal of the item's running request (nothing when none runs). */
  cancel(id: Id): void;
}

const keyOf = (id: Id) => String(id);

export function useInFlight(): InFlight {
  const running = useRef(new Map<string, { tag: string; abort: AbortController }>());
  const [shown, setShown] = useState<ReadonlyMap<string, string>>(() => new Map());
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    const all = running.current;
    return () => {
      mounted.current = false;
      all.forEach(({ abort }) => abort.abort());
    };
  }, []);

  const publish = useCallback(() => {
    if (mounted.current) setShown(new Map([...running.current].map(([k, v]) => [k, v.tag])));
  }, []);

  const run = useCallback(
    async (id: Id, work: (signal: AbortSignal) => Promise<unknown>, tag = '') => {
      const key = keyOf(id);
      if (running.current.has(key)) return false;
      const abort = new AbortController();
      running.current.set(key, { tag, abort });
      publish();
      try {
        await work(abort.signal);
      } finally {
        running.current.delete(key);
        publish();
      }
      return true;
    },
    [publish],
  );

  const cancel = useCallback((id: Id) => running.current.get(keyOf(id))?.abort.abort(), []);

  return useMemo(
    () => ({
      has: (id: Id) => shown.has(keyOf(id)),
      tag: (id: Id) => shown.get(keyOf(id)) ?? null,
      any: shown.size > 0,
      run,
      cancel,
    }),
    [shown, run, cancel],
  );
}
