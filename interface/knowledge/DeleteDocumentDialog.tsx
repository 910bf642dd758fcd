import { Trash2 } from 'lucide-react';
import { Modal, Spinner } from '../foundation/widgets';

export interface DeleteDocumentDialogProps {
  title: string;
  deleting: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}

/** "删除文档": confirmation over a dimmed backdrop; nothing closes it while the delete runs. */
export function DeleteDocumentDialog({ title, deleting, onCancel, onConfirm }: DeleteDocumentDialogProps) {
  const cancel = () => {
    if (!deleting) onCancel();
  };
  return (
    <Modal label="删除文档" onBackdrop={cancel} testId="delete-backdrop">
      <div className="p-6">
        <div className="flex items-center gap-3">
          <span className="flex h-10 w-10 items-center justify-center rounded-full bg-red-50 text-red-600">
            <Trash2 className="h-5 w-5" aria-hidden />
          </span>
          <h2 className="text-base font-semibold text-gray-900">删除文档</h2>
        </div>
        <p className="mt-3 text-sm leading-relaxed text-gray-600">
          {`确定要删除「${title}」吗？删除后 AI 员工将无法引用这份知识。`}
        </p>
        <div className="mt-6 flex justify-end gap-2">
          <button
            type="button"
            disabled={deleting}
            onClick={cancel}
            className="rounded-lg border border-gray-200 bg-white px-4 py-2 text-sm text-gray-700 transition-colors hover:bg-gray-50 disabled:cursor-not-allowed disabled:opacity-50"
          >
            取消
          </button>
          <button
            type="button"
            disabled={deleting}
            onClick={onConfirm}
            className="inline-flex items-center gap-1.5 rounded-lg bg-red-600 px-4 py-2 text-sm font-medium text-white transition-colors hover:bg-red-700 disabled:cursor-not-allowed disabled:opacity-60"
          >
            {deleting ? <Spinner className="h-4 w-4" /> : <Trash2 className="h-4 w-4" aria-hidden />}
            {deleting ? '删除中...' : '确认删除'}
          </button>
        </div>
      </div>
    </Modal>
  );
}
