import { Plus, X } from 'lucide-react';
import { Button, Field } from '../foundation/widgets';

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
      <Button
        variant="ghost"
        size="none"
        aria-label="关闭"
        onClick={onClose}
        icon={<X className="h-4 w-4" aria-hidden />}
        className="absolute top-4 right-4 rounded p-1"
      />
      <div className="mt-3 space-y-3">
        <Field type="text" value={title} onChange={(e) => onTitle(e.target.value)} placeholder="文档标题" />
        <Field
          as="textarea"
          rows={6}
          value={content}
          onChange={(e) => onContent(e.target.value)}
          placeholder="文档内容..."
          className="resize-y leading-relaxed"
        />
      </div>
      <div className="mt-3 flex justify-end gap-2">
        <Button onClick={onClose}>取消</Button>
        <Button
          variant="primary"
          disabled={blank}
          busy={saving}
          onClick={onSubmit}
          icon={<Plus className="h-4 w-4" aria-hidden />}
          className="disabled:opacity-50"
        >
          {saving ? '索引中...' : '添加'}
        </Button>
      </div>
    </section>
  );
}
