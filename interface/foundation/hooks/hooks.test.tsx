import { act, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, flush } from '../testing/fakeBackend';
import { useInFlight } from './useInFlight';
import { usePolling, type PollingOptions } from './usePolling';
import { useRequestSequence } from './useRequestSequence';

describe('useInFlight', () => {
  function Rows({ work }: { work: (id: string) => Promise<unknown> }) {
    const inFlight = useInFlight();
    return (
      <ul>
        {['a', 'b'].map((id) => (
          <li key={id}>
            <button type="button" disabled={inFlight.has(id)} onClick={() => void inFlight.run(id, () => work(id), 'go').catch(() => {})}>
              {`${id}:${inFlight.tag(id) ?? 'idle'}`}
            </button>
          </li>
        ))}
      </ul>
    );
  }

  it('starts one request for a double click and keeps each row busy until its own answer', async () => {
    const answers = new Map<string, ReturnType<typeof deferred>>();
    const calls: string[] = [];
    render(
      <Rows
        work={(id) => {
          calls.push(id);
          const d = deferred();
          answers.set(id, d);
          return d.promise;
        }}
      />,
    );
    const a = screen.getByRole('button', { name: 'a:idle' });
    // Two clicks in the same tick, before any render.
    act(() => {
      a.click();
      a.click();
    });
    fireEvent.click(screen.getByRole('button', { name: 'b:idle' }));
    expect(calls).toEqual(['a', 'b']);
    // b answers first: a stays busy.
    answers.get('b')!.resolve(null);
    await flush();
    expect(screen.getByRole('button', { name: 'a:go' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'b:idle' })).toBeEnabled();
    // A failure ends a's flight too.
    answers.get('a')!.reject(new Error('x'));
    await flush();
    expect(screen.getByRole('button', { name: 'a:idle' })).toBeEnabled();
  });

  it('gives each run its own signal: cancel aborts only that row\'s, leaving the view aborts the rest', async () => {
    const signals = new Map<string, AbortSignal>();
    let cancel: (id: string) => void = () => {};
    function Cancellable() {
      const inFlight = useInFlight();
      cancel = inFlight.cancel;
      return (
        <>
          {['a', 'b'].map((id) => (
            <button
              key={id}
              type="button"
              onClick={() =>
                void inFlight.run(id, (signal) => {
                  signals.set(id, signal);
                  return new Promise<void>(() => {});
                })
              }
            >
              {id}
            </button>
          ))}
        </>
      );
    }
    const { unmount } = render(<Cancellable />);
    fireEvent.click(screen.getByRole('button', { name: 'a' }));
    fireEvent.click(screen.getByRole('button', { name: 'b' }));
    act(() => cancel('a'));
    expect(signals.get('a')!.aborted).toBe(true);
    expect(signals.get('b')!.aborted).toBe(false);
    unmount();
    expect(signals.get('b')!.aborted).toBe(true);
  });
});

describe('useRequestSequence', () => {
  function Search({ fetch }: { fetch: (q: string) => Promise<string> }) {
    const [choice, setChoice] = useState('x');
    const [shown, setShown] = useState('none');
    const seq = useRequestSequence(choice);
    const load = async (q: string) => {
      const ticket = seq.begin();
      const answer = await fetch(q);
      if (ticket()) setShown(answer);
    };
    const act1 = async () => {
      const ticket = seq.scope();
      const answer = await fetch('action');
      if (ticket()) setShown(answer);
    };
    return (
      <div>
        <p data-testid="shown">{shown}</p>
        <button type="button" onClick={() => void load('one')}>one</button>
        <button type="button" onClick={() => void load('two')}>two</button>
        <button type="button" onClick={() => void act1()}>action</button>
        <button type="button" onClick={() => seq.drop()}>clear</button>
        <button type="button" onClick={() => setChoice('y')}>switch</button>
      </div>
    );
  }

  function harness() {
    const pending = new Map<string, ReturnType<typeof deferred<string>>>();
    const fetch = (q: string) => {
      const d = deferred<string>();
      pending.set(q, d);
      return d.promise;
    };
    const view = render(<Search fetch={fetch} />);
    const answer = async (q: string) => {
      pending.get(q)!.resolve(q);
      await flush();
    };
    return { view, answer, click: (name: string) => fireEvent.click(screen.getByRole('button', { name })) };
  }
  const shown = () => screen.getByTestId('shown').textContent;

  it.each([
    ['a later load', 'two'],
    ['a drop', 'clear'],
    ['a new choice', 'switch'],
  ])('drops an earlier load once %s happened', async (_what, button) => {
    const h = harness();
    h.click('one');
    h.click(button);
    await h.answer('one');
    expect(shown()).toBe('none');
    if (button === 'two') {
      await h.answer('two');
      expect(shown()).toBe('two');
    }
  });

  it('lets a late action answer land under the same choice, not under another', async () => {
    const h = harness();
    h.click('action');
    h.click('two');
    await h.answer('action');
    expect(shown()).toBe('action');
    h.click('action');
    h.click('switch');
    await h.answer('action');
    expect(shown()).toBe('action'); // unchanged from before: the second answer was dropped
  });

  it('drops answers that arrive after unmount', async () => {
    const h = harness();
    h.click('one');
    h.view.unmount();
    await h.answer('one'); // would warn or throw if it set state
  });
});

describe('usePolling', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
    delete (document as unknown as Record<string, unknown>).visibilityState;
  });
  const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms).then(() => undefined));
  const hide = (hidden: boolean) =>
    act(() => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
      document.dispatchEvent(new Event('visibilitychange'));
    });
  const poll = (tick: () => unknown, options?: PollingOptions) =>
    renderHook(() => usePolling(tick as () => Promise<unknown>, 1000, options));

  it('pauses while hidden and asks once at once when shown after a left-out tick, then keeps the period from there', async () => {
    const tick = vi.fn();
    poll(tick);
    await wait(1000);
    expect(tick).toHaveBeenCalledTimes(1);
    hide(true);
    await wait(5000);
    expect(tick).toHaveBeenCalledTimes(1);
    hide(false);
    expect(tick).toHaveBeenCalledTimes(2);
    await wait(999);
    expect(tick).toHaveBeenCalledTimes(2);
    await wait(1);
    expect(tick).toHaveBeenCalledTimes(3);
  });

  it('keeps ticking while hidden when the holder says so', async () => {
    const tick = vi.fn();
    poll(tick, { whileHidden: () => true });
    hide(true);
    await wait(3000);
    expect(tick).toHaveBeenCalledTimes(3);
    hide(false);
    expect(tick).toHaveBeenCalledTimes(3);
  });

  it('never asks over a tick still on its way, and slows down after failures until one is answered', async () => {
    const slow = deferred<boolean>();
    const outcomes: Promise<boolean>[] = [slow.promise, Promise.resolve(false), Promise.reject(new Error('down')), Promise.resolve(true)];
    outcomes.forEach((o) => o.catch(() => {}));
    const at: number[] = [];
    const start = Date.now();
    const tick = vi.fn(() => {
      at.push(Date.now() - start);
      return outcomes.shift() ?? Promise.resolve(true);
    });
    poll(tick, { backoffMaxMs: 4000 });
    // The first tick takes 2.5 s: the ticks due meanwhile are left out, the pace stays.
    await wait(3500);
    expect(at).toEqual([1000]);
    slow.resolve(true);
    await wait(500);
    expect(at).toEqual([1000, 4000]);
    // Failed: the next after 2 s, then after 4 s (the most); answered: the period again.
    await wait(2000 + 4000 + 1000 + 1000);
    expect(at).toEqual([1000, 4000, 6000, 10000, 11000, 12000]);
  });
});
