// The team plans market: ready-made AI team packages by industry, searched locally, one
// package's detail at a time. Hiring happens in the web console, which opens in the browser.
import { isRecord, itemsOf } from '../foundation/answers';
import { useRequestSequence } from '../foundation/hooks/useRequestSequence';
import { useReloadOnResume } from '../foundation/hooks/useReloadOnResume';
import { useCallback, useEffect, useState } from 'react';
import { ExternalLink, Search, ShoppingBag } from 'lucide-react';
import { api, errorMessage } from '../foundation/api';
import { consoleUrl } from '../foundation/console';
import type { Id, ItemList, TeamPackage, TeamPackageDetail } from '../foundation/types';
import { buttonClass } from '../foundation/widgets/Button';
import { BOARD_WIDTH, LoadingSkeleton, ErrorBanner, FreshnessLine, useFreshness } from '../foundation/widgets';
import { filterPackages } from './levels';
import { PackageCard } from './PackageCard';
import { PackageDetailView } from './PackageDetailView';

export const PACKAGES_CONSOLE_URL = consoleUrl('/packages');

export function TeamPlansPage() {
  const [packages, setPackages] = useState<TeamPackage[]>([]);
  // Until the list's first answer: the spinner, or after a failure the failure with 重试 (not
  // "暂无 AI 团队方案"). Later loads leave the list shown.
  const [loading, setLoading] = useState(true);
  const [loaded, setLoaded] = useState(false);
  const [listError, setListError] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [openId, setOpenId] = useState<Id | null>(null);
  const [detail, setDetail] = useState<TeamPackageDetail | null>(null);
  const [detailLoading, setDetailLoading] = useState(false);
  const listLoad = useRequestSequence();
  // Each opening of a package (and the way back to the list) drops the answer of the one before.
  const detailLoads = useRequestSequence();

  const freshness = useFreshness();
  const { answered, failed } = freshness;
  const loadList = useCallback(() => {
    const ticket = listLoad.begin();
    setLoading(true);
    api
      .get<ItemList<TeamPackage>>('/packages')
      .then((answer) => {
        if (!ticket()) return;
        setPackages(itemsOf<TeamPackage>(answer));
        setLoaded(true);
        setListError(null);
        answered();
      })
      .catch((e) => {
        console.error('Failed to fetch packages:', e);
        if (!ticket()) return;
        setListError(errorMessage(e, '加载失败'));
        // The packages shown stay, marked as old.
        failed();
      })
      .finally(() => {
        if (ticket()) setLoading(false);
      });
  }, [listLoad, answered, failed]);

  useEffect(() => {
    loadList();
  }, [loadList]);

  /** Loads the open package's detail; `quiet` keeps a detail already shown until the answer. */
  const loadDetail = (id: Id, quiet = false) => {
    const ticket = detailLoads.begin();
    if (!quiet) {
      setDetail(null);
      setDetailLoading(true);
    }
    api
      .get<TeamPackageDetail>(`/packages/${encodeURIComponent(String(id))}`)
      .then((d) => {
        if (ticket()) setDetail((shown) => (isRecord(d) ? d : quiet ? shown : null));
      })
      .catch((e) => {
        console.error('Failed to fetch detail:', e);
        if (ticket() && !quiet) setDetail(null);
      })
      .finally(() => {
        if (ticket()) setDetailLoading(false);
      });
  };

  // The list (its search kept) and an open package's detail load again; what is shown stays
  // until the new answer.
  useReloadOnResume(() => {
    loadList();
    if (openId !== null) loadDetail(openId, detail !== null);
  });

  const openDetail = (id: Id) => {
    setOpenId(id);
    loadDetail(id);
  };

  const backToList = () => {
    detailLoads.drop();
    setOpenId(null);
    setDetail(null);
    setDetailLoading(false);
  };

  if (openId !== null) {
    return (
      <div className={`${BOARD_WIDTH} p-6 lg:p-8`}>
        <PackageDetailView
          detail={detail}
          loading={detailLoading}
          onBack={backToList}
          onRetry={() => loadDetail(openId)}
        />
      </div>
    );
  }

  const shown = filterPackages(packages, search);
  return (
    <div className={`${BOARD_WIDTH} p-6 lg:p-8`}>
      <header className="mb-6 flex flex-wrap items-start justify-between gap-3">
        <div>
          <h1 className="text-2xl font-bold text-gray-900">AI 团队方案</h1>
          <p className="mt-1 text-sm text-gray-500">浏览各行业 AI 团队方案，了解更多请前往 Web 端</p>
        </div>
        <a
          href={PACKAGES_CONSOLE_URL}
          target="_blank"
          rel="noopener noreferrer"
          className={buttonClass(
            'plain',
            'none',
            'border border-gray-200 bg-white px-3 py-2 text-sm font-medium text-accent shadow-sm hover:border-blue-200 hover:bg-blue-50',
          )}
        >
          <ExternalLink className="h-4 w-4" aria-hidden />
          Web 端完整浏览
        </a>
      </header>

      <div className="relative mb-6">
        <Search className="pointer-events-none absolute left-3 top-1/2 h-4 w-4 -translate-y-1/2 text-gray-400" aria-hidden />
        <input
          type="search"
          aria-label="搜索 AI 团队方案"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          placeholder="搜索 AI 团队方案名称、行业…"
          className="w-full rounded-xl border border-gray-200 bg-white py-2.5 pl-10 pr-4 text-sm text-gray-900 shadow-sm placeholder:text-gray-400 focus:border-accent focus:outline-none focus:ring-2 focus:ring-blue-100"
        />
      </div>

      {loaded && <FreshnessLine freshness={freshness} onRetry={loadList} className="mb-3" />}
      {!loaded && listError !== null && !loading ? (
        <ErrorBanner message={`AI 团队方案加载失败：${listError}`} onRetry={loadList} />
      ) : !loaded ? (
        <LoadingSkeleton shape="cards" testId="plans-loading" />
      ) : shown.length === 0 ? (
        <div className="flex flex-col items-center rounded-2xl border border-dashed border-gray-200 bg-white py-16 text-center">
          <ShoppingBag className="h-12 w-12 text-gray-300" aria-hidden />
          <p className="mt-3 text-sm font-medium text-gray-600">{search ? '未找到匹配的 AI 团队方案' : '暂无 AI 团队方案'}</p>
          <p className="mt-1 text-xs text-gray-400">更多 AI 团队方案即将上线</p>
        </div>
      ) : (
        <div className="grid grid-cols-1 gap-4 lg:grid-cols-2">
          {shown.map((p) => (
            <PackageCard key={String(p.id)} pkg={p} onOpen={() => openDetail(p.id)} />
          ))}
        </div>
      )}
    </div>
  );
}
