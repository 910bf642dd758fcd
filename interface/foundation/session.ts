// The signed-in user and the session token. The token lives in local storage under "token" so
// that a signed-in user stays signed in across restarts; the user record does not.
import { create } from 'zustand';
import { TOKEN_KEY } from './api';
import type { User } from './types';

export interface SessionState {
  user: User | null;
  token: string | null;
  isLoggedIn: boolean;
  login: (user: User, token: string) => void;
  logout: () => void;
}

/** The state as it stands in local storage at interface start. */
export function sessionFromStorage(): Pick<SessionState, 'user' | 'token' | 'isLoggedIn'> {
  const token = localStorage.getItem(TOKEN_KEY);
  return { user: null, token, isLoggedIn: token !== null };
}

/** The user record of GET /users/me, with `role` "user" when the answer has none. */
export function withRole(record: Record<string, unknown>): User {
  const role = record.role;
  return { ...record, role: role === undefined || role === null || role === '' ? 'user' : String(role) } as User;
}

export const useSessionStore = create<SessionState>()((set) => ({
  ...sessionFromStorage(),
  login: (user, token) => {
    localStorage.setItem(TOKEN_KEY, token);
    set({ user, token, isLoggedIn: true });
  },
  logout: () => {
    localStorage.removeItem(TOKEN_KEY);
    set({ user: null, token: null, isLoggedIn: false });
  },
}));

/** `SessionStore`: read with `SessionStore((s) => s.user)` in views, `.getState()` elsewhere. */
export const SessionStore = useSessionStore;

/** Re-reads local storage (used at start-up of tests). */
export function reloadSessionFromStorage(): void {
  useSessionStore.setState(sessionFromStorage());
}
