import type { ReactNode } from 'react';
import { formatWan } from '../foundation/format';
import { ArrowLeft, ExternalLink, Users, Workflow, Zap } from 'lucide-react';
import type { TeamPackageDetail } from '../foundation/types';
import { Button, buttonClass } from '../foundation/widgets/Button';
import { consoleUrl } from '../foundation/console';
import { LoadingSkeleton } from '../foundation/widgets';

export const packageConsoleUrl = (id: string | number) => consoleUrl(`/packages/${encodeURIComponent(String(id))}`);

const list = <T,>(v: T[] | undefined | null): T[] => (Array.isArray(v) ? v : []);

function Section({ title, Icon, children }: { title: string; Icon: typeof Users; children: ReactNode }) {
  return (
    <section aria-label={title} className="rounded-xl border border-gray-200 bg-white p-6 shadow-sm">
      <h2 className="mb-4 flex items-center gap-2 text-base font-semibold text-gray-900">
        <Icon className="h-5 w-5 text-accent" aria-hidden />
        {title}
      </h2>
      {children}
    </section>
  );
}

export function PackageDetailView({
  detail, loading, onBack, onRetry,
}: {
  detail: TeamPackageDetail | null;
  loading: boolean;
  onBack: () => void;
  /** Loads the detail again after a failure. */
  onRetry?: () => void;
}) {
  const team = list(detail?.team);
  const packs = list(detail?.skill_packs);
  const workflows = list(detail?.workflows);
  const tags = list(detail?.tags);
  return (
    <div className="space-y-5">
      <button type="button" onClick={onBack} className="inline-flex items-center gap-1.5 text-sm font-medium text-gray-500 transition-colors hover:text-accent">
        <ArrowLeft className="h-4 w-4" aria-hidden />
        返回列表
      </button>
      {loading ? (
        <LoadingSkeleton shape="page" testId="detail-loading" />
      ) : !detail ? (
        <div className="flex flex-col items-center py-16 text-center" role="alert">
          <p className="text-sm text-gray-500">加载失败，请返回重试</p>
          {onRetry && (
            <Button variant="secondary" size="sm" onClick={onRetry} className="mt-3">
              重试
            </Button>
          )}
        </div>
      ) : (
        <>
          <section aria-label={detail.name} className="rounded-xl border border-gray-200 bg-white p-6 shadow-sm">
            <div className="flex items-start justify-between gap-4">
              <div className="min-w-0">
                <h1 className="text-2xl font-bold wrap-anywhere text-gray-900">{detail.name}</h1>
                <p className="mt-1 text-sm text-gray-500">{`${detail.industry} · v${detail.version}`}</p>
              </div>
              {typeof detail.monthly_price === 'number' && detail.monthly_price > 0 && (
                <p data-testid="package-price" className="shrink-0 text-xl font-bold text-accent">{`¥${formatWan(detail.monthly_price)}/月`}</p>
              )}
            </div>
            {detail.summary ? <p className="mt-4 text-sm leading-relaxed wrap-anywhere text-gray-600">{detail.summary}</p> : null}
            {tags.length > 0 && (
              <div className="mt-4 flex flex-wrap gap-1.5">
                {tags.map((t, i) => (
                  <span key={`${t}-${i}`} data-testid="detail-tag" className="rounded-full bg-blue-50 px-2.5 py-0.5 text-xs text-accent">
                    {t}
                  </span>
                ))}
              </div>
            )}
            <a
              href={packageConsoleUrl(detail.id)}
              target="_blank"
              rel="noopener noreferrer"
              className={buttonClass('primary', 'md', 'mt-5')}
            >
              <ExternalLink className="h-4 w-4" aria-hidden />
              前往 Web 端录用
            </a>
          </section>

          {team.length > 0 && (
            <Section title="团队成员" Icon={Users}>
              <ol className="space-y-3">
                {team.map((m, i) => (
                  <li key={i} className="flex items-start gap-3">
                    <span className="flex h-7 w-7 shrink-0 items-center justify-center rounded-md bg-blue-50 text-xs font-semibold text-accent">
                      {i + 1}
                    </span>
                    <div className="min-w-0">
                      <p className="font-bold text-gray-900">{m.role}</p>
                      {m.highlight ? <p className="mt-0.5 text-sm wrap-anywhere text-gray-500">{m.highlight}</p> : null}
                    </div>
                  </li>
                ))}
              </ol>
            </Section>
          )}

          {packs.length > 0 && (
            <Section title="技能包" Icon={Zap}>
              <div className="space-y-4">
                {packs.map((p, i) => (
                  <div key={i}>
                    <p className="text-sm font-medium text-gray-900">{p.name}</p>
                    <div className="mt-2 flex flex-wrap gap-1.5">
                      {list(p.skills).map((s, j) => (
                        <span key={j} className="rounded-md bg-gray-100 px-2 py-0.5 text-xs text-gray-600">{s.name}</span>
                      ))}
                    </div>
                  </div>
                ))}
              </div>
            </Section>
          )}

          {workflows.length > 0 && (
            <Section title="预置工作流" Icon={Workflow}>
              <ul className="divide-y divide-gray-100">
                {workflows.map((w, i) => (
                  <li key={`${w.id}-${i}`} className="py-3 first:pt-0 last:pb-0">
                    <div className="flex flex-wrap items-center gap-2">
                      <p className="text-sm font-medium text-gray-900">{w.name}</p>
                      {w.trigger ? (
                        <span className="rounded-full bg-amber-50 px-2 py-0.5 text-xs text-amber-700">{`触发：${w.trigger}`}</span>
                      ) : null}
                    </div>
                    {w.description ? <p className="mt-1 text-sm wrap-anywhere text-gray-500">{w.description}</p> : null}
                  </li>
                ))}
              </ul>
            </Section>
          )}
        </>
      )}
    </div>
  );
}
