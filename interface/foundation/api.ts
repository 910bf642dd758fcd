// The one way to reach the backend: through the host's proxy_request command inside the host
// window, straight over HTTP otherwise. No state, no retries, no caching, no time-outs.
import { HOST_BRIDGE_NAME, failureText, hostInvoke, isInHost } from './host';

export const API_BASE = 'http://127.0.0.1:8000/api/v1';
export const TOKEN_KEY = 'token';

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
}

export class ApiError extends Error {
  override name = 'ApiError' as const;
  readonly status: number;
  readonly data: unknown;

  constructor(message: string, status: number, data: unknown) {
    super(message);
    this.status = status;
    this.data = data;
    Object.setPrototypeOf(this, new.target.prototype);
  }
}

export function isApiError(e: unknown): e is ApiError {
  return e instanceof ApiError;
}

/** The message a view shows for a caught failure: the error's own, else its fixed text. */
export function errorMessage(e: unknown, fallback: string): string {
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

/** The token of one request: an explicit "Bearer ..." header wins over the stored token. */
export function requestToken(headers: Record<string, string> | undefined): string | null {
  const h = headers?.Authorization ?? headers?.authorization ?? '';
  if (h.startsWith('Bearer ') && h.length > 'Bearer '.length) return h.slice('Bearer '.length);
  const stored = localStorage.getItem(TOKEN_KEY);
  return stored ? stored : null;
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

export interface ApiClientConfig {
  /** Base address of the direct path. */
  baseUrl?: string;
  /** Full-page navigation used by session expiry. */
  navigate?: (path: string) => void;
}

export class ApiClient {
  private readonly baseUrl: string;
  private readonly navigate: (path: string) => void;

  constructor(config: ApiClientConfig = {}) {
    this.baseUrl = config.baseUrl ?? API_BASE;
    this.navigate = config.navigate ?? ((path) => window.location.assign(path));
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
    const token = requestToken(options.headers);
    const requestPath = options.params ? `${path}?${encodeQuery(options.params)}` : path;
    if (isInHost()) return (await this.viaBridge(method, requestPath, options.body, token)) as T;
    return (await this.direct(method, requestPath, options, token)) as T;
  }

  private async viaBridge(method: HttpMethod, path: string, body: unknown, token: string | null) {
    let result: unknown;
    try {
      result = await hostInvoke('proxy_request', {
        method,
        path,
        body: hasBody(body) ? JSON.stringify(body) : null,
        token,
      });
    } catch (e) {
      if (bridgeFailedToReach(e)) tellObservers(false);
      throw new ApiError(`${HOST_BRIDGE_NAME} proxy error: ${failureText(e)}`, 0, null);
    }
    tellObservers(true);
    let status = 200;
    let data: unknown = result;
    if (isObject(result) && '_d' in result) {
      data = result._d;
      if (typeof result._s === 'number') status = result._s;
    }
    if (status === 401) {
      this.expireSession();
      throw new ApiError('login expired', 401, data);
    }
    if (status >= 400) throw new ApiError(bridgeErrorMessage(data), status, data);
    return data;
  }

  private async direct(method: HttpMethod, path: string, options: RequestOptions, token: string | null) {
    const headers: Record<string, string> = { ...(options.headers ?? {}) };
    if (method !== 'GET') headers['Content-Type'] = 'application/json';
    if (token) {
      delete headers.authorization;
      headers.Authorization = `Bearer ${token}`;
    }
    let res: Response;
    try {
      res = await fetch(this.baseUrl + path, {
        method,
        headers,
        body: hasBody(options.body) ? JSON.stringify(options.body) : undefined,
      });
    } catch (e) {
      tellObservers(false);
      throw new ApiError(`Network error: ${failureText(e)}`, 0, null);
    }
    let text: string;
    try {
      text = await res.text();
    } catch (e) {
      tellObservers(false);
      throw new ApiError(`Network error: ${failureText(e)}`, 0, null);
    }
    tellObservers(true);
    const contentType = res.headers.get('content-type') ?? '';
    // A body declared as JSON that does not parse fails with the parser's own error.
    const data: unknown = contentType.includes('application/json') ? JSON.parse(text) : text;
    if (res.status === 401) {
      this.expireSession();
      throw new ApiError('login expired', 401, data);
    }
    if (res.status < 200 || res.status > 299) {
      throw new ApiError(directErrorMessage(data, res.status), res.status, data);
    }
    return data;
  }

  /**
   * Whether the backend answers at all: one request without a token along the same way as every
   * other request, true for an answer of any status. Tells no observer and never ends a session.
   */
  async probe(): Promise<boolean> {
    if (isInHost()) {
      try {
        await hostInvoke('proxy_request', { method: 'GET', path: PROBE_PATH, body: null, token: null });
        return true;
      } catch {
        return false;
      }
    }
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), PROBE_TIMEOUT_MS);
    try {
      await fetch(this.baseUrl + PROBE_PATH, { method: 'GET', signal: abort.signal });
      return true;
    } catch {
      return false;
    } finally {
      clearTimeout(timer);
    }
  }

  /**
   * Drops the stored token and starts the interface again at /login (unless already there); the
   * route the owner was on goes along as `from`, for the sign-in to return to.
   */
  private expireSession(): void {
    localStorage.removeItem(TOKEN_KEY);
    const here = window.location.pathname;
    if (here.startsWith('/login')) return;
    this.navigate(here === '/' ? '/login' : `/login?${new URLSearchParams({ from: here })}`);
  }
}

export const api = new ApiClient();
