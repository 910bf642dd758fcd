// The page side of the Windows host's bridge (WebView2), run against this module unchanged: the
// host injects the script below at document start, and hostInvoke() must work through it exactly
// as through the Linux host. The script's text is taken from the host's source, so the test runs
// what ships.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiClient, PROBE_TIMEOUT_MS, READ_TIMEOUT_MS } from './api';
import { failureText, hostInvoke, isInHost } from './host';

const source = readFileSync(resolve(__dirname, '../../src/shell_windows/bridge_script_text.h'), 'utf8');
const scriptText = source.slice(source.indexOf('R"JS(') + 5, source.indexOf(')JS"'));

type Listener = (event: { data: unknown }) => void;

// window.chrome.webview as WebView2 offers it: postMessage to the host, 'message' events back.
class FakeWebView {
  posted: string[] = [];
  private listeners: Listener[] = [];
  addEventListener(type: string, listener: Listener) {
    if (type === 'message') this.listeners.push(listener);
  }
  postMessage(message: unknown) {
    this.posted.push(message as string);
  }
  /** The host's answer, delivered as WebView2 delivers it: later, as an event. */
  deliver(data: unknown) {
    return new Promise<void>((resolve) =>
      setTimeout(() => {
        for (const l of this.listeners) l({ data });
        resolve();
      }, 0),
    );
  }
  lastId(): string {
    return this.posted[this.posted.length - 1].split(':')[0];
  }
}

function run(win: object, origin: string) {
  new Function('window', scriptText.replace('@APP_ORIGIN@', origin))(win);
}

function pageWindow(protocol: string, host: string, webview: FakeWebView | null, framed = false) {
  const win: Record<string, unknown> = { location: { protocol, host } };
  win.top = framed ? {} : win;
  if (webview) win.chrome = { webview };
  return win;
}

const webview = new FakeWebView();
// The page as the host shows it. The marker the script defines there is handed to the test
// page's window before each test (whose set-up removes markers after each one).
const page = pageWindow('tandrel:', 'app', webview);
run(page, 'tandrel://app');

beforeEach(() => {
  Object.defineProperty(window, '__TANDREL_HOST__', { value: page.__TANDREL_HOST__, configurable: true });
});

describe('hostInvoke through the WebView2 bridge script', () => {
  it('posts the call under an id and resolves with the answer of that id', async () => {
    expect(isInHost()).toBe(true);
    const call = hostInvoke<{ version: string }>('get_version');
    const id = webview.lastId();
    expect(webview.posted.at(-1)).toBe(`${id}:{"cmd":"get_version","args":{}}`);
    await webview.deliver(`${id}:{"ok":{"version":"0.1.0","name":"Tandrel"}}`);
    await expect(call).resolves.toEqual({ version: '0.1.0', name: 'Tandrel' });
  });

  it("rejects with the host's error text", async () => {
    const call = hostInvoke('start_backend', { path: 'C:\\后端' });
    const id = webview.lastId();
    expect(JSON.parse(webview.posted.at(-1)!.slice(String(id).length + 1))).toEqual({
      cmd: 'start_backend',
      args: { path: 'C:\\后端' },
    });
    await webview.deliver(`${id}:{"error":"Backend is already running"}`);
    const reason = await call.then(
      () => 'resolved',
      (e: unknown) => failureText(e),
    );
    expect(reason).toBe('Backend is already running');
  });

  it('answers out of order reach their own calls; strays and garbage are ignored', async () => {
    const first = hostInvoke('secret_get', { key: 'a' });
    const a = webview.lastId();
    const second = hostInvoke('secret_get', { key: 'b' });
    const b = webview.lastId();
    expect(b).not.toBe(a);
    let settled = false;
    void first.then(
      () => (settled = true),
      () => (settled = true),
    );

    await webview.deliver(`${b}:{"ok":"B"}`);
    await webview.deliver('999999:{"ok":"stray"}');
    await webview.deliver({ not: 'a string' });
    await webview.deliver('no frame at all');
    await webview.deliver(`${b}:{"ok":"again"}`); // answered once only
    await expect(second).resolves.toBe('B');
    expect(settled).toBe(false);

    await webview.deliver(`${a}:not json`);
    await expect(first).rejects.toEqual(expect.any(String));
  });

  it("never resolves a new document's call with an answer meant for the document before it", async () => {
    // Two documents one after the other in the same view: the same channel, each its own counter.
    const channel = new FakeWebView();
    const before = pageWindow('tandrel:', 'app', channel);
    run(before, 'tandrel://app');
    const gone = (before.__TANDREL_HOST__ as { invoke: (c: string) => Promise<unknown> }).invoke('get_version');
    void gone.catch(() => undefined);
    const oldId = channel.lastId();

    const after = pageWindow('tandrel:', 'app', channel);
    run(after, 'tandrel://app');
    const call = (after.__TANDREL_HOST__ as { invoke: (c: string) => Promise<unknown> }).invoke('get_version');
    const newId = channel.lastId();
    expect(newId).not.toBe(oldId);
    expect(newId.split('-').at(-1)).toBe(oldId.split('-').at(-1)); // the same call number in each
    let settled = false;
    void call.then(
      () => (settled = true),
      () => (settled = true),
    );

    await channel.deliver(`${oldId}:{"ok":"for the page that has gone"}`);
    expect(settled).toBe(false);
    await channel.deliver(`${newId}:{"ok":"mine"}`);
    await expect(call).resolves.toBe('mine');
  });

  it('refuses arguments that cannot be written as JSON without posting anything', async () => {
    const before = webview.posted.length;
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    await expect(hostInvoke('proxy_request', cyclic)).rejects.toEqual(expect.any(String));
    expect(webview.posted.length).toBe(before);
  });
});

describe('proxy_request through the WebView2 bridge script', () => {
  const T0 = 1_700_000_000_000;
  afterEach(() => vi.restoreAllMocks());

  /** The last posted call, taken apart: its id and its message. */
  const lastCall = () => {
    const posted = webview.posted.at(-1)!;
    const id = webview.lastId();
    return { id, message: JSON.parse(posted.slice(id.length + 1)) as { cmd: string; args: Record<string, unknown> } };
  };

  it("carries the request's time left as a whole number of milliseconds, not the whole budget", async () => {
    // 4 s of the read's 20 s pass between setting its deadline and posting the call.
    vi.spyOn(Date, 'now').mockReturnValueOnce(T0).mockReturnValue(T0 + 4000);
    const client = new ApiClient({ navigate: () => {} });
    const read = client.get('/tasks');
    await Promise.resolve();
    const { id, message } = lastCall();
    expect(message).toEqual({
      cmd: 'proxy_request',
      args: { method: 'GET', path: '/tasks', body: null, token: null, timeout_ms: READ_TIMEOUT_MS - 4000 },
    });
    await webview.deliver(`${id}:{"ok":{"_s":200,"_d":[1]}}`);
    await expect(read).resolves.toEqual([1]);
  });

  it('the probe carries its own short deadline', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(T0);
    const probe = new ApiClient({ navigate: () => {} }).probe();
    await Promise.resolve();
    const { id, message } = lastCall();
    expect(message.args).toEqual({ method: 'GET', path: '/health', body: null, token: null, timeout_ms: PROBE_TIMEOUT_MS });
    await webview.deliver(`${id}:{"ok":{"_s":200,"_d":{}}}`);
    await expect(probe).resolves.toBe(true);
  });
});

describe('where the bridge script defines the host marker', () => {
  it.each([
    ['the app origin, top document', 'tandrel:', 'app', false, true],
    ['another origin', 'https:', 'example.com', false, false],
    ['a look-alike host', 'tandrel:', 'app.evil', false, false],
    ['a frame of the app', 'tandrel:', 'app', true, false],
  ])('%s', (_name, protocol, host, framed, defined) => {
    const win = pageWindow(protocol, host, new FakeWebView(), framed);
    run(win, 'tandrel://app');
    expect('__TANDREL_HOST__' in win).toBe(defined);
  });

  it('does nothing without window.chrome.webview (an ordinary browser)', () => {
    const win = pageWindow('tandrel:', 'app', null);
    run(win, 'tandrel://app');
    expect('__TANDREL_HOST__' in win).toBe(false);
  });

  it('keeps the first marker: a page cannot replace it', () => {
    const win = pageWindow('tandrel:', 'app', new FakeWebView());
    run(win, 'tandrel://app');
    const marker = win.__TANDREL_HOST__;
    run(win, 'tandrel://app');
    expect(win.__TANDREL_HOST__).toBe(marker);
    expect(() => {
      'use strict';
      (win as { __TANDREL_HOST__: unknown }).__TANDREL_HOST__ = { invoke: () => 1 };
    }).toThrow();
  });
});
