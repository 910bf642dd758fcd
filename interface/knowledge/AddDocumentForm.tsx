import { Plus, X } from 'lucide-react';
import { Spinner } from '../foundation/widgets';

export interface AddDocumentFormProps {
  title: string;
  content: string;
  saving: boolean;
  onTitle: (v: string) => void;
  onContent: (v: string) => void;
  onClose: () => void;
  onSubmit: () => void;
}

/** "添加新文档": title and content of a typed document. Closing keeps the text. */
export function AddDocumentForm({ title, content, saving, onTitle, onContent, onClose, onSubmit }: AddDocumentFormProps) {
  const blank = title.trim() === '' || content.trim() === '';
  return (
    <section
      data-testid="add-document-form"
      aria-label="添加新文档"
      className="animate-fade-in relative mb-5 rounded-2xl border border-blue-100 bg-white p-5 shadow-sm"
    >
      <h2 className="text-sm font-semibold text-gray-900">添加新文档</h2>
      <button
        type="button"
        aria-label="关闭"
        onClick={onClose}
        className="absolute top-4 right-4 rounded p-1 text-gray-400 transition-colors hover:bg-gray-100 hover:text-gray-600"
      >
        <X className="h-4 w-4" aria-hidden />
      </button>
      <div className="mt-3 space-y-3">
        <input
          type="text"
          value={title}
          onChange={(e) => onTitle(e.target.value)}
          placeholder="文档标题"
          className="w-full rounded-lg border border-gray-200 px-3 py-2 text-sm outline-none transition-colors focus:border-accent focus:ring-2 focus:ring-blue-100"
        />
        <textarea
          rows={6}
          value={content}
          onChange={(e) => onContent(e.target.value)}
          placeholder="文档内容..."
          className="w-full resize-y rounded-lg border border-gray-200 px-3 py-2 text-sm leading-relaxed outline-none transition-colors focus:border-accent focus:ring-2 focus:ring-blue-100"
        />
      </div>
      <div className="mt-3 flex justify-end gap-2">
        <button
          type="button"
          onClick={onClose}
          className="rounded-lg border border-gray-200 bg-white px-4 py-2 text-sm text-gray-700 transition-colors hover:bg-gray-50"
        >
          取消
        </button>
        <button
          type="button"
          disabled={saving || blank}
          onClick={onSubmit}
          className="inline-flex items-center gap-1.5 rounded-lg bg-accent px-4 py-2 text-sm font-medium text-white transition-colors hover:bg-blue-700 disabled:cursor-not-allowed disabled:opacity-50"
        >
          {saving ? <Spinner className="h-4 w-4" /> : <Plus className="h-4 w-4" aria-hidden />}
          {saving ? '索引中...' : '添加'}
        </button>
      </div>
    </section>
  );
}
