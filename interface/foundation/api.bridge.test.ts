import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  AI_WORK_TIMEOUT_MS,
  ApiClient,
  ApiError,
  PROBE_TIMEOUT_MS,
  READ_TIMEOUT_MS,
  isTimeout,
  observeAnswers,
  timeLeftMs,
} from './api';
import { envelope, installFakeHost, type FakeHost } from './testing/fakeHost';

let host: FakeHost;
let answer: (args: Record<string, unknown>) => unknown;
let navigate: ReturnType<typeof vi.fn<(path: string) => void>>;
let client: ApiClient;

beforeEach(() => {
  answer = () => envelope(200, { ok: true });
  host = installFakeHost((cmd, args) => {
    if (cmd !== 'proxy_request') throw new Error(`unexpected command ${cmd}`);
    return answer(args);
  });
  navigate = vi.fn<(path: string) => void>();
  client = new ApiClient({ navigate, baseUrl: 'http://127.0.0.1:9/never-used' });
  window.history.replaceState({}, '', '/team');
});

afterEach(() => {
  host.uninstall();
  vi.restoreAllMocks();
});

async function failure(p: Promise<unknown>): Promise<ApiError> {
  try {
    await p;
  } catch (e) {
    expect(e).toBeInstanceOf(ApiError);
    return e as ApiError;
  }
  throw new Error('expected the request to fail');
}

describe('bridge path: what reaches proxy_request', () => {
  it.each([
    ['empty params still append "?"', () => client.get('/sops/', {}), 'GET', '/sops/?'],
    ['no params: path as given', () => client.get('/users/me'), 'GET', '/users/me'],
    ['caller query kept', () => client.get('/tasks?x=1'), 'GET', '/tasks?x=1'],
    [
      'form encoding: "+" for blanks, UTF-8 percent-encoding, *-._ kept, order kept',
      () => client.get('/k', { q: 'a b&c=d', z: '中', keep: '*-._~', n: 5 }),
      'GET',
      '/k?q=a+b%26c%3Dd&z=%E4%B8%AD&keep=*-._%7E&n=5',
    ],
    ['POST', () => client.post('/command', { input: 'x' }), 'POST', '/command'],
    ['PUT', () => client.put('/notifications/read-all'), 'PUT', '/notifications/read-all'],
    ['DELETE', () => client.delete('/employees/7'), 'DELETE', '/employees/7'],
  ])('%s', async (_name, call, method, path) => {
    await call();
    expect(host.proxied()).toEqual([expect.objectContaining({ method, path })]);
  });

  it.each([
    ['null', null, null],
    ['false', false, null],
    ['0', 0, null],
    ['empty text', '', null],
    ['absent', undefined, null],
    ['an object', { input: '你好', n: 1 }, '{"input":"你好","n":1}'],
    ['true', true, 'true'],
  ])('body %s is sent as %j', async (_name, body, sent) => {
    await client.post('/x', body);
    expect(host.proxied()[0].body).toBe(sent);
  });

  it.each([
    ['stored token', {}, 'stored-t', 'stored-t'],
    ['explicit Bearer header wins', { Authorization: 'Bearer fresh' }, 'stored-t', 'fresh'],
    ['lower-case header counts too', { authorization: 'Bearer low' }, 'stored-t', 'low'],
    ['non-Bearer header is ignored for the token', { Authorization: 'Basic abc' }, 'stored-t', 'stored-t'],
    ['"Bearer " with nothing after it is ignored', { Authorization: 'Bearer ' }, 'stored-t', 'stored-t'],
    ['no token at all', {}, null, null],
  ])('token: %s', async (_name, headers, stored, token) => {
    if (stored) localStorage.setItem('token', stored);
    await client.get('/x', undefined, { headers: headers as Record<string, string> });
    expect(host.proxied()[0].token).toBe(token);
  });
});

describe('bridge path: reading the envelope', () => {
  it.each([
    ['envelope', envelope(201, { id: 3 }), { id: 3 }],
    ['3xx counts as success', envelope(302, { moved: true }), { moved: true }],
    ['no _s/_d: the whole result is the body', { items: [1] }, { items: [1] }],
    ['_d with a non-numeric _s counts as 200', { _s: '500', _d: [1, 2] }, [1, 2]],
    ['_s without _d: whole result', { _s: 500 }, { _s: 500 }],
    ['a bare array', [1, 2], [1, 2]],
  ])('%s', async (_name, result, body) => {
    answer = () => result;
    await expect(client.get('/x')).resolves.toEqual(body);
  });

  it.each([
    ['detail text', envelope(400, { detail: 'bad thing' }), 'bad thing'],
    ['empty detail text is kept', envelope(409, { detail: '' }), ''],
    [
      'validation list as JSON text',
      envelope(422, { detail: [{ loc: ['body', 'email'], msg: 'bad' }] }),
      '[{"loc":["body","email"],"msg":"bad"}]',
    ],
    ['detail object as JSON text', envelope(400, { detail: { code: 7 } }), '{"code":7}'],
    ['detail null: JSON of the body', envelope(500, { detail: null, x: 1 }), '{"detail":null,"x":1}'],
    ['detail 0: JSON of the body', envelope(500, { detail: 0 }), '{"detail":0}'],
    ['message is not consulted', envelope(404, { message: 'nope' }), '{"message":"nope"}'],
    ['non-JSON answer', envelope(502, { _raw: 'Bad Gateway' }), '{"_raw":"Bad Gateway"}'],
  ])('error: %s', async (_name, result, message) => {
    answer = () => result;
    const e = await failure(client.get('/x'));
    expect(e).toMatchObject({ name: 'ApiError', message, status: result._s, data: result._d });
  });

  it('a rejected command fails with status 0, data null and the bridge name', async () => {
    answer = () => {
      throw 'Network error: error sending request for url (http://127.0.0.1:8000/api/v1/x/)';
    };
    const e = await failure(client.get('/x'));
    expect(e.status).toBe(0);
    expect(e.data).toBeNull();
    expect(e.message).toBe(
      'Tandrel proxy error: Network error: error sending request for url (http://127.0.0.1:8000/api/v1/x/)',
    );
    expect(e).toBeInstanceOf(Error);
  });
});

describe('bridge path: 401 ends the session', () => {
  it('removes the token and loads /login as a new page, naming the route it came from', async () => {
    localStorage.setItem('token', 'old');
    answer = () => envelope(401, { detail: 'Token expired' });
    const e = await failure(client.get('/tasks'));
    expect(e).toMatchObject({ message: 'login expired', status: 401, data: { detail: 'Token expired' } });
    expect(localStorage.getItem('token')).toBeNull();
    expect(navigate).toHaveBeenCalledWith('/login?from=%2Fteam');
  });

  it('on /login itself only removes the token', async () => {
    window.history.replaceState({}, '', '/login');
    localStorage.setItem('token', 'old');
    answer = () => envelope(401, {});
    await failure(client.get('/tasks', { page: '1', page_size: '1' }));
    expect(localStorage.getItem('token')).toBeNull();
    expect(navigate).not.toHaveBeenCalled();
  });
});

describe('bridge path: the deadline reaches proxy_request', () => {
  const T0 = 1_700_000_000_000;

  it.each([
    ['a read', () => client.get('/tasks'), READ_TIMEOUT_MS],
    ['a save', () => client.put('/settings', { a: 1 }), READ_TIMEOUT_MS],
    ['a request that starts AI work', () => client.post('/command', { input: 'x' }, { timeoutMs: AI_WORK_TIMEOUT_MS }), AI_WORK_TIMEOUT_MS],
    ['a deadline of its own', () => client.delete('/employees/7', { timeoutMs: 3000 }), 3000],
    ['a fraction of a millisecond counts as a whole one', () => client.get('/x', undefined, { timeoutMs: 1500.2 }), 1501],
  ])('%s sends its deadline as timeout_ms', async (_name, call, sent) => {
    vi.spyOn(Date, 'now').mockReturnValue(T0);
    await call();
    expect(host.proxied()).toEqual([expect.objectContaining({ timeout_ms: sent })]);
    expect(Number.isInteger(host.proxied()[0].timeout_ms)).toBe(true);
  });

  it('sends the time left of the deadline when it is sent, not the whole budget', async () => {
    // 7.25 s of the read's 20 s have passed between setting its deadline and handing it over.
    vi.spyOn(Date, 'now').mockReturnValueOnce(T0).mockReturnValue(T0 + 7250);
    await client.get('/tasks');
    expect(host.proxied()[0].timeout_ms).toBe(READ_TIMEOUT_MS - 7250);
  });

  it('the probe sends its own short deadline', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(T0);
    await expect(client.probe()).resolves.toBe(true);
    expect(host.proxied()).toEqual([
      { method: 'GET', path: '/health', body: null, token: null, timeout_ms: PROBE_TIMEOUT_MS },
    ]);
  });

  it('each send of a request renewed after a 401 carries a deadline of its own', async () => {
    localStorage.setItem('token', 'old');
    let sent = 0;
    answer = () => (++sent === 1 ? envelope(401, {}) : envelope(200, { ok: true }));
    vi.spyOn(Date, 'now').mockReturnValue(T0);
    client.setSessionKeeper({ refused: async () => 'new' });
    await client.get('/tasks');
    expect(host.proxied().map((p) => [p.token, p.timeout_ms])).toEqual([
      ['old', READ_TIMEOUT_MS],
      ['new', READ_TIMEOUT_MS],
    ]);
  });

  it("the host's end of the deadline, should it come before the page's own, reads as the same time-out", async () => {
    answer = () => {
      throw 'Network error: no answer within 20000 ms (Operation timed out after 20000 milliseconds with 0 bytes received)';
    };
    const told: boolean[] = [];
    const stop = observeAnswers((a) => told.push(a));
    try {
      const e = await failure(client.get('/tasks'));
      expect(e).toMatchObject({ status: 0, noAnswer: 'timeout', message: '请求超时：后端 20 秒内没有回应' });
      expect(isTimeout(e)).toBe(true);
      expect(told).toEqual([false]);
    } finally {
      stop();
    }
  });

  it.each([
    ['time left, rounded up to whole milliseconds', T0 + 1234.5, 1235],
    ['a deadline already passed: 0 (the host waits its least, 1 s)', T0 - 50, 0],
    ['no end: the largest whole number JSON carries exactly (the host takes 125 s)', Infinity, Number.MAX_SAFE_INTEGER],
    ['not a number: null (the host takes its own 125 s)', NaN, null],
  ])('timeLeftMs: %s', (_name, deadline, left) => {
    vi.spyOn(Date, 'now').mockReturnValue(T0);
    expect(timeLeftMs(deadline)).toBe(left);
  });
});
