// Key figures of the owner's connected shop, from GET /ecommerce/snapshot-v2. Without a shop the
// card invites the owner to connect one; a failed load says so with 重试 instead.
import { recordsOf, lookUp } from '../foundation/answers';
import { useNavigate } from 'react-router-dom';
import {
  DollarSign, Minus, Percent, RefreshCw, ShoppingBag, Store, TrendingDown, TrendingUp, Users,
  type LucideIcon,
} from 'lucide-react';
import { asNumber, formatFixed, formatWan, syncTimeText } from '../foundation/format';
import type { ShopMetric, ShopSnapshot } from '../foundation/types';
import { RoiStatTile } from '../foundation/widgets/StatTile';
import { Button } from '../foundation/widgets/Button';
import { useQuietAnswer } from '../foundation/useQuietAnswer';
import { ErrorBanner, FreshnessLine } from '../foundation/widgets';

// Money and counts share the one formatter of the interface.
export { formatWan, syncTimeText };

export interface MetricLook {
  icon: LucideIcon;
  color: string;
}

const METRIC_LOOKS: Readonly<Record<string, MetricLook>> = {
  访客数: { icon: Users, color: '#0033FF' },
  转化率: { icon: Percent, color: '#977DFF' },
  成交额: { icon: DollarSign, color: '#10b981' },
  客单价: { icon: ShoppingBag, color: '#f59e0b' },
};

const DEFAULT_LOOK: MetricLook = { icon: ShoppingBag, color: '#0033FF' };

export function metricLook(name: string): MetricLook {
  return lookUp(METRIC_LOOKS, name, DEFAULT_LOOK);
}

/** The figure of a metric: "¥" before money, "%" after a rate, nothing around other units. */
export function metricValue(metric: Pick<ShopMetric, 'value' | 'unit'>): { prefix: string; text: string; suffix: string } {
  const value = asNumber(metric.value);
  if (metric.unit === '%') return { prefix: '', text: formatFixed(value, 1), suffix: '%' };
  return { prefix: metric.unit === '¥' ? '¥' : '', text: formatWan(value), suffix: '' };
}

export type TrendKind = 'flat' | 'up' | 'down';

/** The trend chip of a metric: "持平" when flat or unchanged, else the size of the change. */
export function trendChip(metric: Pick<ShopMetric, 'change_pct' | 'trend'>): { kind: TrendKind; text: string } {
  const change = asNumber(metric.change_pct);
  if (metric.trend === 'flat' || change === 0) return { kind: 'flat', text: '持平' };
  const text = `${formatFixed(Math.abs(change), 1)}%`;
  return { kind: metric.trend === 'up' ? 'up' : 'down', text };
}

const TREND_LOOK: Record<TrendKind, { cls: string; Icon: LucideIcon }> = {
  flat: { cls: 'bg-gray-100 text-gray-500', Icon: Minus },
  up: { cls: 'bg-green-50 text-green-600', Icon: TrendingUp },
  down: { cls: 'bg-red-50 text-red-600', Icon: TrendingDown },
};

function TrendChip({ metric }: { metric: ShopMetric }) {
  const { kind, text } = trendChip(metric);
  const { cls, Icon } = TREND_LOOK[kind];
  return (
    <span data-trend={kind} className={`inline-flex items-center gap-1 rounded-full px-1.5 py-0.5 font-medium ${cls}`}>
      <Icon className="h-3 w-3" aria-hidden />
      {text}
    </span>
  );
}

function MetricTile({ metric }: { metric: ShopMetric }) {
  const { icon, color } = metricLook(metric.name);
  const { prefix, text, suffix } = metricValue(metric);
  return (
    <div data-testid="shop-metric">
      <RoiStatTile
        label={metric.name}
        icon={icon}
        color={color}
        value={
          <>
            {prefix && <span className="mr-0.5 text-sm font-medium text-gray-500">{prefix}</span>}
            {text}
          </>
        }
        suffix={suffix || undefined}
        desc={<TrendChip metric={metric} />}
      />
    </div>
  );
}

function ConnectShop() {
  const navigate = useNavigate();
  return (
    <section className="rounded-2xl border border-dashed border-gray-300 bg-white px-6 py-8 text-center shadow-sm" aria-label="经营快照">
      <div className="mx-auto flex h-12 w-12 items-center justify-center rounded-2xl bg-emerald-50 text-emerald-600">
        <Store className="h-6 w-6" aria-hidden />
      </div>
      <h2 className="mt-3 text-base font-semibold text-gray-900">想看 AI 帮你多赚了多少钱？</h2>
      <p className="mx-auto mt-1 max-w-md text-sm text-gray-500">连接你的店铺，AI 会自动分析经营数据，帮你找到增长机会</p>
      <Button
        variant="primary"
        // The platform connections live in the settings.
        onClick={() => navigate('/settings')}
        className="mt-4 shadow-sm"
      >
        连接你的店铺 →
      </Button>
    </section>
  );
}

export function ShopSnapshotCard({ className = '' }: { className?: string }) {
  const { value: snapshot, settled, error, freshness, reload } = useQuietAnswer<ShopSnapshot>(
    '/ecommerce/snapshot-v2',
    '经营快照加载失败',
  );

  if (!settled) return null;
  if (!snapshot) {
    return (
      <section className={`rounded-2xl border border-gray-200 bg-white p-5 shadow-sm ${className}`} aria-label="经营快照">
        <h2 className="mb-3 text-base font-semibold text-gray-900">经营快照</h2>
        <ErrorBanner message={error ?? '经营快照加载失败'} onRetry={reload} />
      </section>
    );
  }
  if (snapshot.connected !== true || snapshot.onboarding === true) {
    return (
      <div className={className}>
        <ConnectShop />
        <FreshnessLine freshness={freshness} onRetry={reload} className="mt-2" />
      </div>
    );
  }

  const metrics = recordsOf<(typeof snapshot.metrics)[number]>(snapshot.metrics);
  return (
    <section className={`rounded-2xl border border-gray-200 bg-white p-5 shadow-sm ${className}`} aria-label="经营快照">
      <header className="flex items-center justify-between gap-3">
        <div className="flex min-w-0 items-baseline gap-2">
          <h2 className="text-base font-semibold text-gray-900">经营快照</h2>
          {snapshot.shop_name && (
            <span className="truncate text-xs text-gray-400" data-testid="shop-line">
              {`${snapshot.platform ?? ''} · ${snapshot.shop_name}`}
            </span>
          )}
        </div>
        <span className="flex shrink-0 items-center gap-1 text-xs text-gray-400">
          <RefreshCw className="h-3 w-3" aria-hidden />
          {syncTimeText(snapshot.synced_at)}
        </span>
      </header>
      <FreshnessLine freshness={freshness} onRetry={reload} className="mt-2" />
      <div className="mt-4 grid grid-cols-2 gap-3 lg:grid-cols-4">
        {metrics.map((m, i) => (
          <MetricTile key={`${m.name}-${i}`} metric={m} />
        ))}
      </div>
    </section>
  );
}
