// Requests in flight per item of a list: each item's controls stay disabled until its own request
// has ended, whatever happens to the others. The guard is taken synchronously, so a double click
// in the same tick starts one request only.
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
   * is passed on.
   */
  run(id: Id, work: () => Promise<unknown>, tag?: string): Promise<boolean>;
}

const keyOf = (id: Id) => String(id);

export function useInFlight(): InFlight {
  const running = useRef(new Map<string, string>());
  const [shown, setShown] = useState<ReadonlyMap<string, string>>(() => new Map());
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const publish = useCallback(() => {
    if (mounted.current) setShown(new Map(running.current));
  }, []);

  const run = useCallback(
    async (id: Id, work: () => Promise<unknown>, tag = '') => {
      const key = keyOf(id);
      if (running.current.has(key)) return false;
      running.current.set(key, tag);
      publish();
      try {
        await work();
      } finally {
        running.current.delete(key);
        publish();
      }
      return true;
    },
    [publish],
  );

  return useMemo(
    () => ({
      has: (id: Id) => shown.has(keyOf(id)),
      tag: (id: Id) => shown.get(keyOf(id)) ?? null,
      any: shown.size > 0,
      run,
    }),
    [shown, run],
  );
}
