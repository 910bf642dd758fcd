// The owner's onboarding profile (industry, problems to solve, team size, whether the first-use
// wizard was finished). Every view that uses it has its own instance.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../api';
import { useReloadOnResume } from '../hooks/useReloadOnResume';

export interface OnboardingProfile {
  industry: string | null;
  pain_points: string[] | null;
  team_size: string | null;
  /** "1" once the wizard was finished; "0" when the backend sends none. */
  onboarding_completed: string;
}

export interface ProfileChanges {
  industry?: string | null;
  pain_points?: string[] | null;
  team_size?: string | null;
  onboarding_completed?: string;
}

export interface ProfileState {
  profile: OnboardingProfile | null;
  loading: boolean;
  needsOnboarding: boolean;
  updateProfile: (changes: ProfileChanges) => Promise<OnboardingProfile | null>;
}

function textOrNull(v: unknown): string | null {
  if (v === undefined || v === null) return null;
  return typeof v === 'string' ? v : String(v);
}

/**
 * The profile from a GET /users/me answer. `pain_points` arrives as JSON text of a list; text
 * that does not parse gives no profile at all (null).
 */
export function profileFromUser(answer: unknown): OnboardingProfile | null {
  if (!answer || typeof answer !== 'object') return null;
  const u = answer as Record<string, unknown>;
  let painPoints: string[] | null = null;
  const raw = u.pain_points;
  if (Array.isArray(raw)) {
    painPoints = raw.map(String);
  } else if (typeof raw === 'string' && raw !== '') {
    let parsed: unknown;
    try {
      parsed = JSON.parse(raw);
    } catch {
      return null;
    }
    painPoints = Array.isArray(parsed) ? parsed.map(String) : null;
  }
  const completed = u.onboarding_completed;
  return {
    industry: textOrNull(u.industry),
    pain_points: painPoints,
    team_size: textOrNull(u.team_size),
    onboarding_completed: completed === undefined || completed === null ? '0' : String(completed),
  };
}

/** Loads the profile (GET /users/me) when the holding view is shown. */
export function useProfileState(): ProfileState {
  const [profile, setProfile] = useState<OnboardingProfile | null>(null);
  const [loading, setLoading] = useState(true);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    api
      .get('/users/me')
      .then((answer) => {
        if (alive.current) setProfile(profileFromUser(answer));
      })
      .catch(() => {
        if (alive.current) setProfile(null);
      })
      .finally(() => {
        if (alive.current) setLoading(false);
      });
    return () => {
      alive.current = false;
    };
  }, []);
  // Asked again on a resume; a failure then keeps the profile held.
  useReloadOnResume(() => {
    api
      .get('/users/me')
      .then((answer) => {
        if (alive.current) setProfile(profileFromUser(answer));
      })
      .catch(() => {});
  });

  const updateProfile = useCallback(async (changes: ProfileChanges) => {
    const answer = await api.put('/users/me/profile', changes);
    const next = profileFromUser(answer);
    if (alive.current) setProfile(next);
    return next;
  }, []);

  const needsOnboarding = profile !== null && profile.onboarding_completed !== '1';
  return { profile, loading, needsOnboarding, updateProfile };
}
