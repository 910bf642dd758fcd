// State shared by the optimiser panels (and the knowledge page's notice): the list loaded for one
// employee, and a notice that goes away 3000 ms after the last one was set.
import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from 'react';
import { errorMessage } from '../../foundation/api';
import type { Id } from '../../foundation/types';
import { hasId } from '../../foundation/answers';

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
  /** Whether the panel still shows this employee and is still on the page. */
  isCurrent: (employeeId: Id) => boolean;
  /** Whether the panel is still on the page. */
  isShown: () => boolean;
}

/**
 * The list of one panel for one employee: loaded when the panel is shown and whenever the
 * employee changes. Only the latest load's answer is kept; answers after the panel closed are
 * dropped.
 */
export function usePanelList<T>(employeeId: Id | null | undefined, fetchList: (id: Id) => Promise<T[]>): PanelList<T> {
  const [items, setItems] = useState<T[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setErrorState] = useState<string | null>(null);
  const alive = useRef(true);
  const loads = useRef(0);
  const employee = useRef(employeeId);
  employee.current = employeeId;
  const fetcher = useRef(fetchList);
  fetcher.current = fetchList;

  const load = useCallback(async () => {
    const id = employee.current;
    const seq = ++loads.current;
    if (!hasId(id)) {
      setLoading(false);
      return;
    }
    setLoading(true);
    setErrorState(null);
    try {
      const list = await fetcher.current(id);
      if (alive.current && seq === loads.current) setItems(list);
    } catch (e) {
      if (alive.current && seq === loads.current) setErrorState(errorMessage(e, '加载失败'));
    } finally {
      if (alive.current && seq === loads.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    void load();
  }, [employeeId, load]);

  const setError = useCallback((message: string) => {
    if (alive.current) setErrorState(message);
  }, []);

  const isCurrent = useCallback((id: Id) => alive.current && employee.current === id, []);
  const isShown = useCallback(() => alive.current, []);

  return { items, setItems, loading, error, setError, reload: () => void load(), isCurrent, isShown };
}
