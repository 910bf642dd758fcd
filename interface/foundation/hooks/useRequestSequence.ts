// Answers of an earlier choice are dropped. A view keeps one sequence per piece of state its
// requests feed (employee, period, filter, search text, dialog opening):
//
//   const seq = useRequestSequence(employeeId);
//   const ticket = seq.begin();          // a load: any later begin() makes this one stale
//   const answer = await api.get(...);
//   if (!ticket()) return;               // left the view, chose another employee, or superseded
//
// `scope()` gives a ticket that only a change of the choice (or leaving the view) makes stale,
// for actions that may overlap under the same choice: their late answers still land.
import { useCallback, useEffect, useMemo, useRef } from 'react';

/** True while the answer it was taken for may still be applied. */
export type Ticket = () => boolean;

export interface RequestSequence {
  /** A ticket for a load: stale after the next begin(), a drop(), a new choice or unmount. */
  begin(): Ticket;
  /** A ticket for an action: stale after a drop(), a new choice or unmount. */
  scope(): Ticket;
  /** Makes every ticket taken so far stale (for example when a search is cleared). */
  drop(): void;
}

export function useRequestSequence(choice?: unknown): RequestSequence {
  const state = useRef({ epoch: 0, latest: 0, choice, mounted: true });
  // The choice is compared while rendering, so an answer that arrives between the render that
  // shows a new choice and the effects that follow it is already dropped.
  if (!Object.is(state.current.choice, choice)) {
    state.current.choice = choice;
    state.current.epoch++;
  }

  useEffect(() => {
    const s = state.current;
    s.mounted = true;
    return () => {
      s.mounted = false;
      s.epoch++;
    };
  }, []);

  const begin = useCallback((): Ticket => {
    const s = state.current;
    const epoch = s.epoch;
    const latest = ++s.latest;
    return () => s.mounted && s.epoch === epoch && s.latest === latest;
  }, []);

  const scope = useCallback((): Ticket => {
    const s = state.current;
    const epoch = s.epoch;
    return () => s.mounted && s.epoch === epoch;
  }, []);

  const drop = useCallback(() => {
    state.current.epoch++;
  }, []);

  return useMemo(() => ({ begin, scope, drop }), [begin, scope, drop]);
}
