import { Search, X } from 'lucide-react';
import type { KnowledgeDocument, KnowledgeSearchHit } from '../foundation/types';
import { hitSourceName, relevanceBadge } from './relevance';
import { textOf } from '../foundation/answers';

export interface SearchResultsProps {
  results: KnowledgeSearchHit[];
  /** Why the search failed (shown instead of "no match"), or null. */
  failure?: string | null;
  /** The documents loaded for the same employee: a hit is named by its document's title. */
  documents?: readonly KnowledgeDocument[];
  onClose: () => void;
}

export function SearchResults({ results, failure = null, documents = [], onClose }: SearchResultsProps) {
  return (
    <section data-testid="search-results" className="mb-5 rounded-2xl border border-gray-200 bg-white p-5 shadow-sm">
      <h2 className="flex items-center gap-2 text-sm font-semibold text-gray-900">
        <Search className="h-4 w-4 text-accent" aria-hidden />
        搜索结果
      </h2>
      {failure !== null ? (
        <p role="alert" className="mt-3 rounded-lg bg-red-50 px-4 py-3 text-sm break-words text-red-700">
          {`搜索失败：${failure}`}
        </p>
      ) : results.length === 0 ? (
        <p className="mt-3 rounded-lg bg-gray-50 px-4 py-6 text-center text-sm text-gray-500">未找到匹配内容，换个关键词试试</p>
      ) : (
        <ul className="mt-3 space-y-2">
          {results.map((hit, i) => {
            const badge = relevanceBadge(hit.score);
            return (
              <li key={`${String(hit.doc_id)}-${i}`} data-testid="search-hit" className="rounded-lg bg-gray-50 px-4 py-3">
                <div className="flex items-center justify-between gap-3">
                  <span data-testid="hit-source" className="min-w-0 truncate text-xs font-medium text-gray-600">
                    {hitSourceName(hit.doc_id, documents)}
                  </span>
                  <span
                    data-testid="relevance-badge"
                    data-tone={badge.tone}
                    className={`shrink-0 rounded-full px-2 py-0.5 text-xs font-medium ${badge.cls}`}
                  >
                    {badge.text}
                  </span>
                </div>
                <p className="mt-1.5 line-clamp-3 text-sm leading-relaxed break-words text-gray-700">{textOf(hit.content)}</p>
              </li>
            );
          })}
        </ul>
      )}
      <button
        type="button"
        onClick={onClose}
        className="mt-3 inline-flex items-center gap-1 text-xs text-gray-500 underline-offset-2 hover:text-gray-800 hover:underline"
      >
        <X className="h-3.5 w-3.5" aria-hidden />
        关闭搜索结果
      </button>
    </section>
  );
}
