// The platform connections card of the settings page: closed at first, one card per platform.
// Once opened the cards stay mounted while it is closed, so typed values survive a collapse.
import { useState } from 'react';
import { AlertTriangle, Link2 } from 'lucide-react';
import { CardToggle } from './Card';
import { PlatformCard } from './PlatformCard';
import { PLATFORM_CATALOGUE } from './platforms';

export function PlatformConnectionsPanel() {
  const [open, setOpen] = useState(false);
  const [everOpen, setEverOpen] = useState(false);
  return (
    <section className="rounded-xl border border-gray-200 bg-white shadow-sm">
      <CardToggle open={open} onToggle={() => {
          setOpen((o) => !o);
          setEverOpen(true);
        }} Icon={Link2} iconClassName="text-accent">
        平台连接
      </CardToggle>
      {everOpen && (
        <div hidden={!open} data-testid="platform-cards" className="space-y-4 border-t border-gray-100 px-6 pb-6 pt-4">
          <p className="text-sm text-gray-500">配置各平台的接入凭证，连接后可通过 Tandrel 管理该平台的业务数据。</p>
          {PLATFORM_CATALOGUE.map((p) => (
            <PlatformCard key={p.id} platform={p} />
          ))}
          <p className="flex items-start gap-2 rounded-lg border border-amber-200 bg-amber-50 px-3 py-2 text-xs text-amber-700">
            <AlertTriangle className="mt-0.5 h-4 w-4 shrink-0" aria-hidden />
            凭证保存在本地设备中，不会上传到云端。如需在其他设备使用，请重新配置。
          </p>
        </div>
      )}
    </section>
  );
}
