// AI work (a command, a generation) may take up to two minutes; the owner can end the wait with
// 取消, which aborts the request (the API client then fails it at once and drops a late answer).
// A cancelled request is neither a success nor a failure: where anything is said, it is 已取消.
import { Button, type ButtonSize, type ButtonVariant } from './Button';

/** What a cancelled request reads as. */
export const CANCELLED_TEXT = '已取消';

export interface CancelButtonProps {
  /** Aborts the request on its way. */
  onCancel: () => void;
  variant?: ButtonVariant;
  size?: ButtonSize;
  className?: string;
}

/** The 取消 shown beside AI work while it runs. */
export function CancelButton({ onCancel, variant = 'secondary', size = 'sm', className }: CancelButtonProps) {
  return (
    <Button variant={variant} size={size} onClick={onCancel} className={className}>
      取消
    </Button>
  );
}
