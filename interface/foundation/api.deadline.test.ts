// Every request ends: its deadline, a cancel, identical GETs shared, and a 401 sent again once
// the session is renewed -- along both ways (the host bridge and plain HTTP against a real
// loopback server that never answers).
import { createServer, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { AI_WORK_TIMEOUT_MS, ApiClient, ApiError, READ_TIMEOUT_MS, isCancelled, observeAnswers } from './api';
import { envelope, installFakeHost, type FakeHost } from './testing/fakeHost';
import { deferred } from './testing/fakeBackend';

// A loopback server: /hang never answers; anything else answers with the path and the token.
let server: Server;
let base: string;
let hits: string[];
const hung: ServerResponse[] = [];
beforeAll(async () => {
  server = createServer((req, res) => {
    hits.push(`${req.method} ${req.url} ${req.headers.authorization ?? '-'}`);
    if (req.url?.includes('/hang')) {
      hung.push(res);
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ path: req.url }));
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/api/v1`;
});
afterAll(() => {
  hung.forEach((r) => r.destroy());
  server.closeAllConnections();
  return new Promise<void>((r) => server.close(() => r()));
});

let told: boolean[];
let stopObserving: () => void;
beforeEach(() => {
  hits = [];
  told = [];
  stopObserving = observeAnswers((a) => told.push(a));
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
});
afterEach(() => {
  stopObserving();
  vi.useRealTimers();
});

/** The outcome of `p` so far: pending, or its value or error. */
function watch<T>(p: Promise<T>) {
  const seen: { done: boolean; value?: T; error?: unknown } = { done: false };
  p.then(
    (value) => Object.assign(seen, { done: true, value }),
    (error) => Object.assign(seen, { done: true, error }),
  );
  return seen;
}

const settle = (ms: number) => vi.advanceTimersByTimeAsync(ms);

/** Lets real time pass (sockets, fetch) until `cond` holds, for at most 3 s. */
async function until(cond: () => boolean) {
  const t0 = performance.now();
  while (!cond() && performance.now() - t0 < 3000) await new Promise((r) => setImmediate(r));
}

type Way = 'bridge' | 'direct';
let host: FakeHost | null = null;
afterEach(() => {
  host?.uninstall();
  host = null;
});

/** A client whose backend never answers /hang, along `way`. */
function hangingClient(way: Way): ApiClient {
  if (way === 'bridge') {
    host = installFakeHost((_cmd, args) => {
      const path = String(args.path);
      hits.push(`${args.method} ${path} ${args.token ?? '-'}`);
      if (path.includes('/hang')) return new Promise(() => {});
      return envelope(200, { path });
    });
  }
  return new ApiClient({ baseUrl: base, navigate: () => {} });
}

describe.each<Way>(['bridge', 'direct'])('deadline and cancel (%s)', (way) => {
  it.each([
    ['a read', undefined, READ_TIMEOUT_MS, '20 秒'],
    ['a request that starts AI work', AI_WORK_TIMEOUT_MS, AI_WORK_TIMEOUT_MS, '120 秒'],
  ])('%s ends as unanswered at its deadline, not before', async (_name, timeoutMs, deadline, words) => {
    const client = hangingClient(way);
    const seen = watch(client.post('/hang', { input: 'x' }, { timeoutMs }));
    await until(() => hits.length > 0);
    if (way === 'bridge') {
      // The host is told the same deadline, and ends its transfer there too.
      const sent = host!.proxied()[0].timeout_ms!;
      expect(sent).toBeLessThanOrEqual(deadline);
      expect(sent).toBeGreaterThan(deadline - 1000);
    }
    await settle(deadline - 1);
    expect(seen.done).toBe(false);
    await settle(1);
    await until(() => seen.done);
    expect(seen.error).toBeInstanceOf(ApiError);
    expect(seen.error).toMatchObject({ status: 0, noAnswer: 'timeout' });
    expect((seen.error as ApiError).message).toContain(words);
    // No answer is news for the reachability check.
    expect(told).toEqual([false]);
  });

  it('a cancelled request ends at once as cancelled, and says nothing about the backend', async () => {
    const client = hangingClient(way);
    const stop = new AbortController();
    const seen = watch(client.get('/hang', undefined, { signal: stop.signal }));
    await until(() => hits.length > 0);
    stop.abort();
    await until(() => seen.done);
    expect(isCancelled(seen.error)).toBe(true);
    expect(seen.error).toMatchObject({ status: 0 });
    await settle(READ_TIMEOUT_MS);
    expect(told).toEqual([]);
  });

  it('identical GETs in flight go out once; another token, query or a POST go out on their own', async () => {
    const client = hangingClient(way);
    localStorage.setItem('token', 't1');
    const a = client.get('/things', { page: 1 });
    const b = client.get('/things', { page: 1 });
    const c = client.get('/things', { page: 2 });
    const d = client.get('/things', { page: 1 }, { headers: { Authorization: 'Bearer other' } });
    const e = client.post('/things');
    const answers = await Promise.all([a, b, c, d, e]);
    expect(answers[0]).toEqual(answers[1]);
    const gets = hits.filter((h) => h.startsWith('GET'));
    expect(gets).toHaveLength(3);
    // Once answered, the next one goes out again.
    await client.get('/things', { page: 1 });
    expect(hits.filter((h) => h.startsWith('GET'))).toHaveLength(4);
  });

  it('one caller of a shared GET cancelling leaves the other waiting', async () => {
    const client = hangingClient(way);
    const leaving = new AbortController();
    const first = watch(client.get('/hang', undefined, { signal: leaving.signal }));
    const second = watch(client.get('/hang'));
    await until(() => hits.length > 0);
    leaving.abort();
    await until(() => first.done);
    expect(isCancelled(first.error)).toBe(true);
    expect(second.done).toBe(false);
    expect(hits).toHaveLength(1);
    await settle(READ_TIMEOUT_MS);
    await until(() => second.done);
    expect(second.error).toMatchObject({ status: 0, noAnswer: 'timeout' });
  });
});

describe('a 401', () => {
  it('for the stored token waits for the session keeper and is sent again with the renewed token', async () => {
    let refusals = 0;
    host = installFakeHost((_cmd, args) => {
      hits.push(String(args.token));
      return args.token === 'fresh' ? envelope(200, { ok: true }) : envelope(401, { detail: 'expired' });
    });
    const client = new ApiClient({ navigate: () => {} });
    const renewed = deferred<string | null>();
    const refusedWith: (string | null)[] = [];
    client.setSessionKeeper({
      refused: (token) => {
        refusals++;
        refusedWith.push(token);
        return renewed.promise;
      },
    });
    localStorage.setItem('token', 'stale');
    const seen = watch(client.post('/command', { input: '整理订单' }));
    await until(() => refusals === 1);
    expect(refusedWith).toEqual(['stale']);
    // The wait for the password is not the backend's time: no deadline runs out meanwhile.
    await settle(AI_WORK_TIMEOUT_MS * 2);
    expect(seen.done).toBe(false);
    localStorage.setItem('token', 'fresh');
    renewed.resolve('fresh');
    await until(() => seen.done);
    expect(seen.value).toEqual({ ok: true });
    expect(hits).toEqual(['stale', 'fresh']);
  });

  it('for a token that is no longer stored never touches the fresh one: the request goes again with it', async () => {
    const gate = deferred();
    host = installFakeHost(async (_cmd, args) => {
      hits.push(String(args.token));
      if (args.token === 'old') {
        await gate.promise;
        return envelope(401, {});
      }
      return envelope(200, { ok: args.token });
    });
    const navigate = vi.fn();
    const client = new ApiClient({ navigate });
    const keeper = { refused: vi.fn(async () => null) };
    client.setSessionKeeper(keeper);
    localStorage.setItem('token', 'old');
    const seen = watch(client.get('/tasks'));
    await until(() => hits.length === 1);
    // Signed in again while the old request was on its way.
    localStorage.setItem('token', 'new');
    gate.resolve(undefined);
    await until(() => seen.done);
    expect(seen.value).toEqual({ ok: 'new' });
    expect(localStorage.getItem('token')).toBe('new');
    expect(keeper.refused).not.toHaveBeenCalled();
    expect(navigate).not.toHaveBeenCalled();
  });

  it('of a request outside the session (a wrong password) is its own answer', async () => {
    host = installFakeHost(() => envelope(401, { detail: 'bad' }));
    const client = new ApiClient({ navigate: () => {} });
    const keeper = { refused: vi.fn(async () => 'never') };
    client.setSessionKeeper(keeper);
    localStorage.setItem('token', 'live');
    const seen = watch(client.post('/users/login', { email: 'a', password: 'b' }, { session: false }));
    await until(() => seen.done);
    expect(seen.error).toMatchObject({ status: 401 });
    expect(keeper.refused).not.toHaveBeenCalled();
    expect(localStorage.getItem('token')).toBe('live');
  });
});
