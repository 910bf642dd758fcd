import {
  createContext, useContext, useEffect, useId, useRef,
  type HTMLAttributes, type MouseEvent, type ReactNode, type RefObject,
} from 'react';

const FOCUSABLE = [
  'a[href]',
  'area[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  'iframe',
  '[contenteditable="true"]',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

/** The elements inside `root` that Tab can reach, in document order. */
export function focusableIn(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => el.tabIndex >= 0 && !el.closest('[inert]') && !el.hidden,
  );
}

// Open dialogs, the newest last: only the topmost one answers keys and keeps the focus.
const openDialogs: symbol[] = [];

const TitleId = createContext<string | undefined>(undefined);

export interface DialogProps {
  /**
   * Accessible name. Without it the dialog is named by its `DialogTitle`.
   */
  label?: string;
  /**
   * How the dialog is closed (its cross, cancel or Escape). Without it nothing outside the
   * dialog's own buttons closes it.
   */
  onClose?: () => void;
  /** While set (e.g. a request in flight) Escape and the backdrop do nothing. */
  closeDisabled?: boolean;
  /** Whether a click on the dimmed backdrop closes it (needs `onClose`). */
  backdropCloses?: boolean;
  /** The element that takes the focus on opening; by default the first focusable one. */
  initialFocus?: RefObject<HTMLElement | null>;
  /** Width of the card (with the default `panelClassName`). */
  width?: string;
  /** Stacking class; a dialog over another dialog takes a higher one. */
  layer?: string;
  /** Replaces the look of the backdrop (colour, blur, animation). */
  backdropClassName?: string;
  /** Replaces the look and size of the card. */
  panelClassName?: string;
  /** A bar below the content: the dialog's actions. */
  footer?: ReactNode;
  /** Replaces the look of the footer bar. */
  footerClassName?: string;
  testId?: string;
  children: ReactNode;
}

const BACKDROP = 'animate-fade-in bg-black/40';
const FOOTER = 'flex items-center justify-end gap-2 border-t border-gray-100 bg-gray-50 px-6 py-3';

/**
 * The one modal frame: a card over a dimmed backdrop, role "dialog" and aria-modal, named by
 * `label` or its `DialogTitle`. It takes the focus when it opens, keeps Tab inside while open and
 * gives the focus back to the element that had it when it closes.
 */
export function Dialog({
  label,
  onClose,
  closeDisabled = false,
  backdropCloses = true,
  initialFocus,
  width = 'max-w-sm',
  layer = 'z-50',
  backdropClassName = BACKDROP,
  panelClassName,
  footer,
  footerClassName = FOOTER,
  testId,
  children,
}: DialogProps) {
  const titleId = useId();
  const panel = useRef<HTMLDivElement>(null);
  const closable = Boolean(onClose) && !closeDisabled;
  // The latest close action, read by the key handler registered once.
  const close = useRef<(() => void) | null>(null);
  close.current = closable ? (onClose ?? null) : null;

  useEffect(() => {
    const me = Symbol('dialog');
    openDialogs.push(me);
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const root = panel.current;
    if (root) {
      const chosen = initialFocus?.current;
      const usable = chosen && !chosen.matches(':disabled') ? chosen : null;
      (usable ?? focusableIn(root)[0] ?? root).focus();
    }

    const onKey = (e: KeyboardEvent) => {
      if (openDialogs[openDialogs.length - 1] !== me || !root) return;
      if (e.key === 'Escape') {
        if (close.current) {
          e.preventDefault();
          close.current();
        }
        return;
      }
      if (e.key !== 'Tab') return;
      const items = focusableIn(root);
      if (items.length === 0) {
        e.preventDefault();
        root.focus();
        return;
      }
      const first = items[0];
      const last = items[items.length - 1];
      const at = document.activeElement;
      const inside = at instanceof Node && root.contains(at) && at !== root;
      if (e.shiftKey && (!inside || at === first)) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && (!inside || at === last)) {
        e.preventDefault();
        first.focus();
      }
    };
    // Focus that wanders out (a click on the backdrop, a script) is brought back in.
    const onFocusIn = (e: FocusEvent) => {
      if (openDialogs[openDialogs.length - 1] !== me || !root) return;
      if (e.target instanceof Node && !root.contains(e.target)) (focusableIn(root)[0] ?? root).focus();
    };
    document.addEventListener('keydown', onKey);
    document.addEventListener('focusin', onFocusIn);
    return () => {
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('focusin', onFocusIn);
      const at = openDialogs.indexOf(me);
      if (at >= 0) openDialogs.splice(at, 1);
      if (opener?.isConnected) opener.focus();
    };
    // Runs once per opening: the focus goes in on mount and back out on unmount.
  }, []);

  const onBackdrop = (e: MouseEvent<HTMLDivElement>) => {
    if (e.target === e.currentTarget && backdropCloses && close.current) close.current();
  };

  return (
    <div
      data-testid={testId}
      className={`fixed inset-0 flex items-center justify-center p-4 ${layer} ${backdropClassName}`}
      onClick={onBackdrop}
    >
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        aria-labelledby={label ? undefined : titleId}
        tabIndex={-1}
        className={
          panelClassName ??
          `flex max-h-full w-full flex-col overflow-hidden rounded-2xl bg-white shadow-xl outline-none ${width}`
        }
      >
        <TitleId.Provider value={titleId}>
          {children}
          {footer !== undefined && <div className={footerClassName}>{footer}</div>}
        </TitleId.Provider>
      </div>
    </div>
  );
}

/** The heading that names the dialog it stands in. */
export function DialogTitle({ className, children, ...rest }: HTMLAttributes<HTMLHeadingElement>) {
  const id = useContext(TitleId);
  return (
    <h2 id={id} className={className} {...rest}>
      {children}
    </h2>
  );
}
