import { useId, useMemo, useState, type FormEvent, type RefObject } from 'react';
import { useNavigate } from 'react-router-dom';
import { LogIn } from 'lucide-react';
import { useSessionStore } from '../../foundation/session';
import { textOf } from '../../foundation/answers';
import { pageNavigation } from '../../foundation/navigation';
import { Button, Dialog, DialogTitle } from '../../foundation/widgets';
import { signIn, signInErrorText } from './signIn';
import { MISSING_FIELDS_TEXT, SignInFields, filledSignIn } from './SignInFields';

/**
 * Over the page whose session the backend refused: sign in again without leaving it. The route,
 * the open dialogs and everything typed stay; the requests refused meanwhile go out again once
 * the same account has signed in. Another account starts the interface afresh at "/"; 退出登录
 * ends the session instead.
 */
export function SessionRenewDialog() {
  const navigate = useNavigate();
  const known = textOf(useSessionStore.getState().user?.email);
  const [email, setEmail] = useState(known);
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const ids = useId();
  // The password box takes the focus when the e-mail is known already, the e-mail box otherwise.
  const firstId = `${ids}-${known ? 'password' : 'email'}`;
  const initialFocus = useMemo<RefObject<HTMLElement | null>>(
    () => ({
      get current() {
        return document.getElementById(firstId);
      },
    }),
    [firstId],
  );

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    const filled = filledSignIn(email, password);
    if (!filled) {
      setError(MISSING_FIELDS_TEXT);
      return;
    }
    setBusy(true);
    setError('');
    try {
      const { user, token } = await signIn(filled.email, filled.password);
      const outcome = useSessionStore.getState().renew(user, token);
      // Another account: nothing shown belongs to it.
      if (outcome === 'other') pageNavigation.reloadAt('/');
    } catch (err) {
      setError(signInErrorText(err));
      setBusy(false);
    }
  };

  const signOut = () => {
    useSessionStore.getState().logout();
    navigate('/login');
  };

  return (
    <Dialog initialFocus={initialFocus} layer="z-[100]" width="max-w-sm" testId="session-renew">
      <form onSubmit={submit} className="space-y-4 p-6" noValidate>
        <DialogTitle className="text-lg font-semibold text-gray-900">登录已过期</DialogTitle>
        <p className="text-sm text-gray-500">请重新登录。当前页面和你输入的内容都会保留，登录后继续。</p>
        <SignInFields
          idPrefix={ids}
          email={email}
          onEmail={setEmail}
          password={password}
          onPassword={setPassword}
          error={error}
        />
        <div className="flex items-center justify-between gap-2 pt-1">
          <Button type="button" variant="ghost" size="sm" onClick={signOut} disabled={busy}>
            退出登录
          </Button>
          <Button type="submit" busy={busy} icon={<LogIn className="h-4 w-4" aria-hidden />}>
            登录
          </Button>
        </div>
      </form>
    </Dialog>
  );
}
