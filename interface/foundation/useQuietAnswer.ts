// One GET when a card is first shown. The card draws nothing until the first answer (or failure)
// has come, then its figures, or a failure with 重试 — never a fallback that reads as "nothing
// yet". Asked again on each resume; the figures shown stay until a new answer replaces them, and
// a reload that fails marks them as old.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api, errorMessage } from './api';
import { useReloadOnResume } from './hooks/useReloadOnResume';
import { useRequestSequence } from './hooks/useRequestSequence';
import { useFreshness, type Freshness } from './widgets/StaleLine';

export interface QuietAnswer<T> {
  /** The latest object answer; null before the first one came. */
  value: T | null;
  /** Whether a request has ended, either way. */
  settled: boolean;
  /** The failure of the latest request while no answer is shown (null otherwise). */
  error: string | null;
  /** Time of the answer shown and whether a later reload failed. */
  freshness: Freshness;
  /** Asks again, keeping what is shown. */
  reload: () => void;
}

export function useQuietAnswer<T extends object>(path: string, failureText = '加载失败'): QuietAnswer<T> {
  const [value, setValue] = useState<T | null>(null);
  const shown = useRef(false);
  const [settled, setSettled] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const freshness = useFreshness();
  const { answered, failed } = freshness;

  const loads = useRequestSequence(path);
  const load = useCallback(() => {
    const ticket = loads.begin();
    api
      .get<T>(path)
      .then((answer) => {
        if (!ticket()) return;
        if (answer && typeof answer === 'object') {
          shown.current = true;
          setValue(answer);
          setError(null);
          answered();
        } else {
          throw new Error(failureText);
        }
      })
      .catch((e) => {
        if (!ticket()) return;
        if (shown.current) failed();
        else setError(errorMessage(e, failureText));
      })
      .finally(() => {
        if (ticket()) setSettled(true);
      });
  }, [path, loads, answered, failed, failureText]);

  useEffect(load, [load]);
  useReloadOnResume(load);

  return { value, settled, error, freshness, reload: load };
}
