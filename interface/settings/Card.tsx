import type { ReactNode } from 'react';
import { ChevronDown, ChevronRight, type LucideIcon } from 'lucide-react';

/** A white, rounded, bordered settings card with an icon heading. */
export function SettingsCard({
  title, Icon, iconClassName = 'text-accent', children, testId,
}: {
  title: string;
  Icon: LucideIcon;
  iconClassName?: string;
  children: ReactNode;
  testId?: string;
}) {
  return (
    <section data-testid={testId} aria-label={title} className="rounded-xl border border-gray-200 bg-white p-6 shadow-sm">
      <h2 className="mb-2 flex items-center gap-2 text-base font-semibold text-gray-900">
        <Icon className={`h-5 w-5 ${iconClassName}`} aria-hidden />
        {` ${title}`}
      </h2>
      {children}
    </section>
  );
}

/** The heading of a settings card that opens and closes, with its chevron. */
export function CardToggle({
  open, onToggle, Icon, iconClassName, children,
}: {
  open: boolean;
  onToggle: () => void;
  Icon: LucideIcon;
  iconClassName: string;
  children: ReactNode;
}) {
  const Chevron = open ? ChevronDown : ChevronRight;
  return (
    <button
      type="button"
      aria-expanded={open}
      onClick={onToggle}
      className="flex w-full items-center justify-between rounded-xl px-6 py-4 text-left transition-colors hover:bg-gray-50"
    >
      <span className="flex items-center gap-2 text-base font-semibold text-gray-900">
        <Icon className={`h-5 w-5 ${iconClassName}`} aria-hidden />
        {children}
      </span>
      <Chevron className="h-5 w-5 text-gray-400" aria-hidden />
    </button>
  );
}

export const inputClass =
  'w-full rounded-lg border border-gray-300 px-3 py-2 text-sm text-gray-900 placeholder:text-gray-400 focus:border-accent focus:outline-none focus:ring-2 focus:ring-blue-100';
/** Extra classes of a primary `Button` on a settings card. */
export const blueButton = 'disabled:opacity-50';
/** Colours of the grey `Button` (variant "plain") on a settings card. */
export const greyButton = 'border border-gray-200 bg-gray-100 font-medium text-gray-700 hover:bg-gray-200 disabled:opacity-50';
