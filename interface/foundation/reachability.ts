// Whether the backend answers, and the moments a view should load its data again ("resumes").
//
// Every request of the API client reports whether it got an answer. A request that got none is
// checked at once with a probe (so that one odd failure does not count as an outage); when the
// probe gets none either the backend counts as unreachable, and the probe runs every 3 s until
// something answers again. A resume is counted when the backend answers again after being
// unreachable, when the window is shown or focused again after more than five minutes away, and
// on the browser's online event. Views follow the count with useReloadOnResume.
import { create } from 'zustand';
import { api, observeAnswers } from './api';

/** Period of the probe while the backend is unreachable. */
export const PROBE_INTERVAL_MS = 3000;
/** A window shown or focused again after more than this long away counts as a resume. */
export const AWAY_RESUME_MS = 5 * 60 * 1000;

/** "unknown" until the first request has ended either way. */
export type Reach = 'unknown' | 'reachable' | 'unreachable';

export interface ReachabilityState {
  reach: Reach;
  /** Counts the resumes since the interface started. */
  resumes: number;
}

export const useReachability = create<ReachabilityState>()(() => ({ reach: 'unknown', resumes: 0 }));

/** Whether the backend answers, for views that say so (re-renders on a change only). */
export function useBackendReach(): Reach {
  return useReachability((s) => s.reach);
}

let probeTimer: ReturnType<typeof setTimeout> | null = null;
let probing = false;
let awaySince: number | null = null;
// Bumped by the reset of tests: a probe that ends after it changes nothing.
let generation = 0;

function stopTimer(): void {
  if (probeTimer !== null) clearTimeout(probeTimer);
  probeTimer = null;
}

function resume(): void {
  useReachability.setState((s) => ({ resumes: s.resumes + 1 }));
}

function answered(): void {
  stopTimer();
  const { reach } = useReachability.getState();
  if (reach === 'unreachable') useReachability.setState((s) => ({ reach: 'reachable', resumes: s.resumes + 1 }));
  else if (reach === 'unknown') useReachability.setState({ reach: 'reachable' });
}

function unanswered(): void {
  if (useReachability.getState().reach !== 'unreachable') useReachability.setState({ reach: 'unreachable' });
  stopTimer();
  probeTimer = setTimeout(() => {
    probeTimer = null;
    probeNow();
  }, PROBE_INTERVAL_MS);
}

/** Asks the backend once now (unless a probe already runs) and records the outcome. */
export function probeNow(): void {
  if (probing) return;
  probing = true;
  stopTimer();
  const mine = generation;
  void api
    .probe()
    .catch(() => false)
    .then((ok) => {
      if (mine !== generation) return;
      probing = false;
      if (ok) answered();
      else unanswered();
    });
}

/** What the API client reports after each request. */
export function noteRequest(gotAnswer: boolean): void {
  if (gotAnswer) {
    answered();
    return;
  }
  // While unreachable the periodic probe already runs; otherwise the failure is checked first.
  if (useReachability.getState().reach !== 'unreachable') probeNow();
}

/** A moment the data shown may have gone stale: a resume, or a probe first when unreachable. */
function backAgain(): void {
  if (useReachability.getState().reach === 'unreachable') probeNow();
  else resume();
}

function leaving(): void {
  if (awaySince === null) awaySince = Date.now();
}

function returning(): void {
  const since = awaySince;
  awaySince = null;
  if (since !== null && Date.now() - since > AWAY_RESUME_MS) backAgain();
}

let installed = false;

function install(): void {
  if (installed || typeof window === 'undefined') return;
  installed = true;
  observeAnswers(noteRequest);
  document.addEventListener('visibilitychange', () => (document.visibilityState === 'hidden' ? leaving() : returning()));
  window.addEventListener('blur', leaving);
  window.addEventListener('focus', returning);
  window.addEventListener('online', backAgain);
}

install();

/** Back to the state at start: unknown, no resumes, no probe pending (for tests). */
export function resetReachability(): void {
  generation++;
  stopTimer();
  probing = false;
  awaySince = null;
  useReachability.setState({ reach: 'unknown', resumes: 0 });
}
