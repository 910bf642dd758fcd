// Test helper: a stand-in for the host's marker object, recording every command call.
import { HOST_MARKER } from '../host';

export interface ProxyArgs {
  method: string;
  path: string;
  body: string | null;
  token: string | null;
  /** The time left of the request's deadline, whole milliseconds; null or absent: the host's 125 s. */
  timeout_ms?: number | null;
}

export interface HostCall {
  cmd: string;
  args: Record<string, unknown>;
}

export type HostHandler = (cmd: string, args: Record<string, unknown>) => unknown;

export interface FakeHost {
  calls: HostCall[];
  /** The proxy_request calls only, as the host received them. */
  proxied(): ProxyArgs[];
  uninstall(): void;
}

/** Places a marker object whose invoke answers through `handler` (a throw becomes a rejection). */
export function installFakeHost(handler: HostHandler): FakeHost {
  const calls: HostCall[] = [];
  const marker = {
    invoke: async (cmd: string, args: Record<string, unknown>) => {
      calls.push({ cmd, args });
      return handler(cmd, args);
    },
  };
  (window as unknown as Record<string, unknown>)[HOST_MARKER] = marker;
  return {
    calls,
    proxied: () => calls.filter((c) => c.cmd === 'proxy_request').map((c) => c.args as unknown as ProxyArgs),
    uninstall: () => {
      delete (window as unknown as Record<string, unknown>)[HOST_MARKER];
    },
  };
}

/** A proxy envelope. */
export const envelope = (status: number, data: unknown) => ({ _s: status, _d: data });

/** Splits a proxied path into its path and its query parameters. */
export function splitPath(path: string): { path: string; query: URLSearchParams } {
  const i = path.indexOf('?');
  return i < 0 ? { path, query: new URLSearchParams() } : { path: path.slice(0, i), query: new URLSearchParams(path.slice(i + 1)) };
}
