import type { ReactNode } from 'react';

export interface ModalProps {
  /** Accessible name of the dialog. */
  label: string;
  /** Called on a click on the dimmed backdrop; without it the backdrop does nothing. */
  onBackdrop?: () => void;
  /** Width class of the card. */
  width?: string;
  /** Stacking class; a dialog over another dialog takes a higher one. */
  layer?: string;
  testId?: string;
  children: ReactNode;
}

/** A card over a dimmed backdrop. */
export function Modal({ label, onBackdrop, width = 'max-w-sm', layer = 'z-50', testId, children }: ModalProps) {
  return (
    <div
      data-testid={testId}
      className={`animate-fade-in fixed inset-0 flex items-center justify-center bg-black/40 p-4 ${layer}`}
      onClick={onBackdrop}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={label}
        className={`flex max-h-full w-full flex-col overflow-hidden rounded-2xl bg-white shadow-xl ${width}`}
        onClick={(e) => e.stopPropagation()}
      >
        {children}
      </div>
    </div>
  );
}
