// "自动生成": improvement assets the optimiser drafted for one employee (workflow templates, skill
// bundles, performance reports), to publish or archive, and new drafts on request.
import { ChevronRight, Star, X, Zap } from 'lucide-react';
import { api } from '../../foundation/api';
import { recordsOf } from '../../foundation/answers';
import type { AutoGeneration, Id } from '../../foundation/types';
import { PublishStatusBadge } from '../../foundation/widgets';
import type { AssetGenerateAnswer } from '../types';
import { useGeneratedPanel } from './hooks';
import { countOf, filledStars, generationTypeLabel, itemsOf, qualityText } from './look';
import { GeneratedList, OptimiserCard, type CardAction } from './PanelFrame';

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

/** 发布 for a draft, 归档 for anything not archived yet. */
function assetActions(status: string, onAction: (action: AssetAction) => void): CardAction[] {
  const publish: CardAction = {
    label: '发布', Icon: ChevronRight, onClick: () => onAction('publish'), look: 'bg-accent text-white hover:bg-blue-700',
  };
  const archive: CardAction = { label: '归档', Icon: X, onClick: () => onAction('archive') };
  if (status === 'archived') return [];
  return status === 'draft' ? [publish, archive] : [archive];
}

interface AssetCardProps {
  asset: AutoGeneration;
  busy: boolean;
  onAction: (action: AssetAction) => void;
}

function AssetCard({ asset, busy, onAction }: AssetCardProps) {
  return (
    <OptimiserCard
      testId="asset-card"
      title={asset.title}
      tags={
        <>
          <span className="rounded bg-blue-50 px-1.5 py-0.5 text-[11px] font-medium text-blue-700">
            {generationTypeLabel(asset.generation_type)}
          </span>
          <PublishStatusBadge status={asset.status} />
        </>
      }
      description={asset.description}
      figure={
        <>
          <span>质量分</span>
          <QualityStars score={asset.quality_score} />
          <span className="tabular-nums">{qualityText(asset.quality_score)}</span>
        </>
      }
      busy={busy}
      actions={assetActions(asset.status, onAction)}
    />
  );
}

export interface AutoGenerationListProps {
  employeeId: Id;
}

/** The card after an action: the answer is the updated record; a bare answer still moves the status. */
function updatedAsset(asset: AutoGeneration, action: AssetAction, answer: unknown): AutoGeneration {
  const record = answer && typeof answer === 'object' && !Array.isArray(answer) ? (answer as AutoGeneration) : null;
  return record ? { ...asset, ...record } : { ...asset, status: action === 'publish' ? 'published' : 'archived' };
}

export function AutoGenerationList({ employeeId }: AutoGenerationListProps) {
  const { list, notice, cards, generation } = useGeneratedPanel<AutoGeneration, AssetGenerateAnswer>(
    employeeId,
    fetchGenerations,
    (id) => `/auto-generations/employees/${enc(id)}/generate`,
    (answer) => {
      const generated = countOf(answer?.generated);
      return generated > 0
        ? { fresh: recordsOf<AutoGeneration>(answer?.items), notice: `生成了 ${generated} 个优化方案` }
        : { fresh: [], notice: '暂无新方案，请继续积累任务数据后重试' };
    },
  );

  const act = (asset: AutoGeneration, action: AssetAction) =>
    cards.act(
      asset.id,
      () => api.post<unknown>(`/auto-generations/${enc(asset.id)}/${action}`),
      (answer, items) => items.map((a) => (a.id === asset.id ? updatedAsset(a, action, answer) : a)),
      action === 'publish' ? '已发布' : '已归档',
    );

  return (
    <GeneratedList
      testId="auto-generation-list"
      list={list}
      notice={notice}
      summary={`共 ${list.items.length} 个方案`}
      generation={generation}
      bar={{ Icon: Zap, label: '生成优化方案', busyLabel: '生成中...' }}
      empty={{ icon: Zap, title: '暂无自动生成方案', desc: 'Voduzo 会根据任务执行数据自动生成优化方案，也可以手动触发' }}
      card={(asset) => (
        <AssetCard key={String(asset.id)} asset={asset} busy={cards.busy(asset.id)} onAction={(action) => act(asset, action)} />
      )}
    />
  );
}
