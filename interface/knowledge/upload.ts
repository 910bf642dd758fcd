// The knowledge file upload. It is sent by the page itself straight to the local backend by its
// loopback host name, not through ApiClient or the host's request bridge: the host's bridge
// carries JSON text only, and a refused token here must not sign the owner out.
import { TOKEN_KEY } from '../foundation/api';
import type { Id } from '../foundation/types';

export const UPLOAD_BASE = 'http://localhost:8000/api/v1';

/** File kinds the chooser offers. */
export const UPLOAD_ACCEPT = '.txt,.md,.pdf';

export function uploadUrl(employeeId: Id): string {
  return `${UPLOAD_BASE}/knowledge/employees/${encodeURIComponent(String(employeeId))}/documents/upload`;
}

/**
 * Sends one file as the multipart part "file", with the stored token as a bearer header when one
 * is stored and no other header of its own. Answers whether the status was a success (2xx);
 * rejects with the transport's error when no answer arrives.
 */
export async function uploadKnowledgeFile(employeeId: Id, file: File): Promise<boolean> {
  const form = new FormData();
  form.append('file', file, file.name);
  const token = localStorage.getItem(TOKEN_KEY);
  const headers: Record<string, string> = {};
  if (token) headers.Authorization = `Bearer ${token}`;
  const res = await fetch(uploadUrl(employeeId), { method: 'POST', headers, body: form });
  return res.ok;
}
