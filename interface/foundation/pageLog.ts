// The page's console warnings and errors, and the errors and promise rejections nobody handled,
// go to the host's log (the host command log_page_message) when the page runs in the desktop
// window, so that an owner has something to send when the interface misbehaves. Bounded: a
// burst of PAGE_LOG_BURST, then one a second (the host bounds its log as well); each message is
// cut to PAGE_LOG_MAX_CHARS. The host takes credentials out before anything is written.
import { HOST_MARKER } from './host';

export const PAGE_LOG_BURST = 20;
export const PAGE_LOG_MAX_CHARS = 2000;

type Level = 'warn' | 'error' | 'unhandledrejection';
type Bridge = { invoke(cmd: string, args: object): Promise<unknown> };

function describe(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return `${value.name}: ${value.message}`;
  try {
    const text = JSON.stringify(value);
    return text === undefined ? String(value) : text;
  } catch {
    return String(value);
  }
}

export function pageLogText(parts: unknown[]): string {
  const text = parts.map(describe).join(' ');
  return text.length > PAGE_LOG_MAX_CHARS ? `${text.slice(0, PAGE_LOG_MAX_CHARS)}…` : text;
}

/** Starts forwarding; answers a function that stops it (tests). Does nothing outside the host. */
export function forwardPageLog(win: Window & typeof globalThis = window, now: () => number = () => Date.now()): () => void {
  const bridge = (win as unknown as Record<string, unknown>)[HOST_MARKER] as Bridge | undefined;
  if (!bridge || typeof bridge.invoke !== 'function') return () => undefined;

  let tokens = PAGE_LOG_BURST;
  let refilled = now();
  let sending = false;
  const send = (level: Level, parts: unknown[]) => {
    if (sending) return; // a failure while sending is not sent again
    const t = now();
    tokens = Math.min(PAGE_LOG_BURST, tokens + (t - refilled) / 1000);
    refilled = t;
    if (tokens < 1) return;
    tokens -= 1;
    sending = true;
    try {
      bridge.invoke('log_page_message', { level, message: pageLogText(parts) }).catch(() => undefined);
    } catch {
      // the bridge is gone: nothing to tell
    } finally {
      sending = false;
    }
  };

  const original = { warn: win.console.warn, error: win.console.error };
  win.console.warn = (...args: unknown[]) => {
    original.warn.apply(win.console, args);
    send('warn', args);
  };
  win.console.error = (...args: unknown[]) => {
    original.error.apply(win.console, args);
    send('error', args);
  };
  const onError = (e: ErrorEvent) => send('error', [e.error ?? e.message]);
  const onRejection = (e: PromiseRejectionEvent) => send('unhandledrejection', [e.reason]);
  win.addEventListener('error', onError);
  win.addEventListener('unhandledrejection', onRejection);
  return () => {
    win.console.warn = original.warn;
    win.console.error = original.error;
    win.removeEventListener('error', onError);
    win.removeEventListener('unhandledrejection', onRejection);
  };
}
