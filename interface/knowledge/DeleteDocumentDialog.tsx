import { Trash2 } from 'lucide-react';
import { Button, Dialog, DialogTitle } from '../foundation/widgets';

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
    <Dialog label="删除文档" onClose={cancel} closeDisabled={deleting} testId="delete-backdrop">
      <div className="p-6">
        <div className="flex items-center gap-3">
          <span className="flex h-10 w-10 items-center justify-center rounded-full bg-red-50 text-red-600">
            <Trash2 className="h-5 w-5" aria-hidden />
          </span>
          <DialogTitle className="text-base font-semibold text-gray-900">删除文档</DialogTitle>
        </div>
        <p className="mt-3 text-sm leading-relaxed text-gray-600">
          {`确定要删除「${title}」吗？删除后 AI 员工将无法引用这份知识。`}
        </p>
        <div className="mt-6 flex justify-end gap-2">
          <Button disabled={deleting} onClick={cancel} className="disabled:opacity-50">
            取消
          </Button>
          <Button
            variant="danger"
            busy={deleting}
            onClick={onConfirm}
            icon={<Trash2 className="h-4 w-4" aria-hidden />}
          >
            {deleting ? '删除中...' : '确认删除'}
          </Button>
        </div>
      </div>
    </Dialog>
  );
}
