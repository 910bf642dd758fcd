// "自动生成": improvement assets the optimiser drafted for one employee (workflow templates, skill
// bundles, performance reports), to publish or archive, and new drafts on request.
import { ChevronRight, Star, X, Zap } from 'lucide-react';
import { AI_WORK_TIMEOUT_MS, api, errorMessage } from '../../foundation/api';
import { recordsOf } from '../../foundation/answers';
import type { AutoGeneration, Id } from '../../foundation/types';
import { EmptyState, PublishStatusBadge } from '../../foundation/widgets';
import type { AssetGenerateAnswer } from '../types';
import { usePanelList, useNotice } from './hooks';
import { useInFlight } from '../../foundation/hooks/useInFlight';
import { countOf, filledStars, generationTypeLabel, itemsOf, qualityText } from './look';
import { CardButton, GenerateBar, PanelFrame } from './PanelFrame';

export const GENERATION_LIMIT = 20;

const enc = (id: Id) => encodeURIComponent(String(id));

async function fetchGenerations(id: Id): Promise<AutoGeneration[]> {
  const answer = await api.get<unknown>(`/auto-generations/employees/${enc(id)}`, { limit: GENERATION_LIMIT });
  return itemsOf<AutoGeneration>(answer);
}

type AssetAction = 'publish' | 'archive';

export function QualityStars({ score }: { score: unknown }) {
  const filled = filledStars(score);
  return (
    <span className="flex items-center gap-0.5" data-testid="quality-stars" data-filled={filled}>
      {[0, 1, 2, 3, 4].map((i) => (
        <Star
          key={i}
          aria-hidden
          className={`h-3.5 w-3.5 ${i < filled ? 'fill-amber-400 text-amber-400' : 'fill-gray-200 text-gray-200'}`}
        />
      ))}
    </span>
  );
}

interface AssetCardProps {
  asset: AutoGeneration;
  busy: boolean;
  onAction: (action: AssetAction) => void;
}

function AssetCard({ asset, busy, onAction }: AssetCardProps) {
  return (
    <li
      data-testid="asset-card"
      className="flex gap-4 rounded-xl border border-gray-200 bg-white p-4 transition-shadow hover:shadow-md"
    >
      <div className="min-w-0 flex-1">
        <div className="flex flex-wrap items-center gap-2">
          <p className="text-sm font-bold wrap-anywhere text-gray-900">{asset.title}</p>
          <span className="rounded bg-blue-50 px-1.5 py-0.5 text-[11px] font-medium text-blue-700">
            {generationTypeLabel(asset.generation_type)}
          </span>
          <PublishStatusBadge status={asset.status} />
        </div>
        <p className="mt-1.5 text-sm leading-relaxed wrap-anywhere text-gray-600">{asset.description}</p>
        <div className="mt-3 flex items-center gap-2 text-xs text-gray-500">
          <span>质量分</span>
          <QualityStars score={asset.quality_score} />
          <span className="tabular-nums">{qualityText(asset.quality_score)}</span>
        </div>
      </div>
      {asset.status !== 'archived' && (
        <div className="flex shrink-0 flex-col gap-2 self-start">
          {asset.status === 'draft' && (
            <CardButton
              label="发布"
              Icon={ChevronRight}
              busy={busy}
              spinsWhenBusy
              onClick={() => onAction('publish')}
              look="bg-accent text-white hover:bg-blue-700"
            />
          )}
          <CardButton label="归档" Icon={X} busy={busy} onClick={() => onAction('archive')} />
        </div>
      )}
    </li>
  );
}

export interface AutoGenerationListProps {
  employeeId: Id;
}

export function AutoGenerationList({ employeeId }: AutoGenerationListProps) {
  const list = usePanelList(employeeId, fetchGenerations);
  const acting = useInFlight();
  const generations = useInFlight();
  const generating = generations.has(employeeId);
  const [notice, showNotice] = useNotice();

  const act = (asset: AutoGeneration, action: AssetAction) =>
    acting.run(asset.id, async () => {
      const ticket = list.scope();
      try {
        const updated = await api.post<unknown>(`/auto-generations/${enc(asset.id)}/${action}`);
        if (!ticket()) return;
        const record = updated && typeof updated === 'object' && !Array.isArray(updated) ? (updated as AutoGeneration) : null;
        list.setItems((items) =>
          items.map((a) => {
            if (a.id !== asset.id) return a;
            // The answer is the updated record; a bare answer still moves the status.
            return record ? { ...a, ...record } : { ...a, status: action === 'publish' ? 'published' : 'archived' };
          }),
        );
        showNotice(action === 'publish' ? '已发布' : '已归档');
      } catch (e) {
        if (ticket()) list.setError(errorMessage(e, '操作失败'));
      }
    });

  const generate = () =>
    generations.run(employeeId, async () => {
      const id = employeeId;
      const ticket = list.scope();
      try {
        const answer = await api.post<AssetGenerateAnswer>(`/auto-generations/employees/${enc(id)}/generate`, undefined, {
          timeoutMs: AI_WORK_TIMEOUT_MS,
        });
        if (!ticket()) return;
        const generated = countOf(answer?.generated);
        if (generated > 0) {
          const fresh = recordsOf<AutoGeneration>(answer?.items);
          list.setItems((items) => [...fresh, ...items]);
          showNotice(`生成了 ${generated} 个优化方案`);
        } else {
          showNotice('暂无新方案，请继续积累任务数据后重试');
        }
      } catch (e) {
        if (ticket()) list.setError(errorMessage(e, '生成失败'));
      }
    });

  return (
    <PanelFrame testId="auto-generation-list" loading={list.loading} error={list.error} onRetry={list.reload} freshness={list.freshness} notice={notice}>
      <GenerateBar
        summary={`共 ${list.items.length} 个方案`}
        generating={generating}
        onGenerate={() => void generate()}
        Icon={Zap}
        label="生成优化方案"
        busyLabel="生成中..."
      />
      {list.items.length === 0 ? (
        <EmptyState icon={Zap} title="暂无自动生成方案" desc="Voduzo 会根据任务执行数据自动生成优化方案，也可以手动触发" />
      ) : (
        <ul className="space-y-3">
          {list.items.map((asset) => (
            <AssetCard
              key={String(asset.id)}
              asset={asset}
              busy={acting.has(asset.id)}
              onAction={(action) => void act(asset, action)}
            />
          ))}
        </ul>
      )}
    </PanelFrame>
  );
}
