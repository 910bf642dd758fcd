// Advanced (developer) settings: the managed service or the owner's own model key.
import { useEffect, useRef, useState } from 'react';
import { AlertTriangle, Check, CircleCheck, Wifi, WifiOff, Zap } from 'lucide-react';
import { api, errorMessage } from '../foundation/api';
import { isInHost } from '../foundation/host';
import { Button, Field } from '../foundation/widgets';
import { CardToggle, blueButton, greyButton, inputClass } from './Card';
import { answerMessage, testFailureMessage } from './failure';
import {
  DEFAULT_BASE_URL, KEY_PLACEHOLDER, LLM_CUSTOM_API_KEY, LLM_CUSTOM_BASE_URL, LLM_CUSTOM_MODEL, LLM_MODE,
  MODEL_SUGGESTIONS, type LlmMode,
} from './llm';
import { readSecret, removeSecret, saveSecret } from './secretStorage';

export const ADVANCED_SAVED_NOTE_MS = 3000;

type TestState = 'idle' | 'testing' | 'success' | 'error';

const MODES: readonly { mode: LlmMode; title: string; text: string }[] = [
  { mode: 'managed', title: '使用 Tandrel 托管（推荐）', text: '平台自动管理模型和算力，无需配置' },
  { mode: 'custom', title: '使用自定义 API Key', text: '用自己的 Key，订阅费可减免' },
];

export function AdvancedSettingsCard() {
  const [open, setOpen] = useState(false);
  const [mode, setMode] = useState<LlmMode>('managed');
  const [key, setKey] = useState('');
  const [model, setModel] = useState('');
  const [baseUrl, setBaseUrl] = useState('');
  const [testState, setTestState] = useState<TestState>('idle');
  const [testMessage, setTestMessage] = useState('');
  const [saving, setSaving] = useState(false);
  const [savedNote, setSavedNote] = useState(false);
  const [pageOnly, setPageOnly] = useState(false);
  const [saveFailure, setSaveFailure] = useState<string | null>(null);
  // Counts the edits: a test's answer is shown only while the values it tested are still there.
  const edits = useRef(0);
  const keyTyped = useRef(false);
  const alive = useRef(true);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  // A stored custom mode comes back with its fields; the key comes from the secret store.
  useEffect(() => {
    alive.current = true;
    if (localStorage.getItem(LLM_MODE) === 'custom') {
      setMode('custom');
      setModel(localStorage.getItem(LLM_CUSTOM_MODEL) ?? '');
      setBaseUrl(localStorage.getItem(LLM_CUSTOM_BASE_URL) ?? '');
      readSecret(LLM_CUSTOM_API_KEY).then((stored) => {
        if (alive.current && !keyTyped.current && stored !== null) setKey(stored);
      });
    }
    return () => {
      alive.current = false;
      clearTimeout(timer.current);
    };
  }, []);

  const edit = (set: (v: string) => void) => (e: { target: { value: string } }) => {
    set(e.target.value);
    edits.current++;
    setTestState('idle');
    setTestMessage('');
  };

  const filled = key.trim() !== '' && model.trim() !== '';

  const test = async () => {
    if (!filled) return;
    setTestState('testing');
    setTestMessage('');
    const body: Record<string, string> = { api_key: key.trim(), model: model.trim() };
    if (baseUrl.trim() !== '') body.base_url = baseUrl.trim();
    const tested = edits.current;
    const stillTested = () => alive.current && edits.current === tested;
    try {
      const answer = await api.post('/llm/test-connection', body);
      if (!stillTested()) return;
      setTestState('success');
      setTestMessage(answerMessage(answer, '连接成功'));
    } catch (e) {
      if (!stillTested()) return;
      setTestState('error');
      setTestMessage(testFailureMessage(e, '连接失败'));
    }
  };

  const save = async () => {
    if (mode === 'custom' && !filled) return;
    setSaving(true);
    setSaveFailure(null);
    setSavedNote(false);
    let place: 'host' | 'page' = 'host';
    let failure: string | null = null;
    if (mode === 'custom') {
      try {
        await api.post('/users/me/llm-config', {
          api_key: key.trim(),
          model: model.trim(),
          base_url: baseUrl.trim() === '' ? null : baseUrl.trim(),
        });
        // Kept on this device only once the backend took it: a refused setting leaves the
        // device as it was.
        place = await saveSecret(LLM_CUSTOM_API_KEY, key);
        localStorage.setItem(LLM_CUSTOM_MODEL, model);
        localStorage.setItem(LLM_CUSTOM_BASE_URL, baseUrl);
        localStorage.setItem(LLM_MODE, mode);
      } catch (e) {
        failure = `保存失败：${errorMessage(e, '请稍后重试')}`;
      }
    } else {
      localStorage.setItem(LLM_MODE, mode);
      await removeSecret(LLM_CUSTOM_API_KEY);
      localStorage.removeItem(LLM_CUSTOM_MODEL);
      localStorage.removeItem(LLM_CUSTOM_BASE_URL);
    }
    if (!alive.current) return;
    if (mode === 'managed') {
      setKey('');
      setModel('');
      setBaseUrl('');
    }
    setPageOnly(place === 'page' && isInHost());
    setSaving(false);
    if (failure !== null) {
      setSaveFailure(failure);
      return;
    }
    setSavedNote(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setSavedNote(false), ADVANCED_SAVED_NOTE_MS);
  };

  return (
    <section data-testid="card-advanced" className="rounded-xl border border-gray-200 bg-white shadow-sm">
      <CardToggle open={open} onToggle={() => setOpen((o) => !o)} Icon={Zap} iconClassName="text-amber-500">
        进阶设置
        <span className="text-xs font-normal text-gray-400">（开发者）</span>
      </CardToggle>
      {open && (
        <div className="space-y-4 border-t border-gray-100 px-6 pb-6 pt-4">
          <p className="text-sm text-gray-500">
            如果你有自己的 API Key，可以在这里配置。使用自定义 Key 后，AI 请求将走你的账户，订阅费可减免。
          </p>
          <div role="radiogroup" aria-label="模型接入方式" className="grid gap-2 sm:grid-cols-2">
            {MODES.map((m) => {
              const active = m.mode === mode;
              return (
                <button
                  key={m.mode}
                  type="button"
                  role="radio"
                  aria-checked={active}
                  onClick={() => setMode(m.mode)}
                  className={`flex items-start gap-3 rounded-lg border px-4 py-3 text-left transition-colors ${
                    active ? 'border-accent bg-blue-50' : 'border-gray-200 hover:border-gray-300 hover:bg-gray-50'
                  }`}
                >
                  <span className="min-w-0 flex-1">
                    <span className="block text-sm font-medium text-gray-900">{m.title}</span>
                    <span className="mt-0.5 block text-xs text-gray-500">{m.text}</span>
                  </span>
                  {active && <Check className="h-4 w-4 shrink-0 text-accent" aria-hidden />}
                </button>
              );
            })}
          </div>

          {mode === 'custom' && (
            <div className="space-y-3">
              <Field
                label="API Key"
                id="llm-custom-key"
                type="password"
                autoComplete="off"
                value={key}
                placeholder={KEY_PLACEHOLDER}
                onChange={(e) => {
                  keyTyped.current = true;
                  edit(setKey)(e);
                }}
                controlClassName={inputClass}
              />
              <div>
                <Field
                  label="模型"
                  id="llm-custom-model"
                  type="text"
                  list="llm-model-suggestions"
                  value={model}
                  placeholder="选择或输入模型名称"
                  onChange={edit(setModel)}
                  controlClassName={inputClass}
                />
                <datalist id="llm-model-suggestions">
                  {MODEL_SUGGESTIONS.map((m) => (
                    <option key={m} value={m} />
                  ))}
                </datalist>
              </div>
              <Field
                label={
                  <>
                    {'API 地址 '}
                    <span className="text-xs font-normal text-gray-400">（可选，默认 OpenAI）</span>
                  </>
                }
                id="llm-custom-base-url"
                type="text"
                value={baseUrl}
                placeholder={DEFAULT_BASE_URL}
                onChange={edit(setBaseUrl)}
                controlClassName={inputClass}
              />
            </div>
          )}

          <div className="flex flex-wrap items-center gap-2">
            {mode === 'custom' && (
              <Button
                variant="plain"
                onClick={test}
                disabled={!filled}
                busy={testState === 'testing'}
                icon={<Wifi className="h-4 w-4" aria-hidden />}
                className={greyButton}
              >
                {testState === 'testing' ? '测试中...' : '测试连接'}
              </Button>
            )}
            <Button
              variant="primary"
              onClick={save}
              disabled={saving || (mode === 'custom' && !filled)}
              busy={saving}
              className={blueButton}
            >
              保存
            </Button>
          </div>

          {mode === 'custom' && (testState === 'success' || testState === 'error') && (
            <p
              data-testid="llm-test-result"
              className={`flex items-start gap-1.5 text-sm ${testState === 'success' ? 'text-green-600' : 'text-red-600'}`}
            >
              {testState === 'success' ? (
                <CircleCheck className="mt-0.5 h-4 w-4 shrink-0" aria-hidden />
              ) : (
                <WifiOff className="mt-0.5 h-4 w-4 shrink-0" aria-hidden />
              )}
              <span className="min-w-0 break-words">{testMessage}</span>
            </p>
          )}
          {saveFailure && (
            <p role="alert" className="flex items-start gap-1.5 text-sm break-words text-red-600">
              <AlertTriangle className="mt-0.5 h-4 w-4 shrink-0" aria-hidden />
              <span className="min-w-0">{saveFailure}</span>
            </p>
          )}
          {savedNote && (
            <p className="flex items-center gap-1.5 text-sm text-green-600">
              <Check className="h-4 w-4" aria-hidden />
              {' 进阶设置已保存'}
            </p>
          )}
          {savedNote && pageOnly && (
            <p className="flex items-center gap-1.5 text-xs text-amber-600">
              <AlertTriangle className="h-3.5 w-3.5 shrink-0" aria-hidden />
              系统钥匙串不可用，API Key 仅在本次运行期间保留
            </p>
          )}
          {mode === 'custom' && (
            <p className="flex items-start gap-2 rounded-lg border border-amber-200 bg-amber-50 px-3 py-2 text-xs text-amber-700">
              <AlertTriangle className="mt-0.5 h-4 w-4 shrink-0" aria-hidden />
              使用自定义 Key 后，AI 请求将通过你的账户计费。如需订阅费减免，请联系客服。
            </p>
          )}
        </div>
      )}
    </section>
  );
}
