// Settings: the language-model access, the working folder, platform connections, the account
// and the application's version (general tab), and the SOP review (second tab).
import { useCallback, useEffect, useRef, useState } from 'react';
import { FileText, SlidersHorizontal } from 'lucide-react';
import { api, errorMessage } from '../foundation/api';
import { FreshnessLine, useFreshness } from '../foundation/widgets';
import { hostInvoke, type AppVersionInfo } from '../foundation/host';
import { useReloadOnResume } from '../foundation/hooks/useReloadOnResume';
import { useRequestSequence } from '../foundation/hooks/useRequestSequence';
import type { User } from '../foundation/types';
import { SopReviewPanel } from '../tasks';
import { AccountCard } from './AccountCard';
import { AdvancedSettingsCard } from './AdvancedSettingsCard';
import { ApiKeyCard } from './ApiKeyCard';
import { AppInfoCard } from './AppInfoCard';
import { DesktopPresenceCard } from './DesktopPresenceCard';
import { ModelCard } from './ModelCard';
import { PlatformConnectionsPanel } from './PlatformConnectionsPanel';
import { WorkFolderCard } from './WorkFolderCard';
import { readLlmStatus, type LlmStatus } from './llm';

type Tab = 'general' | 'sop';

const TABS: readonly { key: Tab; label: string; Icon: typeof FileText }[] = [
  { key: 'general', label: '通用设置', Icon: SlidersHorizontal },
  { key: 'sop', label: 'SOP 管理', Icon: FileText },
];

export function SettingsPage() {
  const [tab, setTab] = useState<Tab>('general');
  const [info, setInfo] = useState<AppVersionInfo | null>(null);
  const [status, setStatus] = useState<LlmStatus | null>(null);
  const [user, setUser] = useState<User | null>(null);
  const [model, setModel] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  // Why the backend's status could not be loaded while none is shown: not "no models".
  const [statusError, setStatusError] = useState<string | null>(null);
  const freshness = useFreshness();
  const { answered, failed } = freshness;
  const statusShown = useRef(false);

  const loads = useRequestSequence();
  // Three independent loads; a failure leaves its part as it was (empty before the first answer).
  // They run again on a resume, and the model chosen stays when the backend still offers it.
  const load = useCallback(() => {
    const ticket = loads.begin();
    hostInvoke<AppVersionInfo>('get_version', {})
      .then((v) => {
        if (ticket() && v && typeof v === 'object') setInfo(v);
      })
      .catch(() => {});
    api
      .get<unknown>('/system/status')
      .then((answer) => {
        if (!ticket()) return;
        const llm = readLlmStatus(answer);
        setStatus(llm);
        setStatusError(null);
        statusShown.current = true;
        answered();
        const models = llm?.models ?? [];
        setModel((cur) => (cur !== null && models.includes(cur) ? cur : models.length > 0 ? models[0] : null));
      })
      .catch((e) => {
        if (!ticket()) return;
        if (statusShown.current) failed();
        else setStatusError(errorMessage(e, '加载失败'));
      });
    api
      .get<User>('/users/me')
      .then((u) => {
        if (ticket() && u && typeof u === 'object') setUser(u);
      })
      .catch(() => {});
  }, [loads, answered, failed]);

  useEffect(load, [load]);
  useReloadOnResume(load);

  return (
    <div className="h-full overflow-y-auto p-6">
      <div className="mx-auto max-w-3xl">
        <div role="tablist" aria-label="设置" className="mb-6 flex gap-1 border-b border-gray-200">
          {TABS.map((t) => {
            const active = t.key === tab;
            return (
              <button
                key={t.key}
                type="button"
                role="tab"
                id={`settings-tab-${t.key}`}
                aria-controls={`settings-panel-${t.key}`}
                aria-selected={active}
                onClick={() => setTab(t.key)}
                className={`-mb-px inline-flex items-center gap-2 border-b-2 px-4 py-2.5 text-sm font-medium transition-colors ${
                  active ? 'border-accent text-accent' : 'border-transparent text-gray-500 hover:text-gray-800'
                }`}
              >
                <t.Icon className="h-4 w-4" aria-hidden />
                {t.label}
              </button>
            );
          })}
        </div>

        {/* The general tab stays mounted while the SOP tab is shown, so what was typed, tested or
            checked there is still there on the way back. */}
        {tab === 'sop' && (
          <div role="tabpanel" id="settings-panel-sop" aria-labelledby="settings-tab-sop">
            <SopReviewPanel />
          </div>
        )}
        <div
          role="tabpanel"
          id="settings-panel-general"
          aria-labelledby="settings-tab-general"
          hidden={tab !== 'general'}
          className="space-y-5"
        >
          <h1 className="text-2xl font-bold text-gray-900">设置</h1>
          <FreshnessLine freshness={freshness} onRetry={load} />
          <ApiKeyCard status={status} statusError={statusError} onRetry={load} saving={saving} setSaving={setSaving} />
          <ModelCard
            statusError={statusError}
            onRetry={load}
            models={status?.models ?? []}
            selected={model}
            onSelect={setModel}
            saving={saving}
            setSaving={setSaving}
          />
          <AdvancedSettingsCard />
          <WorkFolderCard />
          <PlatformConnectionsPanel />
          <AccountCard user={user} />
          <DesktopPresenceCard />
          <AppInfoCard info={info} />
        </div>
      </div>
    </div>
  );
}
