// Loads a view's data again on each resume (the backend answering again after an outage, the
// window back after a long time away, the network back). The reload should be quiet: data that is
// already shown stays until the new answer replaces it.
import { useEffect, useRef } from 'react';
import { useReachability } from '../reachability';

export function useReloadOnResume(reload: () => void): void {
  const latest = useRef(reload);
  useEffect(() => {
    latest.current = reload;
  });
  useEffect(() => {
    let seen = useReachability.getState().resumes;
    return useReachability.subscribe((s) => {
      if (s.resumes === seen) return;
      seen = s.resumes;
      latest.current();
    });
  }, []);
}
