import { Suspense, type ComponentType } from 'react';
import { act, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { lazyView, prefetchOnceSignedIn, prefetchWhenIdle, type LazyView } from './lazyView';

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const Page: ComponentType = () => <p>the page</p>;

function show(view: LazyView) {
  return render(
    <Suspense fallback={<p>waiting</p>}>
      <view.View />
    </Suspense>,
  );
}

describe('lazyView', () => {
  it('waits for its code on the first visit, then shows the page; the code is fetched once', async () => {
    const code = deferred<ComponentType>();
    let loads = 0;
    const view = lazyView(() => {
      loads += 1;
      return code.promise;
    });
    show(view);
    expect(screen.getByText('waiting')).toBeInTheDocument();
    await act(async () => code.resolve(Page));
    expect(screen.getByText('the page')).toBeInTheDocument();
    await view.prefetch();
    expect(loads).toBe(1);
  });

  it('once prefetched, a visit renders at once without the placeholder', async () => {
    const view = lazyView(() => Promise.resolve(Page));
    await view.prefetch();
    show(view);
    expect(screen.getByText('the page')).toBeInTheDocument();
    expect(screen.queryByText('waiting')).toBeNull();
  });

  it('a failed prefetch is tried again on the next call', async () => {
    let calls = 0;
    const view = lazyView(() => (++calls === 1 ? Promise.reject(new Error('offline')) : Promise.resolve(Page)));
    await expect(view.prefetch()).rejects.toThrow('offline');
    await view.prefetch();
    expect(calls).toBe(2);
    show(view);
    expect(screen.getByText('the page')).toBeInTheDocument();
  });
});

describe('prefetchWhenIdle', () => {
  function idleQueue() {
    const queue: Array<() => void> = [];
    let cancelled = 0;
    const idle = (run: () => void) => {
      queue.push(run);
      return () => {
        cancelled += 1;
      };
    };
    return { queue, idle, cancelledCount: () => cancelled };
  }

  it('fetches one view per idle period, in order, going on past a failure', async () => {
    const order: string[] = [];
    const make = (name: string, fail = false) =>
      lazyView(() => {
        order.push(name);
        return fail ? Promise.reject(new Error(name)) : Promise.resolve(Page);
      });
    const { queue, idle } = idleQueue();
    prefetchWhenIdle([make('a'), make('b', true), make('c')], idle);
    expect(order).toEqual([]); // nothing before the page is idle
    for (const expected of [['a'], ['a', 'b'], ['a', 'b', 'c']]) {
      expect(queue).toHaveLength(1);
      await act(async () => queue.shift()!());
      expect(order).toEqual(expected);
    }
    expect(queue).toHaveLength(0);
  });

  it('cancelling stops the remaining fetches', async () => {
    const order: string[] = [];
    const make = (name: string) =>
      lazyView(() => {
        order.push(name);
        return Promise.resolve(Page);
      });
    const { queue, idle, cancelledCount } = idleQueue();
    const cancel = prefetchWhenIdle([make('a'), make('b')], idle);
    await act(async () => queue.shift()!());
    cancel();
    expect(cancelledCount()).toBe(1);
    queue.splice(0).forEach((run) => run()); // a late idle call after the cancel does nothing
    expect(order).toEqual(['a']);
  });
});

describe('prefetchOnceSignedIn', () => {
  function session(signedIn: boolean) {
    let state = signedIn;
    const listeners = new Set<() => void>();
    return {
      has: () => state,
      subscribe: (changed: () => void) => {
        listeners.add(changed);
        return () => listeners.delete(changed);
      },
      set(v: boolean) {
        state = v;
        [...listeners].forEach((l) => l());
      },
      listeners,
    };
  }
  function recorder() {
    const order: string[] = [];
    const make = (name: string) =>
      lazyView(() => {
        order.push(name);
        return Promise.resolve(Page);
      });
    const queue: Array<() => void> = [];
    const idle = (run: () => void) => {
      queue.push(run);
      return () => {};
    };
    return { order, make, queue, idle };
  }

  it.each([
    ['signed out: nothing until a session starts, then the frame at once and the views when idle', false],
    ['a stored session: the frame at once', true],
  ])('%s', async (_name, stored) => {
    const s = session(stored);
    const { order, make, queue, idle } = recorder();
    prefetchOnceSignedIn(s.has, s.subscribe, make('frame'), [make('a'), make('b')], idle);
    if (!stored) {
      expect(order).toEqual([]);
      expect(queue).toHaveLength(0);
      s.set(true);
    }
    expect(order).toEqual(['frame']);
    expect(s.listeners.size).toBe(0); // it listens no longer
    await act(async () => queue.shift()!());
    await act(async () => queue.shift()!());
    expect(order).toEqual(['frame', 'a', 'b']);
    s.set(false);
    s.set(true);
    expect(order).toEqual(['frame', 'a', 'b']); // once only
  });

  it('a cancel before any session stops listening', () => {
    const s = session(false);
    const { order, make, idle } = recorder();
    const cancel = prefetchOnceSignedIn(s.has, s.subscribe, make('frame'), [make('a')], idle);
    cancel();
    s.set(true);
    expect(order).toEqual([]);
  });
});
