import type { ReactNode } from 'react';
import type { LucideIcon } from 'lucide-react';
import { Button, ErrorBanner, FloatingNotice, FreshnessLine, SkeletonList, type Freshness } from '../../foundation/widgets';

export interface PanelFrameProps {
  loading: boolean;
  error: string | null;
  onRetry: () => void;
  notice: string | null;
  testId: string;
  /** Marks the list shown as old after a failed quiet reload. */
  freshness?: Freshness;
  children: ReactNode;
}

/**
 * The display rule of the optimiser panels: a skeleton while loading, only the error banner
 * while an error is set (a failed action hides the list too), otherwise the panel itself.
 */
export function PanelFrame({ loading, error, onRetry, notice, testId, freshness, children }: PanelFrameProps) {
  return (
    <div data-testid={testId}>
      {!loading && error === null && freshness && <FreshnessLine freshness={freshness} onRetry={onRetry} className="mb-2" />}
      {loading ? <SkeletonList /> : error !== null ? <ErrorBanner message={error} onRetry={onRetry} /> : children}
      <FloatingNotice message={notice} />
    </div>
  );
}

export interface GenerateBarProps {
  /** The count line at the left. */
  summary: string;
  generating: boolean;
  onGenerate: () => void;
  Icon: LucideIcon;
  label: string;
  /** The button's text while the request runs. */
  busyLabel: string;
}

/** The line above a panel's cards: its count, and the violet button that asks for new ones. */
export function GenerateBar({ summary, generating, onGenerate, Icon, label, busyLabel }: GenerateBarProps) {
  return (
    <div className="mb-3 flex items-center justify-between gap-3">
      <p className="text-sm text-gray-600">{summary}</p>
      <Button
        variant="plain"
        size="sm"
        busy={generating}
        onClick={onGenerate}
        icon={<Icon className="h-4 w-4" aria-hidden />}
        spinnerClassName="h-4 w-4"
        className="bg-violet-600 font-medium text-white shadow-sm hover:bg-violet-700"
      >
        {generating ? busyLabel : label}
      </Button>
    </div>
  );
}

export interface CardButtonProps {
  label: string;
  Icon: LucideIcon;
  busy: boolean;
  onClick: () => void;
  /** Colour classes; the grey secondary look without them. */
  look?: string;
  /** Whether the spinner stands in for the icon while busy. */
  spinsWhenBusy?: boolean;
}

const SECONDARY_LOOK = 'border border-gray-200 bg-gray-50 text-gray-600 hover:bg-gray-100';

/** A small action button at the right of a card; every button of a busy card is disabled. */
export function CardButton({ label, Icon, busy, onClick, look = SECONDARY_LOOK, spinsWhenBusy = false }: CardButtonProps) {
  return (
    <Button
      variant="plain"
      size="none"
      disabled={busy}
      busy={busy && spinsWhenBusy}
      onClick={onClick}
      icon={<Icon className="h-3.5 w-3.5" aria-hidden />}
      spinnerClassName="h-3.5 w-3.5"
      className={`gap-1 px-3 py-1.5 text-xs font-medium ${look}`}
    >
      {label}
    </Button>
  );
}
