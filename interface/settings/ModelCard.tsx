// The language model the AI employees use.
import { useState } from 'react';
import { AlertTriangle, Check, Cpu } from 'lucide-react';
import { api, errorMessage } from '../foundation/api';
import { Button, ErrorBanner } from '../foundation/widgets';
import { useNotice } from '../foundation/notice';
import { SettingsCard, greyButton } from './Card';

export function ModelCard({
  models, selected, onSelect, saving, setSaving, statusError = null, onRetry,
}: {
  models: string[];
  /** Why the backend's status (and so its models) could not be loaded, while none is shown. */
  statusError?: string | null;
  onRetry?: () => void;
  selected: string | null;
  onSelect: (model: string) => void;
  saving: boolean;
  setSaving: (busy: boolean) => void;
}) {
  const [mine, setMine] = useState(false); // the spinner shows on the button whose request runs
  const [savedNote, showSaved] = useNotice();
  const [failure, setFailure] = useState<string | null>(null);
  const save = async () => {
    if (!selected) return;
    setSaving(true);
    setMine(true);
    setFailure(null);
    try {
      await api.post('/system/config', { default_model: selected });
      showSaved('模型设置已保存');
    } catch (e) {
      setFailure(`保存失败：${errorMessage(e, '请稍后重试')}`);
    }
    setMine(false);
    setSaving(false);
  };

  return (
    <SettingsCard title="LLM 模型" Icon={Cpu} testId="card-model">
      <p className="mb-4 text-sm text-gray-500">选择 AI 员工使用的语言模型。不同模型在速度和质量上有差异。</p>
      {models.length > 0 ? (
        <div role="radiogroup" aria-label="LLM 模型" className="mb-4 space-y-2">
          {models.map((m) => {
            const active = m === selected;
            return (
              <label
                key={m}
                className={`flex cursor-pointer items-center gap-3 rounded-lg border px-4 py-2.5 text-sm transition-colors ${
                  active ? 'border-accent bg-blue-50 text-gray-900' : 'border-gray-200 text-gray-700 hover:border-gray-300 hover:bg-gray-50'
                }`}
              >
                <input type="radio" name="llm-model" value={m} checked={active} onChange={() => onSelect(m)} className="accent-blue-600" />
                <span className="flex-1 font-medium">{m}</span>
                {active && <Check className="h-4 w-4 text-accent" aria-hidden />}
              </label>
            );
          })}
        </div>
      ) : statusError !== null ? (
        <div className="mb-4">
          <ErrorBanner message={`模型列表加载失败：${statusError}`} onRetry={() => onRetry?.()} />
        </div>
      ) : (
        <p className="mb-4 text-sm text-gray-400">暂无可用模型（请先配置 API Key）</p>
      )}
      <Button variant="plain" onClick={save} disabled={saving || !selected} busy={mine} className={greyButton}>
        保存模型设置
      </Button>
      {savedNote && (
        <p role="status" className="mt-2 flex items-center gap-1.5 text-sm text-green-600">
          <Check className="h-4 w-4" aria-hidden />
          {savedNote}
        </p>
      )}
      {failure && (
        <p role="alert" className="mt-2 flex items-start gap-1.5 text-sm break-words text-red-600">
          <AlertTriangle className="mt-0.5 h-4 w-4 shrink-0" aria-hidden />
          <span className="min-w-0">{failure}</span>
        </p>
      )}
    </SettingsCard>
  );
}
