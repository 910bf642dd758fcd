// The direct path against a real loopback HTTP server.
import { createServer, type IncomingHttpHeaders, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiClient, ApiError } from './api';

interface Seen {
  method: string;
  url: string;
  headers: IncomingHttpHeaders;
  body: string;
}

interface Reply {
  status: number;
  type?: string;
  body: string;
}

let server: Server;
let base: string;
let seen: Seen[];
let reply: Reply;
let navigate: ReturnType<typeof vi.fn<(path: string) => void>>;
let client: ApiClient;

const json = (status: number, data: unknown): Reply => ({ status, type: 'application/json', body: JSON.stringify(data) });

beforeAll(async () => {
  server = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      seen.push({ method: req.method ?? '', url: req.url ?? '', headers: req.headers, body });
      const headers: Record<string, string> = {};
      if (reply.type) headers['Content-Type'] = reply.type;
      res.writeHead(reply.status, headers);
      res.end(reply.body);
    });
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/api/v1`;
});

afterAll(() => new Promise<void>((r) => server.close(() => r())));

beforeEach(() => {
  seen = [];
  reply = json(200, { ok: true });
  navigate = vi.fn<(path: string) => void>();
  client = new ApiClient({ baseUrl: base, navigate });
  window.history.replaceState({}, '', '/tasks');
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

describe('direct path: the request sent', () => {
  it.each([
    ['GET: no Content-Type, no body', () => client.get('/users/me'), 'GET', '/api/v1/users/me', undefined, ''],
    [
      'form-encoded query',
      () => client.get('/notifications', { limit: '20', q: '你 好' }),
      'GET',
      '/api/v1/notifications?limit=20&q=%E4%BD%A0+%E5%A5%BD',
      undefined,
      '',
    ],
    ['DELETE: Content-Type but no body', () => client.delete('/kb/1'), 'DELETE', '/api/v1/kb/1', 'application/json', ''],
    ['POST with JSON body', () => client.post('/command', { input: '上架' }), 'POST', '/api/v1/command', 'application/json', '{"input":"上架"}'],
    ['POST of 0 sends no body', () => client.post('/x', 0), 'POST', '/api/v1/x', 'application/json', ''],
    ['PUT without body', () => client.put('/notifications/read-all'), 'PUT', '/api/v1/notifications/read-all', 'application/json', ''],
  ])('%s', async (_name, call, method, url, contentType, body) => {
    await call();
    expect(seen).toHaveLength(1);
    expect(seen[0]).toMatchObject({ method, url, body });
    expect(seen[0].headers['content-type']).toBe(contentType);
  });

  it('empty params: the address ends in a bare "?"', async () => {
    // Node's fetch drops a bare "?" from the request line (browsers keep it), so look at the
    // address handed to fetch.
    const spy = vi.spyOn(globalThis, 'fetch');
    try {
      await client.get('/sops/', {});
      expect(String(spy.mock.calls[0][0])).toBe(`${base}/sops/?`);
    } finally {
      spy.mockRestore();
    }
  });

  it.each([
    ['stored token', undefined, 'stored', 'Bearer stored'],
    ['explicit Bearer wins', { Authorization: 'Bearer fresh' }, 'stored', 'Bearer fresh'],
    ['non-Bearer header: stored token replaces it', { Authorization: 'Token xyz' }, 'stored', 'Bearer stored'],
    ['no token: no header', undefined, null, undefined],
    ['extra headers are passed on', { 'X-Trace': 'abc' }, 'stored', 'Bearer stored'],
  ])('auth: %s', async (_name, headers, stored, auth) => {
    if (stored) localStorage.setItem('token', stored);
    await client.get('/x', undefined, { headers });
    expect(seen[0].headers.authorization).toBe(auth);
    if (headers && 'X-Trace' in headers) expect(seen[0].headers['x-trace']).toBe('abc');
  });
});

describe('direct path: the answer', () => {
  it.each([
    ['JSON', json(200, { items: [1] }), { items: [1] }],
    ['JSON with charset', { status: 201, type: 'application/json; charset=utf-8', body: '[1]' }, [1]],
    ['text when not declared as JSON', { status: 200, type: 'text/plain', body: 'hello' }, 'hello'],
    ['JSON-looking text without a type stays text', { status: 200, body: '{"a":1}' }, '{"a":1}'],
  ])('success: %s', async (_name, r, body) => {
    reply = r;
    await expect(client.get('/x')).resolves.toEqual(body);
  });

  it.each([
    ['message wins over detail', json(400, { message: 'msg', detail: 'det' }), 'msg'],
    [
      'validation list, one piece per element',
      json(422, { detail: [{ loc: ['body', 'email'], msg: 'not an email' }, { loc: ['query', 'page'], msg: 'too small' }] }),
      'body.email: not an email; query.page: too small',
    ],
    ['element without loc starts with ": "', json(422, { detail: [{ msg: 'bad' }] }), ': bad'],
    ['element without msg reads "invalid"', json(422, { detail: [{ loc: ['body', 'x'] }] }), 'body.x: invalid'],
    ['detail text', json(404, { detail: 'Not Found' }), 'Not Found'],
    ['empty message falls through to detail', json(400, { message: '', detail: 'det' }), 'det'],
    ['plain text 502', { status: 502, type: 'text/plain', body: 'Bad Gateway' }, 'Error 502'],
    ['3xx is an error here', { status: 304, body: '' }, 'Error 304'],
    ['empty validation list', json(422, { detail: [] }), 'Error 422'],
  ])('error: %s', async (_name, r, message) => {
    reply = r;
    const e = await failure(client.get('/x'));
    expect(e.message).toBe(message);
    expect(e.status).toBe(r.status);
    expect(e.data).toEqual(r.type?.includes('json') ? JSON.parse(r.body) : r.body);
  });

  it('a body declared as JSON that does not parse fails with the parser error', async () => {
    reply = { status: 200, type: 'application/json', body: '{broken' };
    const e = await client.get('/x').catch((x: unknown) => x);
    expect(e).toBeInstanceOf(SyntaxError);
    expect(e).not.toBeInstanceOf(ApiError);
  });

  it('401 removes the token and loads /login, naming the route it came from; at /login it stays', async () => {
    reply = json(401, { detail: 'Could not validate credentials' });
    localStorage.setItem('token', 't');
    const e = await failure(client.get('/x'));
    expect(e).toMatchObject({ message: 'login expired', status: 401, data: { detail: 'Could not validate credentials' } });
    expect(localStorage.getItem('token')).toBeNull();
    expect(navigate).toHaveBeenCalledTimes(1);
    expect(navigate).toHaveBeenCalledWith('/login?from=%2Ftasks');

    window.history.replaceState({}, '', '/login');
    localStorage.setItem('token', 't2');
    await failure(client.get('/x'));
    expect(localStorage.getItem('token')).toBeNull();
    expect(navigate).toHaveBeenCalledTimes(1);
  });
});

describe('direct path: no answer', () => {
  it('refused connection: "Network error: ", status 0, data null', async () => {
    const closed = createServer();
    await new Promise<void>((r) => closed.listen(0, '127.0.0.1', r));
    const port = (closed.address() as AddressInfo).port;
    await new Promise<void>((r) => closed.close(() => r()));
    const e = await failure(new ApiClient({ baseUrl: `http://127.0.0.1:${port}/api/v1` }).get('/x'));
    expect(e.status).toBe(0);
    expect(e.data).toBeNull();
    expect(e.message).toMatch(/^Network error: .+/);
  });

  it.each([
    ['closed before any answer', (socket: import('node:net').Socket) => socket.destroy()],
    [
      'closed in the middle of the body',
      (socket: import('node:net').Socket) =>
        socket.end('HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{"items":['),
    ],
  ])('a socket %s counts as no answer', async (_name, misbehave) => {
    const rude = createServer((req) => misbehave(req.socket));
    await new Promise<void>((r) => rude.listen(0, '127.0.0.1', r));
    const port = (rude.address() as AddressInfo).port;
    try {
      const e = await failure(new ApiClient({ baseUrl: `http://127.0.0.1:${port}/api/v1` }).get('/x'));
      expect(e).toMatchObject({ status: 0, data: null });
      expect(e.message).toMatch(/^Network error: /);
    } finally {
      await new Promise<void>((r) => rude.close(() => r()));
    }
  });
});
