import { ChevronRight, Tag, Users, Workflow, Zap } from 'lucide-react';
import type { TeamPackage } from '../foundation/types';
import { asNumber, formatNumber } from '../foundation/format';
import { levelLook } from './levels';
import { useLegibleColour } from '../foundation/legibleColour';

export function LevelChip({ difficulty }: { difficulty: unknown }) {
  const look = levelLook(difficulty);
  const legible = useLegibleColour();
  return (
    <span
      data-testid="level-chip"
      className="shrink-0 rounded-full px-2 py-0.5 text-xs font-medium"
      style={{ color: legible(look.color), backgroundColor: `${look.color}12` }}
    >
      {look.label}
    </span>
  );
}

export function PackageCard({ pkg, onOpen }: { pkg: TeamPackage; onOpen: () => void }) {
  const tags = Array.isArray(pkg.tags) ? pkg.tags.slice(0, 3) : [];
  // The whole card opens the package; its heading holds the one button, stretched over the card,
  // so that the card is reached with Tab and opened with Enter or Space.
  return (
    <article
      data-testid="package-card"
      onClick={onOpen}
      className="group relative flex w-full cursor-pointer flex-col rounded-xl border border-gray-200 bg-white p-5 text-left shadow-sm transition-all focus-within:ring-2 focus-within:ring-accent hover:-translate-y-0.5 hover:border-blue-200 hover:shadow-md"
    >
      <div className="flex w-full items-start justify-between gap-2">
        <h2 className="font-bold text-gray-900 transition-colors group-hover:text-accent">
          <button type="button" className="text-left outline-none after:absolute after:inset-0 after:rounded-xl">
            {pkg.name}
          </button>
        </h2>
        <ChevronRight className="h-5 w-5 shrink-0 text-gray-400 transition-colors group-hover:text-accent" aria-hidden />
      </div>
      <p className="mt-0.5 text-xs text-gray-500">{pkg.industry}</p>
      {pkg.description ? <p className="mt-2 line-clamp-2 text-sm wrap-anywhere text-gray-600">{pkg.description}</p> : null}
      <div className="mt-4 flex w-full items-center gap-4 text-xs text-gray-500">
        <span className="inline-flex items-center gap-1">
          <Users className="h-3.5 w-3.5" aria-hidden />
          {`${formatNumber(asNumber(pkg.team_size))} 人`}
        </span>
        <span className="inline-flex items-center gap-1">
          <Zap className="h-3.5 w-3.5" aria-hidden />
          {`${formatNumber(asNumber(pkg.skill_count))} 技能`}
        </span>
        <span className="inline-flex items-center gap-1">
          <Workflow className="h-3.5 w-3.5" aria-hidden />
          {`${formatNumber(asNumber(pkg.workflow_count))} 工作流`}
        </span>
        <span className="ml-auto">
          <LevelChip difficulty={pkg.difficulty} />
        </span>
      </div>
      {tags.length > 0 && (
        <div className="mt-3 flex flex-wrap gap-1.5">
          {tags.map((t, i) => (
            <span key={`${t}-${i}`} data-testid="package-tag" className="inline-flex items-center gap-1 rounded-md bg-gray-100 px-2 py-0.5 text-xs text-gray-600">
              <Tag className="h-3 w-3" aria-hidden />
              {t}
            </span>
          ))}
        </div>
      )}
    </article>
  );
}
