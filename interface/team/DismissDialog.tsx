import { UserMinus } from 'lucide-react';
import { Modal, Spinner } from '../foundation/widgets';

export interface DismissDialogProps {
  name: string;
  busy: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}

/** Asks before an employee is dismissed; shows above the detail dialog. */
export function DismissDialog({ name, busy, onCancel, onConfirm }: DismissDialogProps) {
  const title = `确定要解雇 ${name} 吗？`;
  return (
    <Modal label={title} onBackdrop={onCancel} layer="z-[60]" testId="dismiss-backdrop">
      <div className="p-6 text-center">
        <div className="mx-auto flex h-12 w-12 items-center justify-center rounded-full bg-red-50 text-red-600">
          <UserMinus className="h-6 w-6" aria-hidden />
        </div>
        <h2 className="mt-3 text-base font-semibold text-gray-900">{title}</h2>
        <p className="mt-2 text-sm leading-relaxed text-gray-500">
          此操作不可撤销。该员工的所有进行中任务将被中断，相关数据将被保留但员工状态变为已解雇。
        </p>
        <div className="mt-6 grid grid-cols-2 gap-2">
          <button
            type="button"
            onClick={onCancel}
            className="rounded-lg border border-gray-200 px-4 py-2 text-sm font-medium text-gray-700 transition-colors hover:bg-gray-50"
          >
            取消
          </button>
          <button
            type="button"
            onClick={onConfirm}
            disabled={busy}
            className="inline-flex items-center justify-center gap-1.5 rounded-lg bg-red-600 px-4 py-2 text-sm font-medium text-white transition-colors hover:bg-red-700 disabled:cursor-not-allowed disabled:opacity-60"
          >
            {busy && <Spinner className="h-4 w-4" />}
            {busy ? '处理中...' : '确认解雇'}
          </button>
        </div>
      </div>
    </Modal>
  );
}
