import { useEffect, useRef, useState } from 'react';
import { Info } from 'lucide-react';
import { hostInvoke, type AppVersionInfo, type UpdateInfo } from '../foundation/host';
import { Button } from '../foundation/widgets';
import { SettingsCard, greyButton } from './Card';

/** The result line of an update check. */
export function updateResultText(info: UpdateInfo): string {
  return info.available ? `发现新版本 v${info.latest_version}` : '已是最新版本';
}

export function AppInfoCard({ info }: { info: AppVersionInfo | null }) {
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState('');
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const check = async () => {
    setBusy(true);
    setResult('');
    let text: string;
    try {
      text = updateResultText(await hostInvoke<UpdateInfo>('check_for_update', {}));
    } catch {
      text = '检查更新失败';
    }
    if (!alive.current) return;
    setResult(text);
    setBusy(false);
  };

  return (
    <SettingsCard title="应用信息" Icon={Info} testId="card-app-info">
      <div className="space-y-1.5 text-sm text-gray-700">
        <p>{`应用名称：${info?.name ?? 'Tandrel Desktop'}`}</p>
        <p>{`当前版本：${info?.version ?? '...'}`}</p>
      </div>
      <Button variant="plain" onClick={check} busy={busy} className={`${greyButton} mt-4`}>
        {busy ? '检查中...' : '检查更新'}
      </Button>
      {result && <p data-testid="update-result" className="mt-2 text-sm text-gray-600">{result}</p>}
    </SettingsCard>
  );
}
