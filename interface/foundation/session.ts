// The signed-in user and the session token. The token lives in local storage under "token" so
// that a signed-in user stays signed in across restarts; the user record does not.
//
// A session that the backend refuses (a 401 for the token stored now) is "expired": the page
// stays as it is, the frame asks for the password in a dialog, and the requests that were refused
// meanwhile wait. Renewed by the same account, they are sent again with the new token (the view
// never notices); signed out instead, or renewed by another account, they fail.
import { create } from 'zustand';
import { TOKEN_KEY, api, storedToken } from './api';
import { ACCOUNT_OWNER_KEY, clearAccountData } from './accountData';
import type { User } from './types';

export interface SessionState {
  user: User | null;
  token: string | null;
  isLoggedIn: boolean;
  /** The stored token was refused: the page stays, a sign-in dialog renews the session. */
  expired: boolean;
  login: (user: User, token: string) => void;
  logout: () => void;
  /**
   * Ends an expired session with a new sign-in. "same": the same account, the refused requests
   * go again and the page carries on. "other": another account (or one that cannot be told):
   * the previous account's data is gone and the page should start afresh.
   */
  renew: (user: User, token: string) => 'same' | 'other';
}

/** The state as it stands in local storage at interface start. */
export function sessionFromStorage(): Pick<SessionState, 'user' | 'token' | 'isLoggedIn' | 'expired'> {
  const token = localStorage.getItem(TOKEN_KEY);
  return { user: null, token, isLoggedIn: token !== null, expired: false };
}

/** The user record of GET /users/me, with `role` "user" when the answer has none. */
export function withRole(record: Record<string, unknown>): User {
  const role = record.role;
  return { ...record, role: role === undefined || role === null || role === '' ? 'user' : String(role) } as User;
}

/** Who a user record is: its id, else its e-mail (lower case); null when it has neither. */
export function accountOf(user: User | null): string | null {
  if (!user) return null;
  const rec = user as unknown as Record<string, unknown>;
  if ((typeof rec.id === 'string' && rec.id !== '') || typeof rec.id === 'number') return `id:${rec.id}`;
  if (typeof rec.email === 'string' && rec.email.trim() !== '') return `email:${rec.email.trim().toLowerCase()}`;
  return null;
}

// Requests refused while the session is expired, waiting for its renewal.
const waiting = new Set<(token: string | null) => void>();

function release(token: string | null): void {
  const all = Array.from(waiting);
  waiting.clear();
  all.forEach((go) => go(token));
}

/**
 * Starts `owner`'s data on this machine: another account's (or data of an owner that cannot be
 * told) is removed first.
 */
function takeOver(owner: string | null): void {
  const before = localStorage.getItem(ACCOUNT_OWNER_KEY);
  if (owner === null || before !== owner) clearAccountData();
  if (owner !== null) localStorage.setItem(ACCOUNT_OWNER_KEY, owner);
}

export const useSessionStore = create<SessionState>()((set, get) => ({
  ...sessionFromStorage(),
  login: (user, token) => {
    takeOver(accountOf(user));
    localStorage.setItem(TOKEN_KEY, token);
    set({ user, token, isLoggedIn: true, expired: false });
    release(token);
  },
  logout: () => {
    clearAccountData();
    localStorage.removeItem(TOKEN_KEY);
    set({ user: null, token: null, isLoggedIn: false, expired: false });
    release(null);
  },
  renew: (user, token) => {
    const owner = accountOf(user);
    const before = accountOf(get().user) ?? localStorage.getItem(ACCOUNT_OWNER_KEY);
    const same = owner !== null && owner === before;
    if (!same) {
      // The refused requests were the previous account's: none of them goes out again.
      release(null);
      takeOver(owner);
    }
    localStorage.setItem(TOKEN_KEY, token);
    set({ user, token, isLoggedIn: true, expired: false });
    release(token);
    return same ? 'same' : 'other';
  },
}));

/** `SessionStore`: read with `SessionStore((s) => s.user)` in views, `.getState()` elsewhere. */
export const SessionStore = useSessionStore;

/** Re-reads local storage (used at start-up of tests). */
export function reloadSessionFromStorage(): void {
  release(null);
  useSessionStore.setState(sessionFromStorage());
}

/**
 * Who owns a session taken from local storage at start: GET /users/me once, so the sidebar names
 * the owner after a restart. The answer counts only while the same token is in use and no user is
 * known yet; a failure leaves the fallback texts (a 401 ends the session as everywhere).
 */
export async function fetchStoredSessionUser(): Promise<void> {
  const { token, user, isLoggedIn } = useSessionStore.getState();
  if (!isLoggedIn || token === null || user !== null) return;
  try {
    const answer = await api.get<Record<string, unknown>>('/users/me');
    const now = useSessionStore.getState();
    if (now.token !== token || now.user !== null || !answer || typeof answer !== 'object' || Array.isArray(answer)) return;
    useSessionStore.setState({ user: withRole(answer) });
  } catch {
    // Quiet: the sidebar keeps "用户" until an answer comes.
  }
}

/** Whether the page shows a session (signed in, or expired and waiting for the password). */
export function useHasSession(): boolean {
  return useSessionStore((s) => s.isLoggedIn || s.expired);
}

api.setSessionKeeper({
  refused(token, signal) {
    const s = useSessionStore.getState();
    if (!s.isLoggedIn && !s.expired) return Promise.resolve(null);
    if (!s.expired) {
      // Only the token refused goes; a fresher one stored meanwhile stays (the client sends the
      // request again with that one before it ever asks here).
      if (token !== null && storedToken() === token) localStorage.removeItem(TOKEN_KEY);
      useSessionStore.setState({ token: null, isLoggedIn: false, expired: true });
    }
    return new Promise<string | null>((resolve) => {
      const go = (t: string | null) => {
        signal?.removeEventListener('abort', cancel);
        resolve(t);
      };
      const cancel = () => {
        waiting.delete(go);
        resolve(null);
      };
      signal?.addEventListener('abort', cancel, { once: true });
      waiting.add(go);
    });
  },
});
