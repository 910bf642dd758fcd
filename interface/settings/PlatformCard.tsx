// One platform of the catalogue: its credential fields, a connection test and saving.
import { useEffect, useRef, useState } from 'react';
import { AlertTriangle, Check, CircleCheck, MessageCircle, Save, ShoppingBag, Wifi, WifiOff } from 'lucide-react';
import { api, errorMessage } from '../foundation/api';
import { isInHost } from '../foundation/host';
import { Button, Field } from '../foundation/widgets';
import { blueButton, greyButton, inputClass } from './Card';
import { ConnectionStatusBadge } from './ConnectionStatusBadge';
import { answerMessage, testFailureMessage } from './failure';
import type { SecretPlace } from './secretStorage';
import {
  isComplete, loadCredentials, readStatus, storeCredentials, writeStatus,
  type ConnectionStatus, type CredentialValues, type PlatformEntry,
} from './platforms';

/** How long "已保存" stays. */
export const SAVED_NOTE_MS = 3000;

type TestResult = { state: 'idle' } | { state: 'success' | 'error'; message: string };

const ICONS = {
  bag: { Icon: ShoppingBag, className: 'bg-orange-50 text-orange-500' },
  chat: { Icon: MessageCircle, className: 'bg-green-50 text-green-600' },
} as const;

export function PlatformCard({ platform }: { platform: PlatformEntry }) {
  const [values, setValues] = useState<CredentialValues>({});
  const [status, setStatus] = useState<ConnectionStatus>(() => readStatus(platform.id));
  const [testing, setTesting] = useState(false);
  const [saving, setSaving] = useState(false);
  const [result, setResult] = useState<TestResult>({ state: 'idle' });
  const [saved, setSaved] = useState(false);
  const [saveFailure, setSaveFailure] = useState<string | null>(null);
  const [pageOnly, setPageOnly] = useState(false);
  const edited = useRef(false);
  // Counts the edits: a test's answer is shown only while the values it tested are still there.
  const edits = useRef(0);
  const alive = useRef(true);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      clearTimeout(savedTimer.current);
    };
  }, []);

  const shownPlatform = useRef(platform.id);
  // The stored values and status, whenever the platform changes. Values typed meanwhile win.
  useEffect(() => {
    let current = true;
    edited.current = false;
    edits.current++;
    setValues({});
    setStatus(readStatus(platform.id));
    setResult({ state: 'idle' });
    loadCredentials(platform.id).then((stored) => {
      if (current && !edited.current) setValues(stored);
    });
    return () => {
      current = false;
    };
  }, [platform.id]);
  shownPlatform.current = platform.id;

  const complete = isComplete(platform, values);

  const edit = (key: string, value: string) => {
    edited.current = true;
    edits.current++;
    setValues((v) => ({ ...v, [key]: value }));
    setResult({ state: 'idle' });
  };

  const test = async () => {
    if (!complete) return;
    setTesting(true);
    setResult({ state: 'idle' });
    const tested = edits.current;
    const platformId = platform.id;
    const stillTested = () => alive.current && edits.current === tested && platformId === shownPlatform.current;
    try {
      const answer = await api.post(`/platforms/${platformId}/test`, values);
      if (!stillTested()) return;
      writeStatus(platformId, 'connected');
      setStatus('connected');
      setResult({ state: 'success', message: answerMessage(answer, '连接成功') });
    } catch (e) {
      if (!stillTested()) return;
      writeStatus(platformId, 'error');
      setStatus('error');
      setResult({ state: 'error', message: testFailureMessage(e, '连接失败，请检查凭证信息') });
    } finally {
      if (alive.current) setTesting(false);
    }
  };

  const save = async () => {
    if (!complete) return;
    setSaving(true);
    setSaved(false);
    setSaveFailure(null);
    const sent = { ...values };
    let place: SecretPlace = 'host';
    let failure: string | null = null;
    try {
      await api.post(`/platforms/${platform.id}/credentials`, sent);
      // Stored on this device only once the backend took them.
      place = await storeCredentials(platform.id, sent);
    } catch (e) {
      failure = `保存失败：${errorMessage(e, '请稍后重试')}`;
    }
    if (!alive.current) return;
    setSaving(false);
    setPageOnly(place === 'page' && isInHost());
    if (failure !== null) {
      setSaveFailure(failure);
      return;
    }
    setSaved(true);
    clearTimeout(savedTimer.current);
    savedTimer.current = setTimeout(() => setSaved(false), SAVED_NOTE_MS);
  };

  const icon = ICONS[platform.icon];
  return (
    <section
      data-testid={`platform-${platform.id}`}
      aria-label={platform.name}
      className="rounded-xl border border-gray-200 bg-white p-4 transition-colors hover:border-gray-300"
    >
      <header className="flex items-start gap-3">
        <div className={`flex h-10 w-10 shrink-0 items-center justify-center rounded-lg ${icon.className}`}>
          <icon.Icon className="h-5 w-5" aria-hidden />
        </div>
        <div className="min-w-0 flex-1">
          <h3 className="font-semibold text-gray-900">{platform.name}</h3>
          <p className="mt-0.5 text-xs text-gray-500">{platform.description}</p>
        </div>
        <ConnectionStatusBadge status={status} />
      </header>

      <div className="mt-4 space-y-3">
        {platform.fields.map((f) => {
          const id = `platform-${platform.id}-${f.key}`;
          const common = {
            id,
            value: values[f.key] ?? '',
            placeholder: f.placeholder,
            onChange: (e: { target: { value: string } }) => edit(f.key, e.target.value),
            label: (
              <>
                {f.label}
                <span className="ml-0.5 text-red-500">*</span>
              </>
            ),
            controlClassName: inputClass,
          };
          return f.input === 'multiline' ? (
            <Field key={f.key} as="textarea" {...common} rows={3} className="resize-y font-mono" />
          ) : (
            <Field key={f.key} {...common} type={f.input === 'password' ? 'password' : 'text'} autoComplete="off" />
          );
        })}
      </div>

      <div className="mt-4 flex flex-wrap items-center gap-2">
        <Button
          variant="plain"
          size="sm"
          onClick={test}
          disabled={!complete}
          busy={testing}
          icon={<Wifi className="h-4 w-4" aria-hidden />}
          spinnerClassName="h-4 w-4"
          className={greyButton}
        >
          {testing ? '测试中...' : '测试连接'}
        </Button>
        <Button
          variant="primary"
          size="sm"
          onClick={save}
          disabled={!complete}
          busy={saving}
          icon={<Save className="h-4 w-4" aria-hidden />}
          spinnerClassName="h-4 w-4"
          className={blueButton}
        >
          {saving ? '保存中...' : '保存'}
        </Button>
      </div>

      {result.state !== 'idle' && (
        <p
          data-testid="platform-test-result"
          className={`mt-3 flex items-start gap-1.5 text-sm ${result.state === 'success' ? 'text-green-600' : 'text-red-600'}`}
        >
          {result.state === 'success' ? (
            <CircleCheck className="mt-0.5 h-4 w-4 shrink-0" aria-hidden />
          ) : (
            <WifiOff className="mt-0.5 h-4 w-4 shrink-0" aria-hidden />
          )}
          <span className="min-w-0 break-words">{result.message}</span>
        </p>
      )}
      {saveFailure && (
        <p role="alert" className="mt-2 flex items-start gap-1.5 text-sm break-words text-red-600">
          <AlertTriangle className="mt-0.5 h-4 w-4 shrink-0" aria-hidden />
          <span className="min-w-0">{saveFailure}</span>
        </p>
      )}
      {saved && (
        <p className="mt-2 flex items-center gap-1.5 text-sm text-green-600">
          <Check className="h-4 w-4" aria-hidden />
          已保存
        </p>
      )}
      {saved && pageOnly && (
        <p className="mt-1 flex items-center gap-1.5 text-xs text-amber-600">
          <AlertTriangle className="h-3.5 w-3.5 shrink-0" aria-hidden />
          系统钥匙串不可用，凭证仅在本次运行期间保留
        </p>
      )}
    </section>
  );
}
