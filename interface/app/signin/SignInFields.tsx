// The e-mail and password boxes of every sign-in, and the line that says what went wrong: the
// sign-in page and the dialog that renews an expired session use the same ones.
import { Lock, Mail } from 'lucide-react';
import { Field } from '../../foundation/widgets/Field';

/** What a sign-in without both boxes filled says. */
export const MISSING_FIELDS_TEXT = '请填写邮箱和密码';

/** The trimmed e-mail and password, or null when either is blank. */
export function filledSignIn(email: string, password: string): { email: string; password: string } | null {
  const em = email.trim();
  const pw = password.trim();
  return em && pw ? { email: em, password: pw } : null;
}

export interface SignInFieldsProps {
  email: string;
  onEmail: (value: string) => void;
  password: string;
  onPassword: (value: string) => void;
  /** The failure shown under the boxes (nothing when empty). */
  error: string;
  /** The boxes' ids are this followed by "-email" and "-password" (to give one the focus). */
  idPrefix?: string;
  /** A new account's password: browsers offer to make one up instead of filling a saved one. */
  newPassword?: boolean;
  /** Replaces the look of the labels and boxes. */
  look?: { labelClassName: string; controlClassName: string };
}

export function SignInFields({ email, onEmail, password, onPassword, error, idPrefix, newPassword = false, look }: SignInFieldsProps) {
  return (
    <>
      <Field
        id={idPrefix === undefined ? undefined : `${idPrefix}-email`}
        label="邮箱"
        icon={Mail}
        {...look}
        type="email"
        name="email"
        required
        autoComplete="email"
        value={email}
        onChange={(e) => onEmail(e.target.value)}
        placeholder="you@example.com"
      />
      <Field
        id={idPrefix === undefined ? undefined : `${idPrefix}-password`}
        label="密码"
        icon={Lock}
        {...look}
        type="password"
        name="password"
        required
        minLength={6}
        autoComplete={newPassword ? 'new-password' : 'current-password'}
        value={password}
        onChange={(e) => onPassword(e.target.value)}
        placeholder="••••••••"
      />
      {error && (
        <div role="alert" className="rounded-lg border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-700">
          {error}
        </div>
      )}
    </>
  );
}
