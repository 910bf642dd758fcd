// What this machine keeps for the signed-in account, and its removal. Everything an account
// leaves in local storage (and, inside the host, in the desktop's secret store under the same
// key) is named here, in one list: sign-out removes all of it, and so does a sign-in of another
// account, so the next account on the machine sees none of it. A feature that keeps something of
// the account adds its key here (the list has to be complete before any feature's code is
// loaded, since features load on their first visit). Memory a feature holds for the account is
// dropped through onAccountEnd.
import { hostInvoke, isInHost } from './host';

export interface AccountItem {
  /** The local-storage key, or the start of the keys when `prefix`. */
  key: string;
  prefix?: boolean;
  /** Kept by the host's secret store under the same key (local storage holds a marker). */
  secret?: boolean;
}

/** Local storage: which account the stored items belong to (its id, else its e-mail). */
export const ACCOUNT_OWNER_KEY = 'account_owner';

export const ACCOUNT_ITEMS: readonly AccountItem[] = [
  { key: ACCOUNT_OWNER_KEY },
  // Settings: the custom model (its key a secret), the hint of the key the backend took.
  { key: 'llm_custom_api_key', secret: true },
  { key: 'llm_mode' },
  { key: 'llm_custom_model' },
  { key: 'llm_custom_base_url' },
  { key: 'openai_api_key_hint' },
  // Platform connections: credentials (secrets) and the status of the last test.
  { key: 'platform_credentials_', prefix: true, secret: true },
  { key: 'platform_status_', prefix: true },
  // Guidance: the commands given (repeat-task hints), hints already offered or dismissed.
  { key: 'task_history' },
  { key: 'sop_prompted' },
  { key: 'skill_guide_dismissed' },
  { key: 'team_guide_dismissed' },
  // System notifications: the ids already shown, per account ("desktop_notifications_seen:user:7").
  { key: 'desktop_notifications_seen:', prefix: true },
];

/**
 * What local storage keeps for the machine rather than an account: the session token (the
 * session's own), the working folder, the system-notification switch and the appearance (外观).
 * Anything else is the account's.
 */
export const MACHINE_KEYS: readonly string[] = ['token', 'work_directory', 'desktop_notifications', 'appearance'];

function itemOf(key: string): AccountItem | undefined {
  return ACCOUNT_ITEMS.find((item) => (item.prefix ? key.startsWith(item.key) : key === item.key));
}

/** Whether `key` holds something of the account. */
export function isAccountKey(key: string): boolean {
  return itemOf(key) !== undefined;
}

const endListeners = new Set<() => void>();

/** Runs `forget` whenever the account's data is removed; returns its removal. */
export function onAccountEnd(forget: () => void): () => void {
  endListeners.add(forget);
  return () => endListeners.delete(forget);
}

/**
 * Removes everything the account keeps on this machine: its local-storage items, its secrets
 * in the host's store (asked for without waiting; a failure is logged) and what features hold in
 * memory for it. The session token is the session's own business and stays.
 */
export function clearAccountData(): void {
  const keys: string[] = [];
  for (let i = 0; i < localStorage.length; i++) {
    const key = localStorage.key(i);
    if (key !== null && isAccountKey(key)) keys.push(key);
  }
  const secrets = new Set(keys.filter((k) => itemOf(k)?.secret));
  // A secret the host keeps without its marker here is removed all the same.
  ACCOUNT_ITEMS.forEach((item) => {
    if (item.secret && !item.prefix) secrets.add(item.key);
  });
  keys.forEach((k) => localStorage.removeItem(k));
  if (isInHost()) {
    secrets.forEach((key) => {
      hostInvoke('secret_delete', { key }).catch((e: unknown) => console.warn(`Secret store delete failed for ${key}:`, e));
    });
  }
  endListeners.forEach((forget) => {
    try {
      forget();
    } catch (e) {
      console.error('Forgetting account data failed', e);
    }
  });
}
