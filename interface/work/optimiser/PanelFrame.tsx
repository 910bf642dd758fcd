import type { ReactNode } from 'react';
import { ErrorBanner, FloatingNotice, SkeletonList } from '../../foundation/widgets';

export interface PanelFrameProps {
  loading: boolean;
  error: string | null;
  onRetry: () => void;
  notice: string | null;
  testId: string;
  children: ReactNode;
}

/**
 * The display rule of the optimiser panels: a skeleton while loading, only the error banner
 * while an error is set (a failed action hides the list too), otherwise the panel itself.
 */
export function PanelFrame({ loading, error, onRetry, notice, testId, children }: PanelFrameProps) {
  return (
    <div data-testid={testId}>
      {loading ? <SkeletonList /> : error !== null ? <ErrorBanner message={error} onRetry={onRetry} /> : children}
      <FloatingNotice message={notice} />
    </div>
  );
}
