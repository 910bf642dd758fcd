// What reaches the host's log from the page: console warnings and errors, uncaught errors and
// unhandled rejections, bounded in rate and length; nothing outside the host.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { HOST_MARKER } from './host';
import { forwardPageLog, PAGE_LOG_BURST, PAGE_LOG_MAX_CHARS } from './pageLog';

type Call = { cmd: string; args: { level: string; message: string } };
let stop: () => void = () => undefined;
let calls: Call[] = [];
let clock = 0;

function install() {
  calls = [];
  (window as unknown as Record<string, unknown>)[HOST_MARKER] = {
    invoke: (cmd: string, args: Call['args']) => {
      calls.push({ cmd, args });
      return Promise.resolve({ logged: true });
    },
  };
  stop = forwardPageLog(window, () => clock);
}

afterEach(() => {
  stop();
  delete (window as unknown as Record<string, unknown>)[HOST_MARKER];
  vi.restoreAllMocks();
});

describe('page log', () => {
  it('forwards warnings, errors, uncaught errors and unhandled rejections', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    install();
    console.warn('slow answer', 1200);
    console.error(new TypeError('x is undefined'), { path: '/tasks' });
    window.dispatchEvent(new ErrorEvent('error', { error: new Error('boom') }));
    const rejection = new Event('unhandledrejection') as PromiseRejectionEvent;
    Object.defineProperty(rejection, 'reason', { value: 'request failed' });
    window.dispatchEvent(rejection);
    expect(calls.map((c) => [c.cmd, c.args.level, c.args.message])).toEqual([
      ['log_page_message', 'warn', 'slow answer 1200'],
      ['log_page_message', 'error', 'TypeError: x is undefined {"path":"/tasks"}'],
      ['log_page_message', 'error', 'Error: boom'],
      ['log_page_message', 'unhandledrejection', 'request failed'],
    ]);
  });

  it('sends a burst, then one a second, each cut to its length', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    install();
    for (let i = 0; i < PAGE_LOG_BURST + 10; i++) console.error('x'.repeat(PAGE_LOG_MAX_CHARS + 50));
    expect(calls).toHaveLength(PAGE_LOG_BURST);
    expect(calls[0].args.message).toHaveLength(PAGE_LOG_MAX_CHARS + 1);
    clock += 1000;
    console.error('again');
    console.error('too soon');
    expect(calls.map((c) => c.args.message).slice(PAGE_LOG_BURST)).toEqual(['again']);
  });

  it('does nothing outside the host', () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const before = console.error;
    stop = forwardPageLog(window, () => clock);
    expect(console.error).toBe(before);
    console.error('plain');
    expect(spy).toHaveBeenCalledWith('plain');
  });
});
