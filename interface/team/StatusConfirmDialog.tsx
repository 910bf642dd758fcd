import { PauseCircle, RotateCw } from 'lucide-react';
import { Button, Dialog, DialogTitle } from '../foundation/widgets';
import { STATUS_ACTIONS, confirmText, type StatusAction } from './statusActions';

export interface StatusConfirmDialogProps {
  action: Exclude<StatusAction, 'activate'>;
  name: string;
  busy: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}

/** Asks before an employee is put to sleep or restarted. The backdrop does not close it. */
export function StatusConfirmDialog({ action, name, busy, onCancel, onConfirm }: StatusConfirmDialogProps) {
  const title = STATUS_ACTIONS[action].confirmTitle ?? '';
  const sleep = action === 'deactivate';
  return (
    <Dialog label={title} onClose={onCancel} backdropCloses={false} testId="status-confirm-backdrop">
      <div className="p-6">
        <div className="flex items-start gap-3">
          <div
            className={`flex h-10 w-10 shrink-0 items-center justify-center rounded-full ${
              sleep ? 'bg-yellow-50 text-yellow-600' : 'bg-blue-50 text-blue-600'
            }`}
          >
            {sleep ? <PauseCircle className="h-5 w-5" aria-hidden /> : <RotateCw className="h-5 w-5" aria-hidden />}
          </div>
          <div className="min-w-0">
            <DialogTitle className="text-base font-semibold text-gray-900">{title}</DialogTitle>
            <p className="mt-1 text-sm text-gray-500">{confirmText(action, name)}</p>
          </div>
        </div>
        <div className="mt-6 flex justify-end gap-2">
          <Button onClick={onCancel} className="font-medium">
            取消
          </Button>
          <Button
            variant="plain"
            onClick={onConfirm}
            busy={busy}
            className={`font-medium text-white ${
              sleep ? 'bg-yellow-500 hover:bg-yellow-600' : 'bg-blue-600 hover:bg-blue-700'
            }`}
          >
            {sleep ? '确认休眠' : '确认重启'}
          </Button>
        </div>
      </div>
    </Dialog>
  );
}
