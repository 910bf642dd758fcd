import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { AlertTriangle, CheckCircle2, X, XCircle } from 'lucide-react';

export type ToastType = 'ok' | 'err' | 'warn';

export interface ToastMessage {
  msg: string;
  type: ToastType;
}

// Order of arrival of every message put in on the page: the newest stands on top.
let arrivals = 0;
const arrival = new WeakMap<ToastMessage, number>();

/** The arrival number of a message (0 for one not put in through useToast). */
export const arrivalOf = (message: ToastMessage) => arrival.get(message) ?? 0;

/** Test and id of the one region at the top right in which every toast of the page stacks. */
export const TOAST_REGION_ID = 'toast-region';

function toastRegion(): HTMLElement {
  let region = document.getElementById(TOAST_REGION_ID);
  if (!region) {
    region = document.createElement('div');
    region.id = TOAST_REGION_ID;
    region.dataset.testid = TOAST_REGION_ID;
    region.className = 'pointer-events-none fixed top-4 right-4 z-[1000] flex max-w-sm flex-col items-end gap-2';
    document.body.appendChild(region);
  }
  return region;
}

/**
 * Places one toast into the shared region. Views keep their own toast slot; the region stacks
 * the slots vertically, newest on top, so that no notice hides another.
 */
export function ToastSlot({ at = 0, children }: { at?: number; children: ReactNode }) {
  return createPortal(
    <div className="pointer-events-auto" style={{ order: -at }}>
      {children}
    </div>,
    toastRegion(),
  );
}

export interface ToastState {
  toast: ToastMessage | null;
  success: (msg: string) => void;
  error: (msg: string) => void;
  warning: (msg: string) => void;
  dismiss: () => void;
}

/** How long an "ok" message stays. "err" and "warn" stay until dismissed or replaced. */
export const TOAST_OK_MS = 3000;

/** One toast slot for the view that calls it; gone with the view. */
export function useToast(): ToastState {
  const [toast, setToast] = useState<ToastMessage | null>(null);
  const timers = useRef<Set<ReturnType<typeof setTimeout>>>(new Set());

  useEffect(() => {
    const pending = timers.current;
    return () => {
      pending.forEach(clearTimeout);
      pending.clear();
    };
  }, []);

  const put = useCallback((msg: string, type: ToastType) => {
    const message: ToastMessage = { msg, type };
    arrival.set(message, ++arrivals);
    setToast(message);
    if (type === 'ok') {
      const timer = setTimeout(() => {
        timers.current.delete(timer);
        // Only this very message is cleared; a message put in meanwhile stays.
        setToast((current) => (current === message ? null : current));
      }, TOAST_OK_MS);
      timers.current.add(timer);
    }
  }, []);

  const success = useCallback((msg: string) => put(msg, 'ok'), [put]);
  const error = useCallback((msg: string) => put(msg, 'err'), [put]);
  const warning = useCallback((msg: string) => put(msg, 'warn'), [put]);
  const dismiss = useCallback(() => setToast(null), []);

  return { toast, success, error, warning, dismiss };
}

const LOOK: Record<ToastType, { box: string; Icon: typeof CheckCircle2 }> = {
  ok: { box: 'border-green-300 bg-green-50 text-green-700', Icon: CheckCircle2 },
  err: { box: 'border-red-300 bg-red-50 text-red-700', Icon: XCircle },
  warn: { box: 'border-yellow-300 bg-yellow-50 text-yellow-800', Icon: AlertTriangle },
};

export interface ToastProps {
  toast: ToastMessage | null;
  onDismiss: () => void;
}

/** The toast view: in the top-right region, above everything, sliding in from the top. */
export function Toast({ toast, onDismiss }: ToastProps) {
  if (!toast) return null;
  const { box, Icon } = LOOK[toast.type] ?? LOOK.err;
  return (
    <ToastSlot at={arrivalOf(toast)}>
      <div
        role={toast.type === 'ok' ? 'status' : 'alert'}
        data-toast-type={toast.type}
        className={`animate-toast-in flex items-start gap-2 rounded-lg border px-4 py-3 text-sm shadow-lg ${box}`}
      >
        <Icon className="mt-0.5 h-4 w-4 shrink-0" aria-hidden />
        <span className="min-w-0 break-words">{toast.msg}</span>
        {toast.type !== 'ok' && (
          <button
            type="button"
            aria-label="关闭"
            onClick={onDismiss}
            className="ml-1 shrink-0 rounded p-0.5 opacity-70 hover:opacity-100"
          >
            <X className="h-3.5 w-3.5" aria-hidden />
          </button>
        )}
      </div>
    </ToastSlot>
  );
}
