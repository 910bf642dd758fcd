// One GET when a card is first shown, quiet on failure: the card draws nothing until the answer
// (or the failure) has come, then its figures or its fallback.
import { useEffect, useState } from 'react';
import { api } from './api';

export interface QuietAnswer<T> {
  /** The answer when it was an object; null before it came, after a failure or for anything else. */
  value: T | null;
  /** Whether the request has ended, either way. */
  settled: boolean;
}

export function useQuietAnswer<T extends object>(path: string): QuietAnswer<T> {
  const [value, setValue] = useState<T | null>(null);
  const [settled, setSettled] = useState(false);

  useEffect(() => {
    let mounted = true;
    api
      .get<T>(path)
      .then((answer) => {
        if (mounted && answer && typeof answer === 'object') setValue(answer);
      })
      .catch(() => {})
      .finally(() => {
        if (mounted) setSettled(true);
      });
    return () => {
      mounted = false;
    };
  }, [path]);

  return { value, settled };
}
