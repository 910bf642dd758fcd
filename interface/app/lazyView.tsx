import { lazy, useState, type ComponentType } from 'react';
import { ViewCodeError } from '../foundation/widgets/ViewErrorBoundary';

/** A routed view whose code is fetched on its first visit, or earlier through `prefetch`. */
export interface LazyView {
  /** Renders the view; suspends while its code is still on its way. */
  View: ComponentType;
  /** Starts fetching the code (once; again after a failure) and resolves when it is there. */
  prefetch: () => Promise<unknown>;
}

export function lazyView(load: () => Promise<ComponentType>): LazyView {
  let loaded: ComponentType | undefined;
  let pending: Promise<ComponentType> | undefined;
  const prefetch = () =>
    (pending ??= load().then(
      (component) => (loaded = component),
      (error: unknown) => {
        pending = undefined;
        throw new ViewCodeError(error);
      },
    ));
  // A lazy component keeps its first outcome for good, a failure included: each fetch of the code
  // gets a lazy component of its own, so that a later visit (or a retry) asks for it again.
  let Lazy: ComponentType | undefined;
  let lazyFor: Promise<ComponentType> | undefined;
  function View() {
    // Code that is already here renders at once, without a round through Suspense; the choice
    // is fixed per mount so that a view never remounts when its code arrives.
    const [Shown] = useState<ComponentType>(() => {
      if (loaded) return loaded;
      const fetching = prefetch();
      if (!Lazy || lazyFor !== fetching) {
        Lazy = lazy(() => fetching.then((component) => ({ default: component })));
        lazyFor = fetching;
      }
      return Lazy;
    });
    return <Shown />;
  }
  return { View, prefetch };
}

type Idle = (run: () => void) => () => void;

/** The browser's idle callback where there is one, a short timer elsewhere. */
const whenIdle: Idle = (run) => {
  const w = window as Window & {
    requestIdleCallback?: (cb: () => void, o?: { timeout: number }) => number;
    cancelIdleCallback?: (id: number) => void;
  };
  if (w.requestIdleCallback && w.cancelIdleCallback) {
    const id = w.requestIdleCallback(run, { timeout: 2000 });
    return () => w.cancelIdleCallback!(id);
  }
  const id = window.setTimeout(run, 300);
  return () => window.clearTimeout(id);
};

/**
 * Fetches the views' code one after the other, each when the page is idle, so that a later
 * first visit finds it there. A failure is left for that visit to meet. Returns a cancel.
 */
export function prefetchWhenIdle(views: readonly LazyView[], idle: Idle = whenIdle): () => void {
  let cancelled = false;
  let cancelWait = () => {};
  const next = (i: number) => {
    if (cancelled || i >= views.length) return;
    cancelWait = idle(() => {
      if (cancelled) return;
      views[i].prefetch().then(
        () => next(i + 1),
        () => next(i + 1),
      );
    });
  };
  next(0);
  return () => {
    cancelled = true;
    cancelWait();
  };
}

/**
 * Nothing of the signed-in app is fetched while nobody is signed in: once `hasSession` says there
 * is one (at once for a stored session), `first` is fetched straight away and the `rest` when the
 * page is idle. Returns a cancel.
 */
export function prefetchOnceSignedIn(
  hasSession: () => boolean,
  subscribe: (changed: () => void) => () => void,
  first: LazyView,
  rest: readonly LazyView[],
  idle: Idle = whenIdle,
): () => void {
  let cancelPrefetch: (() => void) | undefined;
  let unsubscribe = () => {};
  const start = () => {
    if (cancelPrefetch || !hasSession()) return;
    unsubscribe();
    first.prefetch().catch(() => {});  // a failure is left for the visit to meet
    cancelPrefetch = prefetchWhenIdle(rest, idle);
  };
  unsubscribe = subscribe(start);
  start();
  return () => {
    unsubscribe();
    cancelPrefetch?.();
  };
}
