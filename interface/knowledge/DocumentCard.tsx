import { Clock, FileText, Tag, Trash2 } from 'lucide-react';
import { asNumber, formatDate, formatNumber } from '../foundation/format';
import type { KnowledgeDocument } from '../foundation/types';
import { DOCUMENT_TYPE_WORDS, wordFor } from '../foundation/labels';

export interface DocumentCardProps {
  doc: KnowledgeDocument;
  onDelete: () => void;
}

export function DocumentCard({ doc, onDelete }: DocumentCardProps) {
  return (
    <div
      data-testid="document-card"
      className="group relative h-full rounded-xl border border-gray-200 bg-white p-4 transition-all hover:border-blue-200 hover:shadow-md"
    >
      <div className="flex items-start gap-3 pr-7">
        <span className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-blue-50 text-accent">
          <FileText className="h-4.5 w-4.5" aria-hidden />
        </span>
        <h3 className="min-w-0 flex-1 truncate pt-1.5 text-sm font-semibold text-gray-900" title={doc.title}>
          {doc.title}
        </h3>
      </div>
      <button
        type="button"
        aria-label={`删除 ${doc.title}`}
        onClick={onDelete}
        className="absolute top-3 right-3 rounded-md p-1.5 text-gray-400 opacity-0 transition-opacity group-hover:opacity-100 hover:bg-red-50 hover:text-red-600 focus-visible:opacity-100"
      >
        <Trash2 className="h-4 w-4" aria-hidden />
      </button>
      <div className="mt-3 flex flex-wrap items-center gap-x-3 gap-y-1 text-xs text-gray-500">
        <span className="inline-flex items-center gap-1 rounded bg-gray-100 px-1.5 py-0.5 text-gray-600">
          <Tag className="h-3 w-3" aria-hidden />
          {wordFor(DOCUMENT_TYPE_WORDS, doc.doc_type)}
        </span>
        <span>{`${formatNumber(asNumber(doc.chunks))} 个片段`}</span>
        <span className="ml-auto inline-flex items-center gap-1 text-gray-400">
          <Clock className="h-3 w-3" aria-hidden />
          {formatDate(doc.created_at)}
        </span>
      </div>
    </div>
  );
}
