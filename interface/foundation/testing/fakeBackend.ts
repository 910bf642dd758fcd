// Test helper: a fake host whose proxy_request answers from a table of routes, so that views are
// exercised through the real ApiClient. A handler's plain value is a 200 answer; `reply(status,
// body)` gives any status; a thrown error becomes a failure of the bridge itself; a promise
// lets a test decide when the answer arrives.
import { act } from '@testing-library/react';
import { envelope, installFakeHost, splitPath, type FakeHost, type ProxyArgs } from './fakeHost';

export interface FakeRequest {
  method: string;
  path: string;
  query: URLSearchParams;
  body: unknown;
}

export type Handler = (req: FakeRequest) => unknown;

const REPLY = Symbol('reply');

export function reply(status: number, body: unknown) {
  return { [REPLY]: true, status, body };
}

export interface FakeBackend {
  host: FakeHost;
  /** Sets (or replaces) the handler of "METHOD /path". */
  on(route: string, handler: Handler | unknown): void;
  /** Requests received for "METHOD /path" (path without the query). */
  requests(route: string): (ProxyArgs & { query: URLSearchParams; json: unknown })[];
  /** From now on every request fails as a stopped backend's would (no answer at all). */
  stop(): void;
  /** Answers again from the table. */
  start(): void;
  uninstall(): void;
}

/** The host's failure text for a backend that does not answer. */
export const REFUSED = 'Network error: Connection refused';

export function fakeBackend(routes: Record<string, Handler | unknown> = {}): FakeBackend {
  const table = new Map<string, Handler>();
  const on = (route: string, handler: Handler | unknown) =>
    table.set(route, typeof handler === 'function' ? (handler as Handler) : () => handler);
  Object.entries(routes).forEach(([k, v]) => on(k, v));

  let stopped = false;
  const host = installFakeHost(async (cmd, args) => {
    if (cmd !== 'proxy_request') throw new Error(`unexpected command ${cmd}`);
    if (stopped) throw REFUSED;
    const a = args as unknown as ProxyArgs;
    const { path, query } = splitPath(a.path);
    const handler = table.get(`${a.method} ${path}`);
    if (!handler) return envelope(404, { detail: 'Not Found' });
    const answer = await handler({ method: a.method, path, query, body: a.body ? JSON.parse(a.body) : null });
    if (answer && typeof answer === 'object' && REPLY in answer) {
      const r = answer as unknown as { status: number; body: unknown };
      return envelope(r.status, r.body);
    }
    return envelope(200, answer);
  });

  return {
    host,
    on,
    requests: (route) => {
      const [method, path] = route.split(' ');
      return host
        .proxied()
        .filter((c) => c.method === method && splitPath(c.path).path === path)
        .map((c) => ({ ...c, query: splitPath(c.path).query, json: c.body ? JSON.parse(c.body) : null }));
    },
    stop: () => {
      stopped = true;
    },
    start: () => {
      stopped = false;
    },
    uninstall: () => host.uninstall(),
  };
}

/** Lets pending answers and the renders they cause run. */
export const flush = () =>
  act(async () => {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  });

/** A promise with its resolve function, for answers that arrive when the test says so. */
export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
