import { useState } from 'react';
import { Sparkles, X } from 'lucide-react';
import { Button } from './Button';

export interface TipCardProps {
  title: string;
  description: string;
  actionLabel?: string;
  onAction?: () => void;
  /**
   * Called by the close cross. Returning a promise makes the card wait for it: it hides when the
   * promise gives true and stays as it was otherwise (the holder says why).
   */
  onDismiss?: () => void | Promise<boolean>;
  /** Extra outer spacing, as utility classes (for example "mb-4"). */
  className?: string;
}

/** Dismissable guidance card. Closing hides it while the holding view stays open. */
export function TipCard({ title, description, actionLabel, onAction, onDismiss, className = '' }: TipCardProps) {
  const [hidden, setHidden] = useState(false);
  const [closing, setClosing] = useState(false);
  if (hidden) return null;
  const close = () => {
    const outcome = onDismiss?.();
    if (!(outcome instanceof Promise)) {
      setHidden(true);
      return;
    }
    setClosing(true);
    outcome.then(
      (done) => {
        setClosing(false);
        if (done) setHidden(true);
      },
      () => setClosing(false),
    );
  };
  return (
    <div
      className={`relative flex gap-3 rounded-xl border border-blue-200 bg-gradient-to-r from-blue-50 to-indigo-50 p-4 pr-10 ${className}`}
    >
      <Sparkles className="mt-0.5 h-5 w-5 shrink-0 text-accent" aria-hidden />
      <div className="min-w-0">
        <p className="text-sm font-semibold text-gray-900">{title}</p>
        <p className="mt-1 text-sm text-gray-600">{description}</p>
        {actionLabel && onAction && (
          <Button variant="primary" size="sm" onClick={onAction} className="mt-3">
            {actionLabel}
          </Button>
        )}
      </div>
      <button
        type="button"
        aria-label="关闭"
        onClick={close}
        disabled={closing}
        aria-busy={closing || undefined}
        className="absolute top-3 right-3 rounded p-1 text-gray-400 hover:bg-white/60 hover:text-gray-600 disabled:opacity-50"
      >
        <X className="h-4 w-4" aria-hidden />
      </button>
    </div>
  );
}
