// Where the interface keeps its secrets (the custom model key, platform credentials).
//
// Inside the host they go to the desktop's secret store through the host commands secret_get /
// secret_set / secret_delete, and local storage keeps only SECRET_MARKER under the same key, so
// the page knows there is something to ask for. Outside the host, or when the host's store
// fails, they are kept in this module for the page's lifetime only: never in clear text in local
// storage. A clear-text value left there by an earlier version is still read, and moved into the
// host's store the first time it is read inside the host.
import { hostInvoke, isInHost } from '../foundation/host';
import { onAccountEnd } from '../foundation/accountData';

/** What local storage holds in place of a secret kept by the host. */
export const SECRET_MARKER = '@host-secret-store';

/** Where a saved secret ended up: the host's secret store, or this page's memory only. */
export type SecretPlace = 'host' | 'page';

const pageSecrets = new Map<string, string>();
// They are the account's: sign-out (or another account signing in) forgets them.
onAccountEnd(() => pageSecrets.clear());

/** The stored secret under `key`, or null when there is none (or it cannot be reached). */
export async function readSecret(key: string): Promise<string | null> {
  const kept = pageSecrets.get(key);
  if (kept !== undefined) return kept;
  const local = localStorage.getItem(key);
  if (local === null) return null;
  if (local === SECRET_MARKER) {
    if (!isInHost()) return null;
    try {
      const value = await hostInvoke<unknown>('secret_get', { key });
      return typeof value === 'string' ? value : null;
    } catch (e) {
      console.warn(`Secret store read failed for ${key}:`, e);
      return null;
    }
  }
  // Clear text from an earlier version: move it into the host's store when there is one.
  if (isInHost()) {
    try {
      await hostInvoke('secret_set', { key, value: local });
      localStorage.setItem(key, SECRET_MARKER);
    } catch {
      // left where it was: losing it would be worse
    }
  }
  return local;
}

/** Keeps `value` under `key`; answers where it went. Never rejects. */
export async function saveSecret(key: string, value: string): Promise<SecretPlace> {
  if (isInHost()) {
    try {
      await hostInvoke('secret_set', { key, value });
      pageSecrets.delete(key);
      localStorage.setItem(key, SECRET_MARKER);
      return 'host';
    } catch (e) {
      console.warn(`Secret store write failed for ${key}:`, e);
      // The value stored before is still in the host's store: its marker stays so that a later
      // page finds it, while this page keeps the new value. Clear text never stays.
      pageSecrets.set(key, value);
      if (localStorage.getItem(key) !== SECRET_MARKER) localStorage.removeItem(key);
      return 'page';
    }
  }
  pageSecrets.set(key, value);
  localStorage.removeItem(key);
  return 'page';
}

/** Forgets the secret under `key` everywhere. Never rejects. */
export async function removeSecret(key: string): Promise<void> {
  pageSecrets.delete(key);
  localStorage.removeItem(key);
  if (isInHost()) {
    try {
      await hostInvoke('secret_delete', { key });
    } catch (e) {
      console.warn(`Secret store delete failed for ${key}:`, e);
    }
  }
}

/** Test helper: forget the page-lifetime secrets (as a reload would). */
export function forgetPageSecrets(): void {
  pageSecrets.clear();
}
