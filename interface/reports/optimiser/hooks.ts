// State shared by the optimiser panels: the list loaded for one employee, a notice that goes away
// 3000 ms after the last one was set, the cards' actions and the generation of new cards.
import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from 'react';
import { AI_WORK_TIMEOUT_MS, api, errorMessage, isCancelled } from '../../foundation/api';
import type { Id } from '../../foundation/types';
import { useRequestSequence, type Ticket } from '../../foundation/hooks/useRequestSequence';
import { useInFlight } from '../../foundation/hooks/useInFlight';
import { hasId } from '../../foundation/answers';
import { useReloadOnResume } from '../../foundation/hooks/useReloadOnResume';
import { useFreshness, type Freshness } from '../../foundation/widgets/StaleLine';
import { CANCELLED_TEXT } from '../../foundation/widgets/cancellable';
import { useNotice } from '../../foundation/notice';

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

export interface Generation {
  /** Whether a generation for the employee shown runs. */
  generating: boolean;
  generate: () => void;
  /** 取消: ends the generation on its way; it is then neither a success nor a failure. */
  cancel: () => void;
}

/** What a generate answer brings: the new items, and the notice that says so. */
export type Take<T, A> = (answer: A | null | undefined) => { fresh: T[]; notice: string };

/**
 * A panel's "生成…" for the employee shown: a POST to `path` that starts AI work, which may take
 * up to two minutes, with 取消. `take` reads the answer: the new items go in front of the list
 * and its notice is shown. A failure sets the panel's error; a cancelled generation only says
 * 已取消.
 */
export function useGeneration<T, A>(
  list: PanelList<T>,
  employeeId: Id,
  showNotice: (message: string) => void,
  path: (id: Id) => string,
  take: Take<T, A>,
): Generation {
  const generations = useInFlight();
  const generate = () =>
    void generations.run(employeeId, async (signal) => {
      // New items of an employee no longer shown do not go into this list.
      const ticket = list.scope();
      try {
        const answer = await api.post<A>(path(employeeId), undefined, { timeoutMs: AI_WORK_TIMEOUT_MS, signal });
        if (!ticket()) return;
        const { fresh, notice } = take(answer);
        if (fresh.length > 0) list.setItems((items) => [...fresh, ...items]);
        showNotice(notice);
      } catch (e) {
        if (!ticket()) return;
        if (isCancelled(e)) showNotice(CANCELLED_TEXT);
        else list.setError(errorMessage(e, '生成失败'));
      }
    });
  return { generating: generations.has(employeeId), generate, cancel: () => generations.cancel(employeeId) };
}

export interface CardActions<T> {
  /** Whether the card's request runs (its buttons are disabled meanwhile). */
  busy: (id: Id) => boolean;
  /**
   * Sends a card's action; on success `apply` makes the list from the answer and `notice` is
   * shown, on failure the panel's error is set.
   */
  act: (id: Id, send: () => Promise<unknown>, apply: (answer: unknown, items: T[]) => T[], notice: string) => void;
}

/** The 采纳 / 忽略 / 发布 / 归档 of a panel's cards: one request per card at a time. */
export function useCardActions<T>(list: PanelList<T>, showNotice: (message: string) => void): CardActions<T> {
  const acting = useInFlight();
  return {
    busy: (id) => acting.has(id),
    act: (id, send, apply, notice) =>
      void acting.run(id, async () => {
        const ticket = list.scope();
        try {
          const answer = await send();
          if (!ticket()) return;
          list.setItems((items) => apply(answer, items));
          showNotice(notice);
        } catch (e) {
          if (ticket()) list.setError(errorMessage(e, '操作失败'));
        }
      }),
  };
}

export interface GeneratedPanel<T> {
  list: PanelList<T>;
  notice: string | null;
  cards: CardActions<T>;
  generation: Generation;
}

/** The state of a panel of cards the optimiser made for one employee (see the hooks above). */
export function useGeneratedPanel<T, A>(
  employeeId: Id,
  fetchList: (id: Id) => Promise<T[]>,
  generatePath: (id: Id) => string,
  take: Take<T, A>,
): GeneratedPanel<T> {
  const list = usePanelList(employeeId, fetchList);
  const [notice, showNotice] = useNotice();
  const cards = useCardActions(list, showNotice);
  const generation = useGeneration(list, employeeId, showNotice, generatePath, take);
  return { list, notice, cards, generation };
}
