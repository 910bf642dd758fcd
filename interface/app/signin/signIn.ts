// Signing in with an e-mail and a password: the token the backend hands out and the user record
// it belongs to. Neither request belongs to a session: a 401 is a wrong password.
import { ApiError, api, errorMessage } from '../../foundation/api';
import { withRole } from '../../foundation/session';
import type { LoginAnswer, User } from '../../foundation/types';

export interface SignedIn {
  user: User;
  token: string;
}

/** The error text of a failed registration or sign-in, by status. */
export function signInErrorText(e: unknown): string {
  if (e instanceof ApiError) {
    if (e.status === 401) return '邮箱或密码错误';
    if (e.status === 422) return '请输入有效的邮箱地址';
  }
  return errorMessage(e, '登录失败，请稍后重试');
}

/** POST /users/login, then GET /users/me with the new token (not stored yet). */
export async function signIn(email: string, password: string): Promise<SignedIn> {
  const answer = await api.post<LoginAnswer>('/users/login', { email, password }, { session: false });
  const token = answer?.access_token;
  if (typeof token !== 'string' || token === '') throw new Error('');
  const me = await api.get<Record<string, unknown>>('/users/me', undefined, {
    headers: { Authorization: `Bearer ${token}` },
  });
  return { user: withRole(me ?? {}), token };
}
