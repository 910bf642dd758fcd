// State shared by the optimiser panels (and the knowledge page's notice): the list loaded for one
// employee, and a notice that goes away 3000 ms after the last one was set.
import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from 'react';
import { errorMessage } from '../../foundation/api';
import type { Id } from '../../foundation/types';
import { useRequestSequence, type Ticket } from '../../foundation/hooks/useRequestSequence';
import { hasId } from '../../foundation/answers';
import { useReloadOnResume } from '../../foundation/hooks/useReloadOnResume';
import { useFreshness, type Freshness } from '../../foundation/widgets/StaleLine';

export { hasId };

export { NOTICE_MS, useNotice } from '../../foundation/notice';

export interface PanelList<T> {
  items: T[];
  setItems: Dispatch<SetStateAction<T[]>>;
  loading: boolean;
  error: string | null;
  setError: (message: string) => void;
  /** Loads the list again (clearing the error); also the banner's "重试". */
  reload: () => void;
  /** A ticket for an action: stale once another employee is shown or the panel closed. */
  scope: () => Ticket;
  /** When the list shown arrived, and whether a quiet reload of it failed since. */
  freshness: Freshness;
}

/**
 * The list of one panel for one employee: loaded when the panel is shown and whenever the
 * employee changes. Only the latest load's answer is kept; answers for an employee no longer
 * shown, or after the panel closed, are dropped.
 */
export function usePanelList<T>(employeeId: Id | null | undefined, fetchList: (id: Id) => Promise<T[]>): PanelList<T> {
  const [items, setItems] = useState<T[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setErrorState] = useState<string | null>(null);
  const seq = useRequestSequence(employeeId);
  const employee = useRef(employeeId);
  employee.current = employeeId;
  const fetcher = useRef(fetchList);
  fetcher.current = fetchList;
  const freshness = useFreshness();
  const { answered, failed } = freshness;

  // `quiet`: the list shown stays (no skeleton) until the new one replaces it, and a failure
  // keeps it. A panel showing its error banner loads as on 重试.
  const load = useCallback(async (quiet = false) => {
    const id = employee.current;
    const ticket = seq.begin();
    if (!hasId(id)) {
      setLoading(false);
      return;
    }
    if (!quiet) {
      setLoading(true);
      setErrorState(null);
    }
    try {
      const list = await fetcher.current(id);
      if (ticket()) {
        setItems(list);
        answered();
      }
    } catch (e) {
      if (ticket()) {
        // A quiet reload keeps the list shown, marked as old.
        if (quiet) failed();
        else setErrorState(errorMessage(e, '加载失败'));
      }
    } finally {
      if (ticket()) setLoading(false);
    }
  }, [seq, answered, failed]);

  useEffect(() => {
    void load();
  }, [employeeId, load]);

  const shownQuietly = !loading && error === null;
  useReloadOnResume(() => void load(shownQuietly));

  const setError = useCallback((message: string) => setErrorState(message), []);

  return { items, setItems, loading, error, setError, reload: () => void load(), scope: seq.scope, freshness };
}
