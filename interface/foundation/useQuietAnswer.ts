// One GET when a card is first shown, quiet on failure: the card draws nothing until the answer
// (or the failure) has come, then its figures or its fallback. Asked again on each resume; the
// figures shown stay until a new answer replaces them.
import { useCallback, useEffect, useState } from 'react';
import { api } from './api';
import { useReloadOnResume } from './hooks/useReloadOnResume';
import { useRequestSequence } from './hooks/useRequestSequence';

export interface QuietAnswer<T> {
  /** The answer when it was an object; null before it came, after a failure or for anything else. */
  value: T | null;
  /** Whether the request has ended, either way. */
  settled: boolean;
}

export function useQuietAnswer<T extends object>(path: string): QuietAnswer<T> {
  const [value, setValue] = useState<T | null>(null);
  const [settled, setSettled] = useState(false);

  const loads = useRequestSequence(path);
  const load = useCallback(() => {
    const ticket = loads.begin();
    api
      .get<T>(path)
      .then((answer) => {
        if (ticket() && answer && typeof answer === 'object') setValue(answer);
      })
      .catch(() => {})
      .finally(() => {
        if (ticket()) setSettled(true);
      });
  }, [path, loads]);

  useEffect(load, [load]);
  useReloadOnResume(load);

  return { value, settled };
}
