// Whether the backend answers, and the moments a view should load its data again ("resumes").
//
// Every request of the API client reports whether it got an answer. A request that got none is
// checked at once with a probe (so that one odd failure does not count as an outage); when the
// probe gets none either the backend counts as unreachable, and the probe runs again after 3 s,
// then after twice as long each time up to 30 s, until something answers. An answer that arrives
// while a probe is on its way wins over that probe's failure. While the page is hidden nothing is
// probed; shown again, an unreachable backend is probed at once.
//
// A resume is counted when the backend answers again after being unreachable, when the window is
// shown or focused again after more than five minutes away, and on the browser's online event.
// Resumes close together are one: a wave of reloads is not followed by another within a few
// seconds unless the backend went away in between. Views follow the count with useReloadOnResume.
import { create } from 'zustand';
import { api, observeAnswers } from './api';

/** Period of the first probe while the backend is unreachable; doubled after each failed probe. */
export const PROBE_INTERVAL_MS = 3000;
/** The longest period between probes while the backend stays away. */
export const PROBE_MAX_INTERVAL_MS = 30_000;
/** A window shown or focused again after more than this long away counts as a resume. */
export const AWAY_RESUME_MS = 5 * 60 * 1000;
/** Resumes within this time of the last wave of reloads join it (unless the backend went away). */
export const RESUME_MERGE_MS = 5000;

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
let nextProbeDelay = PROBE_INTERVAL_MS;
// Counts the answers of requests, so that a probe can tell whether one came while it ran.
let answers = 0;
let lastWaveAt: number | null = null;
let awayAgainSinceWave = false;
// Bumped by the reset of tests: a probe that ends after it changes nothing.
let generation = 0;

function pageHidden(): boolean {
  return typeof document !== 'undefined' && document.visibilityState === 'hidden';
}

function stopTimer(): void {
  if (probeTimer !== null) clearTimeout(probeTimer);
  probeTimer = null;
}

/** One wave of reloads, unless one went out moments ago and the backend stayed meanwhile. */
function resume(): void {
  const now = Date.now();
  if (!awayAgainSinceWave && lastWaveAt !== null && now - lastWaveAt < RESUME_MERGE_MS) return;
  lastWaveAt = now;
  awayAgainSinceWave = false;
  useReachability.setState((s) => ({ resumes: s.resumes + 1 }));
}

function answered(): void {
  answers++;
  stopTimer();
  nextProbeDelay = PROBE_INTERVAL_MS;
  const { reach } = useReachability.getState();
  if (reach === 'unreachable') {
    useReachability.setState({ reach: 'reachable' });
    resume();
  } else if (reach === 'unknown') useReachability.setState({ reach: 'reachable' });
}

function scheduleProbe(): void {
  stopTimer();
  // A hidden page is probed again once it is shown.
  if (pageHidden()) return;
  const delay = nextProbeDelay;
  nextProbeDelay = Math.min(nextProbeDelay * 2, PROBE_MAX_INTERVAL_MS);
  probeTimer = setTimeout(() => {
    probeTimer = null;
    probeNow();
  }, delay);
}

function unanswered(): void {
  if (useReachability.getState().reach !== 'unreachable') {
    useReachability.setState({ reach: 'unreachable' });
    awayAgainSinceWave = true;
  }
  scheduleProbe();
}

/** Asks the backend once now (unless a probe already runs) and records the outcome. */
export function probeNow(): void {
  if (probing) return;
  probing = true;
  stopTimer();
  const mine = generation;
  const answersBefore = answers;
  void api
    .probe()
    .catch(() => false)
    .then((ok) => {
      if (mine !== generation) return;
      probing = false;
      if (ok) answered();
      // A request answered while the probe was on its way: that answer is the newer word.
      else if (answers === answersBefore) unanswered();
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
  if (useReachability.getState().reach === 'unreachable') {
    // The probe paused while hidden (or a long period is running after a long time away): ask
    // now rather than after the rest of it.
    const longAway = since !== null && Date.now() - since > AWAY_RESUME_MS;
    if (probeTimer === null || longAway) probeNow();
    return;
  }
  if (since !== null && Date.now() - since > AWAY_RESUME_MS) backAgain();
}

function visibilityChanged(): void {
  if (pageHidden()) {
    leaving();
    stopTimer();
  } else {
    returning();
  }
}

let installed = false;

function install(): void {
  if (installed || typeof window === 'undefined') return;
  installed = true;
  observeAnswers(noteRequest);
  document.addEventListener('visibilitychange', visibilityChanged);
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
  nextProbeDelay = PROBE_INTERVAL_MS;
  answers = 0;
  lastWaveAt = null;
  awayAgainSinceWave = false;
  useReachability.setState({ reach: 'unknown', resumes: 0 });
}
