// The API key of the AI service and the LLM connection line.
import { useEffect, useRef, useState } from 'react';
import { AlertTriangle, Check, CircleCheck, KeyRound } from 'lucide-react';
import { api, errorMessage } from '../foundation/api';
import { Button, ErrorBanner } from '../foundation/widgets';
import { SettingsCard, blueButton, inputClass } from './Card';
import { KEY_HINT, KEY_PLACEHOLDER, keyHint, type LlmStatus } from './llm';

export const KEY_SAVED_NOTE_MS = 3000;

export function ApiKeyCard({
  status, saving, setSaving, statusError = null, onRetry,
}: {
  status: LlmStatus | null;
  /** Why the status could not be loaded, while none is shown. */
  statusError?: string | null;
  onRetry?: () => void;
  saving: boolean;
  setSaving: (busy: boolean) => void;
}) {
  const [input, setInput] = useState(() => localStorage.getItem(KEY_HINT) ?? '');
  const [savedNote, setSavedNote] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [mine, setMine] = useState(false); // the spinner shows on the button whose request runs
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      clearTimeout(timer.current);
    };
  }, []);

  const showNote = () => {
    setFailure(null);
    setSavedNote(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setSavedNote(false), KEY_SAVED_NOTE_MS);
  };

  const save = async () => {
    const key = input.trim();
    if (!key) return;
    // The input starts with the stored hint: saving it unchanged must not replace the real key.
    if (key === localStorage.getItem(KEY_HINT)) {
      showNote();
      return;
    }
    setSaving(true);
    setMine(true);
    setSavedNote(false);
    setFailure(null);
    try {
      await api.post('/system/config', { api_key: key });
      // Only a key the backend took leaves its hint behind (a later save of the unchanged hint is
      // then skipped, so a hint of a key that was never saved would keep it unsaved for good).
      localStorage.setItem(KEY_HINT, keyHint(key));
      if (alive.current) showNote();
    } catch (e) {
      if (alive.current) setFailure(`保存失败：${errorMessage(e, '请稍后重试')}`);
    } finally {
      if (alive.current) setMine(false);
      setSaving(false);
    }
  };

  return (
    <SettingsCard title="API Key 配置" Icon={KeyRound} testId="card-api-key">
      <p className="mb-4 text-sm text-gray-500">配置 OpenAI API Key 以启用 AI 功能。Key 加密存储在本地。</p>
      <div className="flex gap-2">
        <input
          type="password"
          aria-label="API Key"
          autoComplete="off"
          value={input}
          placeholder={KEY_PLACEHOLDER}
          onChange={(e) => setInput(e.target.value)}
          className={inputClass}
        />
        <Button variant="primary" onClick={save} disabled={saving || input.trim() === ''} busy={mine} className={`${blueButton} shrink-0`}>
          保存
        </Button>
      </div>
      {savedNote && (
        <p className="mt-2 flex items-center gap-1.5 text-sm text-green-600">
          <Check className="h-4 w-4" aria-hidden />
          {' API Key 已保存'}
        </p>
      )}
      {failure && (
        <p role="alert" className="mt-2 flex items-start gap-1.5 text-sm break-words text-red-600">
          <AlertTriangle className="mt-0.5 h-4 w-4 shrink-0" aria-hidden />
          <span className="min-w-0">{failure}</span>
        </p>
      )}
      {!status && statusError !== null && (
        <div className="mt-3">
          <ErrorBanner message={`LLM 状态加载失败：${statusError}`} onRetry={() => onRetry?.()} />
        </div>
      )}
      {status && (
        <p data-testid="llm-status" className="mt-3 flex items-center gap-1 text-sm text-gray-600">
          LLM{' '}
          {status.available ? (
            <span className="inline-flex items-center gap-1 text-green-600">
              <CircleCheck className="h-4 w-4" aria-hidden />
              已连接
            </span>
          ) : (
            <span className="inline-flex items-center gap-1 text-amber-600">
              <AlertTriangle className="h-4 w-4" aria-hidden />
              未连接 — 请先配置 API Key
            </span>
          )}
        </p>
      )}
    </SettingsCard>
  );
}
