// A list read page by page (`page`, `page_size`) under a filter. The first page comes when the
// filter changes (the answer of a filter left meanwhile is dropped); further pages come on
// request and are appended, skipping records already held. A page shorter than `page_size`, or
// reaching the total the backend gives, is the last. A failure of the first page of a new filter
// keeps the records shown and says so; a failed reload of the filter shown marks them as old; a
// failed further page keeps everything loaded and can be asked for again.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api, errorMessage } from '../api';
import { listOf } from '../answers';
import { useFreshness, type Freshness } from '../widgets/StaleLine';
import { useRequestSequence } from './useRequestSequence';

export interface PagedListOptions<T> {
  path: string;
  /** The filter: sent with every page; a change starts again at the first page. */
  query: Readonly<Record<string, string>>;
  pageSize: number;
  /** Identity of a record, so a record that moved to a later page is not listed twice. */
  keyOf: (item: T) => string;
  /** False while the list is not wanted yet (nothing is asked). */
  enabled?: boolean;
  /** Text of a failure that carries no message of its own. */
  failureText?: string;
}

export interface PagedList<T> {
  items: T[];
  /** The number of records under the filter, when the backend tells it. */
  total: number | null;
  /** Whether the records shown belong to the current filter. */
  current: boolean;
  /** A first page is on its way. */
  loading: boolean;
  /** A further page is on its way. */
  loadingMore: boolean;
  /** Whether any first page has answered (or failed) yet. */
  settled: boolean;
  /** Why the first page of the current filter could not be loaded (the earlier records stay). */
  error: string | null;
  /** Why the latest further page could not be loaded. */
  moreError: string | null;
  /** Whether pages past those loaded may hold more records. */
  hasMore: boolean;
  /** When the records shown arrived, and whether a reload of them failed since. */
  freshness: Freshness;
  loadMore(): Promise<void>;
  /** Loads every remaining page, one after another, until the last, a failure or a new filter. */
  loadAll(): Promise<void>;
  /** Loads the first page again (the further pages are dropped). */
  reload(): Promise<void>;
  /**
   * Loads again as many pages as are shown, one after another, and then replaces them at once (a
   * resume, a new record): what the owner paged through stays in view.
   */
  refresh(): Promise<void>;
}

interface State<T> {
  items: T[];
  total: number | null;
  pages: number;
  done: boolean;
  shownFor: string | null;
  loading: boolean;
  loadingMore: boolean;
  settled: boolean;
  error: string | null;
  moreError: string | null;
}

/** The total an answer gives, when it gives a whole number. */
function totalOf(answer: unknown): number | null {
  if (answer && typeof answer === 'object' && !Array.isArray(answer)) {
    const t = (answer as { total?: unknown }).total;
    if (typeof t === 'number' && Number.isInteger(t) && t >= 0) return t;
  }
  return null;
}

export function usePagedList<T>({
  path, query, pageSize, keyOf, enabled = true, failureText = '加载失败',
}: PagedListOptions<T>): PagedList<T> {
  const key = `${path}?${new URLSearchParams({ ...query }).toString()}`;
  const [state, setState] = useState<State<T>>({
    items: [], total: null, pages: 0, done: false, shownFor: null,
    loading: false, loadingMore: false, settled: false, error: null, moreError: null,
  });
  const now = useRef(state);
  now.current = state;
  const seq = useRequestSequence(key);
  const freshness = useFreshness();
  const { answered, failed } = freshness;
  const keyOfRef = useRef(keyOf);
  keyOfRef.current = keyOf;
  const args = useRef({ path, query, pageSize, key, failureText });
  args.current = { path, query, pageSize, key, failureText };
  const fetching = useRef(false);

  const fetchPage = (page: number) => {
    const { path: p, query: q, pageSize: size } = args.current;
    return api.get<unknown>(p, { ...q, page: String(page), page_size: String(size) });
  };

  const load = useCallback(async (keepPages: boolean) => {
    const ticket = seq.begin();
    const { key: k, pageSize: size, failureText: fail } = args.current;
    const wanted = keepPages && now.current.shownFor === k ? Math.max(1, now.current.pages) : 1;
    fetching.current = false;
    setState((s) => ({ ...s, loading: true, loadingMore: false, moreError: null }));
    try {
      const items: T[] = [];
      const seen = new Set<string>();
      let total: number | null = null;
      let page = 0;
      let last = 0;
      while (page < wanted) {
        const answer = await fetchPage(page + 1);
        if (!ticket()) return;
        page++;
        const fresh = listOf<T>(answer);
        total = totalOf(answer) ?? total;
        for (const item of fresh) {
          const id = keyOfRef.current(item);
          if (!seen.has(id)) {
            seen.add(id);
            items.push(item);
          }
        }
        last = fresh.length;
        if (last < size) break;
      }
      setState((s) => ({
        ...s, items, total, pages: page, done: last < size || (total !== null && items.length >= total),
        shownFor: k, loading: false, settled: true, error: null,
      }));
      answered();
    } catch (e) {
      if (!ticket()) return;
      const sameList = now.current.shownFor === k;
      if (sameList) failed();
      setState((s) => ({ ...s, loading: false, settled: true, error: sameList ? null : errorMessage(e, fail) }));
    }
  }, [seq, answered, failed]);
  const reload = useCallback(() => load(false), [load]);
  const refresh = useCallback(() => load(true), [load]);

  // One further page; false when none was asked (none left, one on its way) or it failed.
  const more = useCallback(async (): Promise<boolean> => {
    const s = now.current;
    const { key: k, pageSize: size, failureText: fail } = args.current;
    if (fetching.current || s.loading || s.done || s.shownFor !== k) return false;
    fetching.current = true;
    const ticket = seq.begin();
    const page = s.pages + 1;
    setState((st) => ({ ...st, loadingMore: true, moreError: null }));
    try {
      const answer = await fetchPage(page);
      if (!ticket()) return false;
      const fresh = listOf<T>(answer);
      const total = totalOf(answer);
      const next = (() => {
        const st = now.current;
        const seen = new Set(st.items.map((i) => keyOfRef.current(i)));
        const items = [...st.items, ...fresh.filter((i) => !seen.has(keyOfRef.current(i)))];
        const t = total ?? st.total;
        return {
          ...st, items, total: t, pages: page, loadingMore: false,
          done: fresh.length < size || (t !== null && items.length >= t),
        };
      })();
      now.current = next;
      setState(next);
      return !next.done;
    } catch (e) {
      if (!ticket()) return false;
      setState((st) => ({ ...st, loadingMore: false, moreError: errorMessage(e, fail) }));
      return false;
    } finally {
      if (ticket()) fetching.current = false;
    }
  }, [seq]);

  const loadMore = useCallback(async () => {
    await more();
  }, [more]);

  const loadAll = useCallback(async () => {
    const k = args.current.key;
    while (args.current.key === k && (await more()));
  }, [more]);

  useEffect(() => {
    if (enabled) void reload();
  }, [enabled, key, reload]);

  const current = state.shownFor === key;
  return {
    items: state.items,
    total: current ? state.total : null,
    current,
    loading: state.loading,
    loadingMore: state.loadingMore,
    settled: state.settled,
    error: state.error,
    moreError: current ? state.moreError : null,
    hasMore: current && !state.done,
    freshness,
    loadMore,
    loadAll,
    reload,
    refresh,
  };
}
