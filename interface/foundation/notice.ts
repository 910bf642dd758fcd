// A notice that goes away 3000 ms after the last one was set.
import { useCallback, useEffect, useRef, useState } from 'react';

/** How long a notice stays after the last one was set. */
export const NOTICE_MS = 3000;

/** One notice slot: `show` replaces the text and restarts the 3000 ms that clear it. */
export function useNotice(): [string | null, (message: string) => void] {
  const [notice, setNotice] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  const show = useCallback((message: string) => {
    if (timer.current !== null) clearTimeout(timer.current);
    setNotice(message);
    timer.current = setTimeout(() => {
      timer.current = null;
      setNotice(null);
    }, NOTICE_MS);
  }, []);

  return [notice, show];
}
