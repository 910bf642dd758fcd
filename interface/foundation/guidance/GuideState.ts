// Guide records on the backend: which guidance the user has completed, skipped or dismissed,
// and which guidance the backend thinks is due. Every view that uses them has its own instance.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../api';
import { useReloadOnResume } from '../hooks/useReloadOnResume';
import { isRecord, itemsOf } from '../answers';

/** What a view says when closing a guidance card was not taken by the backend. */
export const GUIDE_DISMISS_FAILED = '提示未能关闭，请稍后重试';

export type GuideType = 'first_use' | 'skill_management' | 'team_expansion' | (string & {});
export type GuideStatus = 'completed' | 'skipped' | 'dismissed' | (string & {});

export interface GuideRecord {
  guide_type: GuideType;
  status: GuideStatus;
  metadata?: Record<string, unknown>;
  [key: string]: unknown;
}

export interface GuideTrigger {
  guide_type: GuideType;
  should_trigger: boolean;
  [key: string]: unknown;
}

export interface GuideState {
  guides: GuideRecord[];
  triggers: GuideTrigger[];
  /** True until both loads have ended. */
  loading: boolean;
  getGuide: (type: GuideType) => GuideRecord | null;
  completeGuide: (type: GuideType, metadata?: Record<string, unknown>) => Promise<GuideRecord | null>;
  skipGuide: (type: GuideType) => Promise<GuideRecord | null>;
  dismissGuide: (type: GuideType) => Promise<GuideRecord | null>;
}

/** Loads the guides and triggers when the holding view is shown. */
export function useGuideState(): GuideState {
  const [guides, setGuides] = useState<GuideRecord[]>([]);
  const [triggers, setTriggers] = useState<GuideTrigger[]>([]);
  const [loading, setLoading] = useState(true);
  const alive = useRef(true);

  const loadTriggers = useCallback(async () => {
    try {
      const answer = await api.get('/onboarding/triggers');
      if (alive.current) setTriggers(itemsOf<GuideTrigger>(answer, 'triggers'));
    } catch {
      // Guidance is optional: keep what was shown.
    }
  }, []);

  const loadGuides = useCallback(
    () =>
      api
        .get('/onboarding/status')
        .then((answer) => {
          if (alive.current) setGuides(itemsOf<GuideRecord>(answer, 'guides'));
        })
        .catch(() => {}),
    [],
  );

  useEffect(() => {
    alive.current = true;
    Promise.all([loadGuides(), loadTriggers()]).then(() => {
      if (alive.current) setLoading(false);
    });
    return () => {
      alive.current = false;
    };
  }, [loadGuides, loadTriggers]);
  useReloadOnResume(() => {
    void loadGuides();
    void loadTriggers();
  });

  const getGuide = useCallback(
    (type: GuideType) => guides.find((g) => g.guide_type === type) ?? null,
    [guides],
  );

  const update = useCallback(
    async (type: GuideType, body: Record<string, unknown>): Promise<GuideRecord | null> => {
      let answer: GuideRecord;
      try {
        answer = await api.put<GuideRecord>(`/onboarding/guides/${encodeURIComponent(type)}`, body);
      } catch {
        return null;
      }
      if (alive.current && isRecord(answer)) {
        setGuides((list) => {
          const i = list.findIndex((g) => g.guide_type === type);
          if (i < 0) return list;
          const next = list.slice();
          next[i] = answer;
          return next;
        });
        void loadTriggers();
      }
      return answer;
    },
    [loadTriggers],
  );

  const completeGuide = useCallback(
    (type: GuideType, metadata?: Record<string, unknown>) =>
      update(type, metadata === undefined ? { status: 'completed' } : { status: 'completed', metadata }),
    [update],
  );
  const skipGuide = useCallback((type: GuideType) => update(type, { status: 'skipped' }), [update]);
  const dismissGuide = useCallback((type: GuideType) => update(type, { status: 'dismissed' }), [update]);

  return { guides, triggers, loading, getGuide, completeGuide, skipGuide, dismissGuide };
}
