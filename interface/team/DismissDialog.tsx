import { UserMinus } from 'lucide-react';
import { Button, Dialog, DialogTitle } from '../foundation/widgets';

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
    <Dialog label={title} onClose={onCancel} layer="z-[60]" testId="dismiss-backdrop">
      <div className="p-6 text-center">
        <div className="mx-auto flex h-12 w-12 items-center justify-center rounded-full bg-red-50 text-red-600">
          <UserMinus className="h-6 w-6" aria-hidden />
        </div>
        <DialogTitle className="mt-3 text-base font-semibold text-gray-900">{title}</DialogTitle>
        <p className="mt-2 text-sm leading-relaxed text-gray-500">
          此操作不可撤销。该员工的所有进行中任务将被中断，相关数据将被保留但员工状态变为已解雇。
        </p>
        <div className="mt-6 grid grid-cols-2 gap-2">
          <Button onClick={onCancel} className="font-medium">
            取消
          </Button>
          <Button variant="danger" onClick={onConfirm} busy={busy}>
            {busy ? '处理中...' : '确认解雇'}
          </Button>
        </div>
      </div>
    </Dialog>
  );
}
