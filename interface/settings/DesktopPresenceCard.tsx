// The program's presence on the desktop: system notifications while the window is hidden or not
// focused (the host's, or the browser's when it may show them), and, in the desktop window, the
// start at log-in in the tray.
import { useEffect, useId, useRef, useState } from 'react';
import { BellRing } from 'lucide-react';
import { failureText, hostInvoke, isInHost } from '../foundation/host';
import { desktopNoticesEnabled, desktopNoticesSupported, setDesktopNoticesEnabled } from '../foundation/notifications/desktopNotices';
import { SettingsCard } from './Card';

/** The host's answer about the start at log-in. */
interface AutostartAnswer {
  success?: unknown;
  message?: unknown;
  enabled?: unknown;
}

/** A host command answer within `ms`, else a failure. */
export const HOST_DEADLINE_MS = 10_000;
function withDeadline<T>(work: Promise<T>, ms = HOST_DEADLINE_MS): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('没有回应')), ms);
    work.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e) => {
        clearTimeout(timer);
        reject(e);
      },
    );
  });
}

function Switch({
  label, hint, checked, disabled, busy, onChange,
}: {
  label: string;
  hint?: string;
  checked: boolean;
  disabled?: boolean;
  busy?: boolean;
  onChange: (on: boolean) => void;
}) {
  const id = useId();
  return (
    <div className="flex items-start gap-3">
      <input
        id={id}
        type="checkbox"
        role="switch"
        checked={checked}
        disabled={disabled || busy}
        aria-busy={busy || undefined}
        onChange={(e) => onChange(e.target.checked)}
        className="mt-0.5 h-4 w-4 shrink-0 accent-[rgb(37,99,235)] disabled:opacity-50"
      />
      <label htmlFor={id} className="text-sm text-gray-800">
        {label}
        {hint && <span className="block text-xs text-gray-500">{hint}</span>}
      </label>
    </div>
  );
}

/** Browsers ask the owner once; a refusal keeps the setting off. */
async function browserPermission(): Promise<boolean> {
  if (isInHost()) return true;
  if (!('Notification' in window)) return false;
  if (Notification.permission === 'granted') return true;
  if (Notification.permission === 'denied') return false;
  try {
    return (await Notification.requestPermission()) === 'granted';
  } catch {
    return false;
  }
}

function NoticesSwitch() {
  const granted = () => isInHost() || ('Notification' in window && Notification.permission === 'granted');
  const [on, setOn] = useState(() => desktopNoticesEnabled() && granted());
  const [asking, setAsking] = useState(false);
  const [refused, setRefused] = useState(false);
  const change = async (want: boolean) => {
    if (!want) {
      setDesktopNoticesEnabled(false);
      setOn(false);
      return;
    }
    setAsking(true);
    const ok = await browserPermission();
    setAsking(false);
    setRefused(!ok);
    setDesktopNoticesEnabled(ok);
    setOn(ok);
  };
  return (
    <div>
      <Switch
        label="窗口隐藏时用系统通知提醒新消息"
        hint="每条新消息只提醒一次；正在看窗口时不提醒"
        checked={on}
        busy={asking}
        onChange={(v) => void change(v)}
      />
      {refused && <p role="alert" className="mt-1 ml-7 text-xs text-amber-600">浏览器未允许显示通知</p>}
    </div>
  );
}

type Autostart = { state: 'loading' } | { state: 'failed'; text: string } | { state: 'ready'; enabled: boolean };

function AutostartSwitch() {
  const [shown, setShown] = useState<Autostart>({ state: 'loading' });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    withDeadline(hostInvoke<AutostartAnswer>('get_autostart', {}))
      .then((a) => {
        if (!alive.current) return;
        setShown(typeof a?.enabled === 'boolean' ? { state: 'ready', enabled: a.enabled } : { state: 'failed', text: '回答无法识别' });
      })
      .catch((e) => alive.current && setShown({ state: 'failed', text: failureText(e) }));
    return () => {
      alive.current = false;
    };
  }, []);

  const change = async (want: boolean) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      const a = await withDeadline(hostInvoke<AutostartAnswer>('set_autostart', { enabled: want }));
      if (!alive.current) return;
      if (typeof a?.enabled === 'boolean') setShown({ state: 'ready', enabled: a.enabled });
      if (a?.success !== true) setError(`设置失败：${typeof a?.message === 'string' ? a.message : '回答无法识别'}`);
    } catch (e) {
      if (alive.current) setError(`设置失败：${failureText(e)}`);
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  return (
    <div>
      <Switch
        label="开机时启动（在托盘中）"
        hint="登录系统后自动启动，窗口隐藏在托盘中"
        checked={shown.state === 'ready' && shown.enabled}
        disabled={shown.state !== 'ready'}
        busy={busy}
        onChange={(v) => void change(v)}
      />
      {shown.state === 'failed' && (
        <p role="alert" className="mt-1 ml-7 text-xs text-red-600">{`无法读取开机启动设置：${shown.text}`}</p>
      )}
      {error && <p role="alert" className="mt-1 ml-7 text-xs text-red-600">{error}</p>}
    </div>
  );
}

export function DesktopPresenceCard() {
  const host = isInHost();
  const notices = desktopNoticesSupported();
  if (!host && !notices) return null;
  return (
    <SettingsCard title="通知与启动" Icon={BellRing} testId="card-desktop-presence">
      <div className="mt-3 space-y-4">
        {notices && <NoticesSwitch />}
        {host && <AutostartSwitch />}
      </div>
    </SettingsCard>
  );
}
