// AI work (a command, a generation) may take up to two minutes; the owner can end the wait with
// 取消. The request is given the signal too, and its outcome is dropped once the signal fired.

/** What a cancelled request reads as. */
export const CANCELLED_TEXT = '已取消';

/**
 * The request's outcome, or a failure as soon as `signal` is aborted: 取消 ends the wait at once,
 * and an answer that still comes later is dropped.
 */
export function untilCancelled<T>(request: Promise<T>, signal: AbortSignal): Promise<T> {
  if (signal.aborted) return Promise.reject(new Error(CANCELLED_TEXT));
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(new Error(CANCELLED_TEXT));
    signal.addEventListener('abort', onAbort, { once: true });
    request.then(resolve, reject).finally(() => signal.removeEventListener('abort', onAbort));
  });
}
