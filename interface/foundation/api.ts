// The one way to reach the backend: through the host's proxy_request command inside the host
// window, straight over HTTP otherwise. Every request has a deadline and may be cancelled; both
// end it as unanswered (status 0). Identical GETs in flight are sent once and shared. A 401 for
// the stored token is handed to the session keeper, which may renew the session and have the
// request sent again.
import { HOST_BRIDGE_NAME, failureText, hostInvoke, isInHost } from './host';

export const API_BASE = 'http://127.0.0.1:8000/api/v1';
export const TOKEN_KEY = 'token';

/**
 * Whole milliseconds left until `deadline` (a Date.now() time): what proxy_request's `timeout_ms`
 * takes, so that the host ends the transfer when the page stops waiting for it (the host counts
 * anything below 1 s as 1 s and anything above 125 s as 125 s). null, the host's own 125 s, for a
 * deadline that is not a number.
 */
export function timeLeftMs(deadline: number): number | null {
  if (Number.isNaN(deadline)) return null;
  return Math.min(Math.max(Math.ceil(deadline - Date.now()), 0), Number.MAX_SAFE_INTEGER);
}

/** The path a reachability probe asks for; any answer at all, whatever its status, counts. */
export const PROBE_PATH = '/health';
/** A probe that has not been answered by then counts as unanswered. */
export const PROBE_TIMEOUT_MS = 5000;

/** Told after every request whether the backend answered it (any status) or not at all. */
export type AnswerObserver = (answered: boolean) => void;

const answerObservers = new Set<AnswerObserver>();

/** Registers an observer of every client's requests; returns its removal. */
export function observeAnswers(observer: AnswerObserver): () => void {
  answerObservers.add(observer);
  return () => answerObservers.delete(observer);
}

function tellObservers(answered: boolean): void {
  answerObservers.forEach((observe) => {
    try {
      observe(answered);
    } catch (e) {
      console.error('Answer observer failed', e);
    }
  });
}

/** A bridge failure that says the backend was not reached (the host's proxy prefixes those so). */
function bridgeFailedToReach(e: unknown): boolean {
  return failureText(e).startsWith('Network error');
}

/** A bridge failure that says the host ended the transfer at its `timeout_ms`. */
function bridgeTimedOut(e: unknown): boolean {
  return failureText(e).startsWith('Network error: no answer within ');
}

export type HttpMethod = 'GET' | 'POST' | 'PUT' | 'DELETE';

/** Query parameters; entries whose value is undefined or null are left out. */
export type QueryParams = Record<string, string | number | boolean | null | undefined>;

/** Reads and saves get an answer within this, or end as unanswered (status 0). */
export const READ_TIMEOUT_MS = 20_000;
/** Requests that start AI work (a command, a generation) may take this long; offer 取消 meanwhile. */
export const AI_WORK_TIMEOUT_MS = 120_000;

export interface RequestOptions {
  method?: HttpMethod;
  headers?: Record<string, string>;
  body?: unknown;
  params?: QueryParams;
  /** Ends the request early (取消); it then fails as unanswered, status 0. */
  signal?: AbortSignal;
  /** The request's deadline; READ_TIMEOUT_MS when not given. */
  timeoutMs?: number;
  /**
   * false for requests that do not belong to a session (sign-in, registration): sent without the
   * stored token, and a 401 is their own answer (a wrong password), never an expired session.
   */
  session?: boolean;
}

/** Why a request got no answer: its deadline passed, it was cancelled, or the network failed. */
export type NoAnswer = 'timeout' | 'aborted' | 'network';

export class ApiError extends Error {
  override name = 'ApiError' as const;
  readonly status: number;
  readonly data: unknown;
  /** For status 0: why no answer came (absent for failures of the host bridge itself). */
  readonly noAnswer?: NoAnswer;

  constructor(message: string, status: number, data: unknown, noAnswer?: NoAnswer) {
    super(message);
    this.status = status;
    this.data = data;
    if (noAnswer !== undefined) this.noAnswer = noAnswer;
    Object.setPrototypeOf(this, new.target.prototype);
  }
}

export function isApiError(e: unknown): e is ApiError {
  return e instanceof ApiError;
}

/** A request the owner (or the view going away) cancelled: nothing to show as a failure. */
export function isCancelled(e: unknown): boolean {
  return e instanceof ApiError && e.noAnswer === 'aborted';
}

/** A request whose deadline passed. */
export function isTimeout(e: unknown): boolean {
  return e instanceof ApiError && e.noAnswer === 'timeout';
}

export function timeoutError(ms: number): ApiError {
  return new ApiError(`请求超时：后端 ${Math.round(ms / 1000)} 秒内没有回应`, 0, null, 'timeout');
}

export function cancelledError(): ApiError {
  return new ApiError('请求已取消', 0, null, 'aborted');
}

/** What the owner reads when a request reached no backend at all, and what to do about it. */
export const UNREACHABLE_TEXT = '无法连接后端服务：请确认后端已在 127.0.0.1:8000 运行，稍后重试';

/**
 * A failure in which no backend was reached: the network or the host's transfer failed (not a
 * deadline, not a cancel). Also a page-side fetch's own TypeError ("Failed to fetch").
 */
export function isUnreachable(e: unknown): boolean {
  if (e instanceof ApiError) return e.status === 0 && e.noAnswer === 'network';
  return e instanceof TypeError && /fetch|network|load failed/i.test(e.message);
}

/**
 * The message a view shows for a caught failure: for a backend that was not reached the owner's
 * sentence (the technical text goes to the console for diagnostics), else the error's own
 * message, else the view's fixed text.
 */
export function errorMessage(e: unknown, fallback: string): string {
  if (isUnreachable(e)) {
    console.warn('Backend unreachable:', e instanceof Error ? e.message : String(e));
    return UNREACHABLE_TEXT;
  }
  if (e instanceof Error && e.message) return e.message;
  return fallback;
}

/**
 * Form encoding of the query: name=value pairs in the given order joined by "&", blanks as "+",
 * everything but ASCII letters, digits and "*-._" percent-encoded from UTF-8.
 */
export function encodeQuery(params: QueryParams): string {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) {
    if (v === undefined || v === null) continue;
    q.append(k, String(v));
  }
  return q.toString();
}

/** The token given by an explicit "Bearer ..." header, or null. */
export function explicitToken(headers: Record<string, string> | undefined): string | null {
  const h = headers?.Authorization ?? headers?.authorization ?? '';
  if (h.startsWith('Bearer ') && h.length > 'Bearer '.length) return h.slice('Bearer '.length);
  return null;
}

/** The token stored now, or null. */
export function storedToken(): string | null {
  const stored = localStorage.getItem(TOKEN_KEY);
  return stored ? stored : null;
}

/** The token of one request: an explicit "Bearer ..." header wins over the stored token. */
export function requestToken(headers: Record<string, string> | undefined): string | null {
  return explicitToken(headers) ?? storedToken();
}

/** A body of null, false, 0 or empty text is sent as no body. */
function hasBody(body: unknown): boolean {
  return !(body === undefined || body === null || body === false || body === 0 || body === '');
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null;
}

/** Bridge-path error message: `detail` text, else JSON of `detail`, else JSON of the body. */
export function bridgeErrorMessage(body: unknown): string {
  const detail = isObject(body) ? body.detail : undefined;
  if (typeof detail === 'string') return detail;
  if (detail !== undefined && detail !== null && detail !== false && detail !== 0) {
    return JSON.stringify(detail);
  }
  return String(JSON.stringify(body));
}

/** Direct-path error message: `message`, else the joined `detail` list, else `detail`, else "Error N". */
export function directErrorMessage(body: unknown, status: number): string {
  if (isObject(body)) {
    if (typeof body.message === 'string' && body.message !== '') return body.message;
    const detail = body.detail;
    if (Array.isArray(detail)) {
      const joined = detail
        .map((el) => {
          const e = isObject(el) ? el : {};
          const loc = Array.isArray(e.loc) ? e.loc.join('.') : '';
          const msg = e.msg === undefined || e.msg === null ? 'invalid' : String(e.msg);
          return `${loc}: ${msg}`;
        })
        .join('; ');
      if (joined !== '') return joined;
    }
    if (typeof detail === 'string' && detail !== '') return detail;
  }
  return `Error ${status}`;
}

export interface SessionKeeper {
  /**
   * The stored token `token` (null: none is stored) was refused with a 401. Resolves with the
   * token to send the request again with once the session is renewed, or null to fail it as
   * "login expired". `signal` (the request's own) ends the wait.
   */
  refused(token: string | null, signal?: AbortSignal): Promise<string | null>;
}

export interface ApiClientConfig {
  /** Base address of the direct path. */
  baseUrl?: string;
  /** Full-page navigation used by session expiry when no session keeper is installed. */
  navigate?: (path: string) => void;
}

/** An answer as it arrived, before it is read as a success or an error. */
interface Arrived {
  status: number;
  data: unknown;
  /** Which way it came: the two ways word their error messages differently. */
  via: 'bridge' | 'direct';
}

/** One transfer in flight that identical GETs share; it is cancelled once nobody waits. */
interface SharedGet {
  answer: Promise<Arrived>;
  stop: AbortController;
  waiting: number;
}

/** Waits for `answer`, or fails as cancelled when `signal` ends first (then `leave` runs). */
function awaitUnless<T>(answer: Promise<T>, signal: AbortSignal | undefined, leave: () => void): Promise<T> {
  if (!signal) return answer;
  if (signal.aborted) {
    leave();
    return Promise.reject(cancelledError());
  }
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => {
      leave();
      reject(cancelledError());
    };
    signal.addEventListener('abort', onAbort, { once: true });
    answer.then(
      (v) => {
        signal.removeEventListener('abort', onAbort);
        resolve(v);
      },
      (e) => {
        signal.removeEventListener('abort', onAbort);
        reject(e);
      },
    );
  });
}

export class ApiClient {
  private readonly baseUrl: string;
  private readonly navigate: (path: string) => void;
  private keeper: SessionKeeper | null = null;
  private readonly sharedGets = new Map<string, SharedGet>();
  // Bumped when a change is sent and when it is answered: a GET asked for after a change never
  // joins one that went out before it (its answer could predate the change).
  private changes = 0;

  constructor(config: ApiClientConfig = {}) {
    this.baseUrl = config.baseUrl ?? API_BASE;
    this.navigate = config.navigate ?? ((path) => window.location.assign(path));
  }

  /** Installs who decides about a refused session (see SessionKeeper); null restores the reload at /login. */
  setSessionKeeper(keeper: SessionKeeper | null): void {
    this.keeper = keeper;
  }

  get<T = any>(path: string, params?: QueryParams, options: RequestOptions = {}): Promise<T> {
    return this.request<T>(path, { ...options, method: 'GET', params });
  }

  post<T = any>(path: string, body?: unknown, options: RequestOptions = {}): Promise<T> {
    return this.request<T>(path, { ...options, method: 'POST', body });
  }

  put<T = any>(path: string, body?: unknown, options: RequestOptions = {}): Promise<T> {
    return this.request<T>(path, { ...options, method: 'PUT', body });
  }

  delete<T = any>(path: string, options: RequestOptions = {}): Promise<T> {
    return this.request<T>(path, { ...options, method: 'DELETE', body: undefined });
  }

  async request<T = any>(path: string, options: RequestOptions = {}): Promise<T> {
    const method = options.method ?? 'GET';
    const requestPath = options.params ? `${path}?${encodeQuery(options.params)}` : path;
    const explicit = explicitToken(options.headers);
    const ownSession = explicit === null && options.session !== false;
    let token = explicit ?? (options.session === false ? null : storedToken());
    // A request is sent again at most this often after a 401 (each time with another token).
    for (let renewals = 0; ; renewals++) {
      if (options.signal?.aborted) throw cancelledError();
      const arrived = await this.send(method, requestPath, options, token);
      if (arrived.status !== 401) return this.read(arrived) as T;
      const refused = new ApiError('login expired', 401, arrived.data);
      if (!ownSession || renewals >= 3) throw refused;
      const now = storedToken();
      if (now !== null && now !== token) {
        // Refused for a token that is no longer the stored one (the owner signed in again
        // meanwhile): the fresh one is never touched; the request goes again with it.
        token = now;
        continue;
      }
      const renewed = await this.sessionRefused(token, options.signal);
      if (renewed === null) throw refused;
      token = renewed;
    }
  }

  private sessionRefused(token: string | null, signal: AbortSignal | undefined): Promise<string | null> {
    if (this.keeper) return awaitUnless(this.keeper.refused(token, signal), signal, () => {});
    this.expireSession(token);
    return Promise.resolve(null);
  }

  /** An answer's body for a success; an ApiError for an error status. */
  private read(arrived: Arrived): unknown {
    const { status, data, via } = arrived;
    if (via === 'bridge') {
      if (status >= 400) throw new ApiError(bridgeErrorMessage(data), status, data);
      return data;
    }
    if (status < 200 || status > 299) throw new ApiError(directErrorMessage(data, status), status, data);
    return data;
  }

  /** Sends once; identical GETs (path, query and token) in flight share one transfer. */
  private send(method: HttpMethod, path: string, options: RequestOptions, token: string | null): Promise<Arrived> {
    const timeoutMs = options.timeoutMs ?? READ_TIMEOUT_MS;
    if (method !== 'GET') {
      this.changes++;
      const sent = this.transfer(method, path, options.body, options.headers, token, timeoutMs, options.signal);
      const changed = () => {
        this.changes++;
      };
      sent.then(changed, changed);
      return sent;
    }
    const key = JSON.stringify([path, token, options.headers ?? null, this.changes]);
    let shared = this.sharedGets.get(key);
    if (!shared) {
      const stop = new AbortController();
      const answer = this.transfer(method, path, undefined, options.headers, token, timeoutMs, stop.signal);
      const entry: SharedGet = { answer, stop, waiting: 0 };
      const forget = () => {
        if (this.sharedGets.get(key) === entry) this.sharedGets.delete(key);
      };
      answer.then(forget, forget);
      this.sharedGets.set(key, entry);
      shared = entry;
    }
    const entry = shared;
    entry.waiting++;
    let left = false;
    const leave = () => {
      if (left) return;
      left = true;
      entry.waiting--;
      // The last one waiting was cancelled: nobody needs the answer any more.
      if (entry.waiting === 0) {
        if (this.sharedGets.get(key) === entry) this.sharedGets.delete(key);
        entry.stop.abort();
      }
    };
    return awaitUnless(entry.answer, options.signal, leave).finally(() => {
      if (!left) {
        left = true;
        entry.waiting--;
      }
    });
  }

  /** One request on its way, ended by its deadline or by `signal`. */
  private transfer(
    method: HttpMethod,
    path: string,
    body: unknown,
    headers: Record<string, string> | undefined,
    token: string | null,
    timeoutMs: number,
    signal: AbortSignal | undefined,
  ): Promise<Arrived> {
    if (signal?.aborted) return Promise.reject(cancelledError());
    const ends = new AbortController();
    let timedOut = false;
    const deadline = Date.now() + timeoutMs;
    const timer = setTimeout(() => {
      timedOut = true;
      ends.abort();
    }, timeoutMs);
    const onAbort = () => ends.abort();
    signal?.addEventListener('abort', onAbort, { once: true });
    const run = isInHost()
      ? this.viaBridge(method, path, body, token, deadline, ends.signal)
      : this.direct(method, path, body, headers, token, ends.signal);
    return run
      .catch((e: unknown) => {
        if (timedOut) {
          tellObservers(false);
          throw timeoutError(timeoutMs);
        }
        if (isTimeout(e)) throw timeoutError(timeoutMs);
        if (signal?.aborted) throw cancelledError();
        throw e;
      })
      .finally(() => {
        clearTimeout(timer);
        signal?.removeEventListener('abort', onAbort);
      });
  }

  private async viaBridge(
    method: HttpMethod,
    path: string,
    body: unknown,
    token: string | null,
    deadline: number,
    ends: AbortSignal,
  ): Promise<Arrived> {
    let result: unknown;
    try {
      // The host ends the transfer when the time left of the deadline has passed (`timeout_ms`);
      // the page stops waiting at its deadline, or at once when cancelled. The bridge cannot
      // call a command off: a cancelled transfer runs on until that time.
      result = await awaitUnless(
        hostInvoke('proxy_request', {
          method,
          path,
          body: hasBody(body) ? JSON.stringify(body) : null,
          token,
          timeout_ms: timeLeftMs(deadline),
        }),
        ends,
        () => {},
      );
    } catch (e) {
      if (ends.aborted) throw e;
      const unreached = bridgeFailedToReach(e);
      if (unreached) tellObservers(false);
      // The host's end of the deadline came before the page's own timer (a busy page): the same
      // time-out as that timer's, told by transfer().
      const noAnswer = bridgeTimedOut(e) ? 'timeout' : unreached ? 'network' : undefined;
      throw new ApiError(`${HOST_BRIDGE_NAME} proxy error: ${failureText(e)}`, 0, null, noAnswer);
    }
    tellObservers(true);
    let status = 200;
    let data: unknown = result;
    if (isObject(result) && '_d' in result) {
      data = result._d;
      if (typeof result._s === 'number') status = result._s;
    }
    return { status, data, via: 'bridge' };
  }

  private async direct(
    method: HttpMethod,
    path: string,
    body: unknown,
    given: Record<string, string> | undefined,
    token: string | null,
    ends: AbortSignal,
  ): Promise<Arrived> {
    const headers: Record<string, string> = { ...(given ?? {}) };
    if (method !== 'GET') headers['Content-Type'] = 'application/json';
    delete headers.authorization;
    delete headers.Authorization;
    if (token) headers.Authorization = `Bearer ${token}`;
    let res: Response;
    let text: string;
    try {
      // The fetch is given the signal; the wait ends with it too, whether or not the fetch in
      // use honours it while the body is read.
      const sent = (async () => {
        const response = await fetch(this.baseUrl + path, {
          method,
          headers,
          body: hasBody(body) ? JSON.stringify(body) : undefined,
          signal: ends,
        });
        return { response, read: await response.text() };
      })();
      sent.catch(() => {});
      ({ response: res, read: text } = await awaitUnless(sent, ends, () => {}));
    } catch (e) {
      if (ends.aborted) throw e;
      tellObservers(false);
      throw new ApiError(`Network error: ${failureText(e)}`, 0, null, 'network');
    }
    tellObservers(true);
    const contentType = res.headers.get('content-type') ?? '';
    // A body declared as JSON that does not parse fails with the parser's own error.
    const data: unknown = contentType.includes('application/json') ? JSON.parse(text) : text;
    return { status: res.status, data, via: 'direct' };
  }

  /**
   * Whether the backend answers at all: one request without a token along the same way as every
   * other request, true for an answer of any status, false without one within PROBE_TIMEOUT_MS.
   * Tells no observer and never ends a session.
   */
  async probe(): Promise<boolean> {
    const abort = new AbortController();
    const deadline = Date.now() + PROBE_TIMEOUT_MS;
    const timer = setTimeout(() => abort.abort(), PROBE_TIMEOUT_MS);
    try {
      if (isInHost()) {
        await awaitUnless(
          hostInvoke('proxy_request', {
            method: 'GET',
            path: PROBE_PATH,
            body: null,
            token: null,
            timeout_ms: timeLeftMs(deadline),
          }),
          abort.signal,
          () => {},
        );
      } else {
        await fetch(this.baseUrl + PROBE_PATH, { method: 'GET', signal: abort.signal });
      }
      return true;
    } catch {
      return false;
    } finally {
      clearTimeout(timer);
    }
  }

  /**
   * Without a session keeper: drops the refused token (never a fresher one stored meanwhile) and
   * starts the interface again at /login (unless already there); the route the owner was on
   * goes along as `from`, for the sign-in to return to.
   */
  private expireSession(token: string | null): void {
    if (token !== null && localStorage.getItem(TOKEN_KEY) === token) localStorage.removeItem(TOKEN_KEY);
    const here = window.location.pathname;
    if (here.startsWith('/login')) return;
    this.navigate(here === '/' ? '/login' : `/login?${new URLSearchParams({ from: here })}`);
  }
}

export const api = new ApiClient();
