// The host window places one marker object into the page; its presence is how the interface
// knows it runs inside the desktop host. This module is the only place that names it.

export const HOST_MARKER = '__TANDREL_HOST__';

/** The word that names the host bridge at the head of bridge-failure messages. */
export const HOST_BRIDGE_NAME = 'Tandrel';

export interface HostBridge {
  invoke(cmd: string, args: object): Promise<unknown>;
}

function bridge(): HostBridge | null {
  if (typeof window === 'undefined') return null;
  const marker = (window as unknown as Record<string, unknown>)[HOST_MARKER];
  if (marker && typeof (marker as HostBridge).invoke === 'function') return marker as HostBridge;
  return null;
}

/** True when the page runs inside the host window (the marker object is present). */
export function isInHost(): boolean {
  return bridge() !== null;
}

/** Text of a failure as the host reports it: a rejected text, or an error's message. */
export function failureText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') {
    return (e as { message: string }).message;
  }
  return String(e);
}

/**
 * Calls a host command by name with one object of named arguments. Rejects with the host's
 * error text (a string) when the command fails, and with an Error when there is no host.
 */
export async function hostInvoke<T = unknown>(cmd: string, args: object = {}): Promise<T> {
  const b = bridge();
  if (!b) throw new Error(`host command ${cmd} is not available outside the desktop window`);
  return (await b.invoke(cmd, args)) as T;
}

/** Host command records the interface reads. */
export interface BackendStatus {
  running: boolean;
  url: string;
  message: string;
  pid: number | null;
}

export interface AppVersionInfo {
  version: string;
  name: string;
}

export interface UpdateInfo {
  available: boolean;
  current_version: string;
  latest_version: string;
  body: string;
  date: string;
}
