import type { ReactNode } from 'react';
import type { LucideIcon } from 'lucide-react';
import {
  Button, CancelButton, EmptyState, ErrorBanner, FloatingNotice, FreshnessLine, SkeletonList, type EmptyStateProps,
  type Freshness,
} from '../../foundation/widgets';
import type { Generation, PanelList } from './hooks';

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
  generation: Generation;
  Icon: LucideIcon;
  label: string;
  /** The button's text while the request runs. */
  busyLabel: string;
}

/**
 * The line above a panel's cards: its count, and the violet button that asks for new ones, with
 * 取消 beside it while they are being made.
 */
export function GenerateBar({ summary, generation, Icon, label, busyLabel }: GenerateBarProps) {
  const { generating, generate, cancel } = generation;
  return (
    <div className="mb-3 flex items-center justify-between gap-3">
      <p className="text-sm text-gray-600">{summary}</p>
      <div className="flex items-center gap-2">
        {generating && <CancelButton onCancel={cancel} />}
        <Button
          variant="plain"
          size="sm"
          busy={generating}
          onClick={generate}
          icon={<Icon className="h-4 w-4" aria-hidden />}
          spinnerClassName="h-4 w-4"
          className="bg-violet-600 font-medium text-white shadow-sm hover:bg-violet-700"
        >
          {generating ? busyLabel : label}
        </Button>
      </div>
    </div>
  );
}

export interface GeneratedListProps<T> {
  testId: string;
  list: PanelList<T>;
  notice: string | null;
  /** The count line above the cards. */
  summary: string;
  generation: Generation;
  /** The generate button: its icon and its texts, idle and busy. */
  bar: Pick<GenerateBarProps, 'Icon' | 'label' | 'busyLabel'>;
  /** What an empty list shows. */
  empty: EmptyStateProps;
  card: (item: T) => ReactNode;
}

/** A panel of cards the optimiser made, with the button that asks for more. */
export function GeneratedList<T>({ testId, list, notice, summary, generation, bar, empty, card }: GeneratedListProps<T>) {
  return (
    <PanelFrame testId={testId} loading={list.loading} error={list.error} onRetry={list.reload} freshness={list.freshness} notice={notice}>
      <GenerateBar summary={summary} generation={generation} {...bar} />
      {list.items.length === 0 ? (
        <EmptyState {...empty} />
      ) : (
        <ul className="space-y-3">{list.items.map(card)}</ul>
      )}
    </PanelFrame>
  );
}

export interface OptimiserCardProps {
  testId: string;
  title: ReactNode;
  /** Tags after the title. */
  tags: ReactNode;
  description: ReactNode;
  /** The row of a figure under the description (confidence, quality). */
  figure: ReactNode;
  /** The buttons at the right, top to bottom; none for a card that offers no action. */
  actions: CardAction[];
  /** Whether the card's request runs: every button is disabled meanwhile. */
  busy: boolean;
}

export interface CardAction {
  label: string;
  Icon: LucideIcon;
  onClick: () => void;
  /** Colour classes of the card's main action, whose icon gives way to the spinner while busy. */
  look?: string;
}

/** One card of an optimiser panel. */
export function OptimiserCard({ testId, title, tags, description, figure, actions, busy }: OptimiserCardProps) {
  return (
    <li data-testid={testId} className="flex gap-4 rounded-xl border border-gray-200 bg-white p-4 transition-shadow hover:shadow-md">
      <div className="min-w-0 flex-1">
        <div className="flex flex-wrap items-center gap-2">
          <p className="text-sm font-bold wrap-anywhere text-gray-900">{title}</p>
          {tags}
        </div>
        <p className="mt-1.5 text-sm leading-relaxed wrap-anywhere text-gray-600">{description}</p>
        <div className="mt-3 flex items-center gap-2 text-xs text-gray-500">{figure}</div>
      </div>
      {actions.length > 0 && (
        <div className="flex shrink-0 flex-col gap-2 self-start">
          {actions.map(({ label, Icon, onClick, look }) => (
            <CardButton key={label} label={label} Icon={Icon} busy={busy} spinsWhenBusy={look !== undefined} onClick={onClick} look={look} />
          ))}
        </div>
      )}
    </li>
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
