// Settings: the language-model access, the working folder, platform connections, the account
// and the application's version (general tab), and the SOP review (second tab).
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { FileText, SlidersHorizontal } from 'lucide-react';
import { api, errorMessage } from '../foundation/api';
import { FORM_WIDTH, FreshnessLine, useFreshness } from '../foundation/widgets';
import { hostInvoke, type AppVersionInfo } from '../foundation/host';
import { useReloadOnResume } from '../foundation/hooks/useReloadOnResume';
import { useRequestSequence } from '../foundation/hooks/useRequestSequence';
import type { User } from '../foundation/types';
import { SopReviewPanel } from '../tasks';
import { AccountCard } from './AccountCard';
import { AdvancedSettingsCard } from './AdvancedSettingsCard';
import { ApiKeyCard } from './ApiKeyCard';
import { AppInfoCard } from './AppInfoCard';
import { AppearanceCard } from './AppearanceCard';
import { DesktopPresenceCard } from './DesktopPresenceCard';
import { DiagnosticsCard } from './DiagnosticsCard';
import { ModelCard } from './ModelCard';
import { PlatformConnectionsPanel } from './PlatformConnectionsPanel';
import { WorkFolderCard } from './WorkFolderCard';
import { readLlmStatus, type LlmStatus } from './llm';

type Tab = 'general' | 'sop';

/** The cards of the general tab, in their order on the page, as the sub-navigation names them. */
const SECTIONS: readonly { id: string; label: string }[] = [
  { id: 'settings-api-key', label: 'API Key' },
  { id: 'settings-model', label: 'LLM 模型' },
  { id: 'settings-advanced', label: '进阶设置' },
  { id: 'settings-appearance', label: '外观' },
  { id: 'settings-work-directory', label: '工作目录' },
  { id: 'settings-platforms', label: '平台连接' },
  { id: 'settings-account', label: '账号信息' },
  { id: 'settings-desktop', label: '通知与启动' },
  { id: 'settings-app-info', label: '应用信息' },
  { id: 'settings-diagnostics', label: '诊断包' },
];

const TABS: readonly { key: Tab; label: string; Icon: typeof FileText }[] = [
  { key: 'general', label: '通用设置', Icon: SlidersHorizontal },
  { key: 'sop', label: 'SOP 管理', Icon: FileText },
];

/** Where a link of the sub-navigation leads: one card of the general tab. */
function SectionAnchor({ id, children }: { id: string; children: ReactNode }) {
  return (
    <div id={id} tabIndex={-1} className="scroll-mt-6 focus:outline-none">
      {children}
    </div>
  );
}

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

  // A link of the sub-navigation brings its card to the top and the keyboard into it.
  const scrollTo = (id: string) => {
    const target = document.getElementById(id);
    target?.scrollIntoView?.({ block: 'start' });
    target?.focus({ preventScroll: true });
  };

  return (
    <div className="h-full overflow-y-auto p-6">
      <div className="mx-auto flex max-w-5xl gap-8">
        {/* The sub-navigation beside the sections: the two tabs and, under the general one, a
            link to each of its cards. It stays in view while the cards scroll. */}
        <nav aria-label="设置导航" className="sticky top-0 w-44 shrink-0 self-start">
          <h1 className="mb-4 px-3 text-2xl font-bold text-gray-900">设置</h1>
          <div role="tablist" aria-label="设置" aria-orientation="vertical" className="flex flex-col gap-1">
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
                  className={`flex w-full items-center gap-2 rounded-lg px-3 py-2 text-left text-sm font-medium transition-colors ${
                    active ? 'bg-blue-50 text-blue-700' : 'text-gray-600 hover:bg-gray-100 hover:text-gray-900'
                  }`}
                >
                  <t.Icon className="h-4 w-4" aria-hidden />
                  {t.label}
                </button>
              );
            })}
          </div>
          {tab === 'general' && (
            <ul aria-label="通用设置的各部分" className="mt-4 border-l border-gray-200">
              {SECTIONS.map((section) => (
                <li key={section.id}>
                  <a
                    href={`#${section.id}`}
                    onClick={(e) => {
                      e.preventDefault();
                      scrollTo(section.id);
                    }}
                    className="block rounded-r-md py-1.5 pr-2 pl-3 text-sm text-gray-600 hover:bg-gray-100 hover:text-gray-900"
                  >
                    {section.label}
                  </a>
                </li>
              ))}
            </ul>
          )}
        </nav>

        <div className={`${FORM_WIDTH} min-w-0 flex-1`}>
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
            <FreshnessLine freshness={freshness} onRetry={load} />
            <SectionAnchor id="settings-api-key">
              <ApiKeyCard status={status} statusError={statusError} onRetry={load} saving={saving} setSaving={setSaving} />
            </SectionAnchor>
            <SectionAnchor id="settings-model">
              <ModelCard
                statusError={statusError}
                onRetry={load}
                models={status?.models ?? []}
                selected={model}
                onSelect={setModel}
                saving={saving}
                setSaving={setSaving}
              />
            </SectionAnchor>
            <SectionAnchor id="settings-advanced">
              <AdvancedSettingsCard />
            </SectionAnchor>
            <SectionAnchor id="settings-appearance">
              <AppearanceCard />
            </SectionAnchor>
            <SectionAnchor id="settings-work-directory">
              <WorkFolderCard />
            </SectionAnchor>
            <SectionAnchor id="settings-platforms">
              <PlatformConnectionsPanel />
            </SectionAnchor>
            <SectionAnchor id="settings-account">
              <AccountCard user={user} />
            </SectionAnchor>
            <SectionAnchor id="settings-desktop">
              <DesktopPresenceCard />
            </SectionAnchor>
            <SectionAnchor id="settings-app-info">
              <AppInfoCard info={info} />
            </SectionAnchor>
            <SectionAnchor id="settings-diagnostics">
              <DiagnosticsCard />
            </SectionAnchor>
          </div>
        </div>
      </div>
    </div>
  );
}
