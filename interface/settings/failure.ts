import { UNREACHABLE_TEXT, isApiError, isUnreachable } from '../foundation/api';

/**
 * The message of a failed test request: for an ApiError the backend's `detail` when that is
 * text, else the error's message, else "连接失败"; any other failure gives `otherFailure`.
 */
export function testFailureMessage(e: unknown, otherFailure: string): string {
  if (!isApiError(e)) return otherFailure;
  if (isUnreachable(e)) return UNREACHABLE_TEXT;
  const data = e.data;
  if (data && typeof data === 'object' && typeof (data as { detail?: unknown }).detail === 'string') {
    return (data as { detail: string }).detail;
  }
  return e.message || '连接失败';
}

/** The `message` of an answer when it is non-empty text, else `fallback`. */
export function answerMessage(answer: unknown, fallback: string): string {
  const m = answer && typeof answer === 'object' ? (answer as { message?: unknown }).message : undefined;
  return typeof m === 'string' && m !== '' ? m : fallback;
}
