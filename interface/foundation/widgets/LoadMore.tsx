// The foot of a paged list: how many records are loaded of how many, "加载更多" while pages are
// left, the failure of a page with 重试 (what was loaded stays), and the end once the last page
// has come.
import { ErrorBanner } from './LoadStates';
import { Spinner } from './Spinner';
import { formatNumber } from '../format';

export interface LoadMoreProps {
  loaded: number;
  /** The number of records there are, when known. */
  total: number | null;
  hasMore: boolean;
  loadingMore: boolean;
  /** Why the latest page could not be loaded. */
  error: string | null;
  onMore: () => void;
  /** What is counted ("条任务"). */
  unit?: string;
  testId?: string;
}

export function LoadMore({ loaded, total, hasMore, loadingMore, error, onMore, unit = '条', testId = 'load-more' }: LoadMoreProps) {
  if (loaded === 0 && !hasMore && error === null) return null;
  // Once the last page is in, what was loaded is the count; before, a total below it is old.
  const count = !hasMore
    ? `共 ${formatNumber(loaded)} ${unit}，已全部加载`
    : total !== null && total > loaded
      ? `已加载 ${formatNumber(loaded)} / 共 ${formatNumber(total)} ${unit}`
      : `已加载 ${formatNumber(loaded)} ${unit}`;
  return (
    <div data-testid={testId} className="space-y-2">
      {error !== null && <ErrorBanner message={`加载失败：${error}`} onRetry={onMore} />}
      <div className="flex items-center justify-center gap-3 text-xs text-gray-500">
        <span aria-live="polite">{count}</span>
        {hasMore && error === null && (
          <button
            type="button"
            onClick={onMore}
            disabled={loadingMore}
            className="inline-flex items-center gap-1.5 rounded-lg border border-gray-200 bg-white px-3 py-1.5 text-sm font-medium text-gray-700 transition-colors hover:bg-gray-50 disabled:opacity-60"
          >
            {loadingMore && <Spinner className="h-3.5 w-3.5" />}
            {loadingMore ? '加载中...' : '加载更多'}
          </button>
        )}
      </div>
    </div>
  );
}
