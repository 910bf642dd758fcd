import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import { useLocation, useNavigate } from 'react-router-dom';
import { ArrowRight, Loader2, User as UserIcon } from 'lucide-react';
import { api } from '../../foundation/api';
import { useSessionStore } from '../../foundation/session';
import { signIn, signInErrorText } from './signIn';
import { BrandMark } from '../../foundation/widgets/BrandMark';
import { Field } from '../../foundation/widgets/Field';
import { useBackendReach } from '../../foundation/reachability';
import { useReloadOnResume } from '../../foundation/hooks/useReloadOnResume';
import { returnRoute } from './returnRoute';
import { MISSING_FIELDS_TEXT, SignInFields, filledSignIn } from './SignInFields';

const HEALTH_URL = 'http://127.0.0.1:8000/health';
const HEALTH_URL_BY_NAME = 'http://localhost:8000/health';

type Reachability = 'unknown' | 'reachable' | 'unreachable';

function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** An answer that demands a sign-in proves that the backend runs. */
export function probeSaysReachable(message: string): boolean {
  return message.includes('login') || message.includes('401') || message.includes('过期');
}

export { signInErrorText };

async function runDiagnostics(): Promise<string[]> {
  const lines: string[] = [];
  try {
    const res = await fetch(HEALTH_URL);
    lines.push(`127.0.0.1:8000 => ${res.status} ${await res.text()}`);
  } catch (e) {
    const kind = e instanceof Error ? e.name : typeof e;
    lines.push(`127.0.0.1:8000 => FAIL: ${messageOf(e)} (type: ${kind})`);
  }
  try {
    const res = await fetch(HEALTH_URL_BY_NAME);
    lines.push(`localhost:8000 => ${res.status}`);
  } catch (e) {
    lines.push(`localhost:8000 => FAIL: ${messageOf(e)}`);
  }
  try {
    const res = await fetch(HEALTH_URL, { mode: 'no-cors' });
    lines.push(`no-cors mode => ${res.status} type:${res.type}`);
  } catch (e) {
    lines.push(`no-cors => FAIL: ${messageOf(e)}`);
  }
  lines.push(`window.location.origin = ${window.location.origin}`);
  lines.push(`window.location.href = ${window.location.href}`);
  lines.push(`navigator.userAgent = ${navigator.userAgent.slice(0, 80)}...`);
  return lines;
}

const INPUT_CLASS =
  'w-full rounded-lg border border-gray-300 bg-white py-2.5 pr-3 pl-10 text-sm text-gray-900 placeholder:text-gray-400 outline-none transition focus:border-accent focus:ring-2 focus:ring-blue-100';

// The sign-in boxes: a larger box with a grey border and room for the icon.
const FIELD_LOOK = { labelClassName: 'mb-1.5 block text-sm font-medium text-gray-700', controlClassName: INPUT_CLASS };

export function SignInPage() {
  const navigate = useNavigate();
  const { search } = useLocation();
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const login = useSessionStore((s) => s.login);
  const [mode, setMode] = useState<'login' | 'register'>('login');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [reach, setReach] = useState<Reachability>('unknown');
  const [diag, setDiag] = useState<string[]>([]);
  // Whether the owner asked for the read-out (it is folded while the backend answers).
  const [diagOpen, setDiagOpen] = useState(false);

  const checks = useRef(0);
  // Asks the backend once; again on each resume (the probe that runs while it is unreachable
  // finds it back), so the line turns green by itself when the backend starts.
  const check = useCallback(() => {
    const mine = ++checks.current;
    const current = () => mounted.current && mine === checks.current;
    const origin = window.location.origin;
    api
      .get('/tasks', { page: '1', page_size: '1' })
      .then(() => {
        if (!current()) return;
        setReach('reachable');
        setDiag(['Backend: OK (via api module)', `origin: ${origin}`]);
      })
      .catch((e) => {
        if (!current()) return;
        const msg = messageOf(e);
        const ok = probeSaysReachable(msg);
        setReach(ok ? 'reachable' : 'unreachable');
        setDiag([`Backend: ${ok ? 'reachable (auth required)' : 'UNREACHABLE'}`, `Error: ${msg}`, `origin: ${origin}`]);
      });
  }, []);
  useEffect(check, [check]);
  useReloadOnResume(check);
  // A backend that stops answering while the page is shown turns the line yellow.
  const backend = useBackendReach();
  const shownReach: Reachability = backend === 'unreachable' ? 'unreachable' : reach;

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const filled = filledSignIn(email, password);
    if (!filled) {
      setError(MISSING_FIELDS_TEXT);
      return;
    }
    const { email: em, password: pw } = filled;
    setBusy(true);
    setError('');
    try {
      if (mode === 'register') {
        await api.post(
          '/users/register',
          { email: em, password: pw, name: name.trim() || email.split('@')[0] },
          { session: false },
        );
      }
      const { user, token } = await signIn(em, pw);
      const auth = { Authorization: `Bearer ${token}` };
      login(user, token);
      const platform = navigator.platform || '';
      try {
        await api.post(
          '/devices/register',
          {
            device_name: `Desktop-${platform || 'unknown'}`,
            device_type: 'desktop',
            os_info: `${platform} | ${navigator.userAgent.slice(0, 100)}`,
          },
          { headers: auth },
        );
      } catch (err) {
        console.warn('Device registration failed:', err);
      }
      // Signing in already replaced this page by the route it returns to; only a page still shown
      // (outside the route that does so) moves on, without leaving a second entry behind.
      if (mounted.current) navigate(returnRoute(search), { replace: true });
    } catch (err) {
      setError(signInErrorText(err));
    } finally {
      setBusy(false);
    }
  };

  const switchMode = () => {
    setMode((m) => (m === 'login' ? 'register' : 'login'));
    setError('');
  };

  return (
    <div className="flex min-h-full flex-col items-center justify-center bg-gradient-to-br from-blue-50 via-white to-indigo-100 px-4 py-10">
      <div className="mb-8 text-center">
        <BrandMark className="mx-auto mb-3 h-12 w-12 drop-shadow-sm" />
        <h1 className="text-4xl font-bold tracking-tight text-accent">Tandrel</h1>
        <p className="mt-2 text-sm text-gray-500">AI 员工管理平台</p>
      </div>

      <div className="w-full max-w-sm rounded-2xl border border-gray-100 bg-white p-8 shadow-xl shadow-blue-900/5">
        {shownReach === 'unreachable' && (
          <div className="mb-5 rounded-lg border border-yellow-200 bg-yellow-50 px-3 py-2 text-xs text-yellow-800">
            ⚠ 后端服务未启动，请确保后端已在 127.0.0.1:8000 运行
          </div>
        )}
        {shownReach === 'reachable' && (
          <div className="mb-5 inline-flex rounded-md border border-green-200 bg-green-50 px-2.5 py-1 text-xs text-green-700">
            ✓ 后端已连接
          </div>
        )}

        <h2 className="mb-6 text-xl font-semibold text-gray-900">{mode === 'login' ? '登录' : '注册账号'}</h2>

        <form onSubmit={submit} className="space-y-4">
          {mode === 'register' && (
            <Field
              label="姓名"
              icon={UserIcon}
              {...FIELD_LOOK}
              type="text"
              name="name"
              value={name}
              onChange={(e) => setName(e.target.value)}
              placeholder="你的名字"
            />
          )}
          <SignInFields
            email={email}
            onEmail={setEmail}
            password={password}
            onPassword={setPassword}
            error={error}
            newPassword={mode === 'register'}
            look={FIELD_LOOK}
          />

          <button
            type="submit"
            disabled={busy}
            className="flex w-full items-center justify-center gap-2 rounded-lg bg-accent py-2.5 text-sm font-medium text-white shadow-sm transition hover:bg-blue-700 disabled:cursor-not-allowed disabled:opacity-70"
          >
            {busy ? (
              <Loader2 className="h-4 w-4 animate-spin" aria-label="请稍候" />
            ) : (
              <>
                {mode === 'login' ? '登录' : '注册'}
                <ArrowRight className="h-4 w-4" aria-hidden />
              </>
            )}
          </button>
        </form>

        <div className="mt-5 text-center">
          <button type="button" onClick={switchMode} className="text-sm text-accent hover:text-blue-800">
            {mode === 'login' ? '没有账号？去注册' : '已有账号？去登录'}
          </button>
        </div>
      </div>

      {/* The read-out is for finding a fault: folded while the backend answers, open at once when
          it does not, and opened by "Run Diagnostics" (which also runs the probes again). */}
      {diag.length > 0 && (diagOpen || shownReach === 'unreachable') && (
        <pre
          id="signin-diagnostics"
          data-testid="diagnostics"
          className="mt-6 max-h-48 w-full max-w-sm overflow-auto rounded-lg bg-gray-900 p-3 font-mono text-[11px] leading-relaxed whitespace-pre-wrap text-green-300 dark:border dark:border-gray-200 dark:bg-gray-50 dark:text-green-700"
        >
          {['=== WebView Diagnostics ===', ...diag].join('\n')}
        </pre>
      )}
      <button
        type="button"
        aria-expanded={diag.length > 0 && (diagOpen || shownReach === 'unreachable')}
        aria-controls="signin-diagnostics"
        onClick={() => {
          setDiagOpen(true);
          void runDiagnostics().then(setDiag);
        }}
        className="mt-4 text-xs text-gray-400 underline hover:text-gray-600"
      >
        Run Diagnostics
      </button>
      <p className="mt-6 text-xs text-gray-400">登录后即可管理你的 AI 员工团队</p>
    </div>
  );
}
