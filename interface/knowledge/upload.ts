// The knowledge file upload. It is sent by the page itself straight to the local backend by its
// loopback host name, not through ApiClient or the host's request bridge: the host's bridge
// carries JSON text only, and a refused token here must not sign the owner out.
import { AI_WORK_TIMEOUT_MS, TOKEN_KEY, directErrorMessage } from '../foundation/api';
import type { Id } from '../foundation/types';

export const UPLOAD_BASE = 'http://localhost:8000/api/v1';

/** File kinds the chooser offers. */
export const UPLOAD_ACCEPT = '.txt,.md,.pdf';

export function uploadUrl(employeeId: Id): string {
  return `${UPLOAD_BASE}/knowledge/employees/${encodeURIComponent(String(employeeId))}/documents/upload`;
}

/** The outcome of an upload: taken, or refused with the backend's reason. */
export type UploadOutcome = { ok: true } | { ok: false; reason: string };

/** An upload (and its indexing) gets an answer within this, or ends as unanswered. */
export const UPLOAD_TIMEOUT_MS = AI_WORK_TIMEOUT_MS;

/** Same name, size and modification time: the same file chosen again. */
export function fileKey(file: File): string {
  return `${file.name}\u0000${file.size}\u0000${file.lastModified}`;
}

/**
 * Sends one file as the multipart part "file", with the stored token as a bearer header when one
 * is stored and no other header of its own. Answers whether the status was a success (2xx) and,
 * if not, the backend's reason; rejects with the transport's error when no answer arrives in time.
 */
export async function uploadKnowledgeFile(employeeId: Id, file: File): Promise<UploadOutcome> {
  const form = new FormData();
  form.append('file', file, file.name);
  const token = localStorage.getItem(TOKEN_KEY);
  const headers: Record<string, string> = {};
  if (token) headers.Authorization = `Bearer ${token}`;
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(new Error('上传超时，未收到后端应答')), UPLOAD_TIMEOUT_MS);
  try {
    const res = await fetch(uploadUrl(employeeId), { method: 'POST', headers, body: form, signal: abort.signal });
    if (res.ok) return { ok: true };
    let body: unknown = null;
    try {
      const text = await res.text();
      try {
        body = JSON.parse(text);
      } catch {
        body = text;
      }
    } catch {
      // No readable body: the status says it all.
    }
    const reason =
      typeof body === 'string' && body.trim() !== '' && body.length <= 200
        ? body.trim()
        : directErrorMessage(body, res.status);
    return { ok: false, reason };
  } finally {
    clearTimeout(timer);
  }
}
