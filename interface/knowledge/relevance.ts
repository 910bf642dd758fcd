import type { KnowledgeDocument } from '../foundation/types';
import { TONE_BADGE, scorePercent, scoreTone, type ScoreTone } from '../foundation/score';

/** Text, tone and classes of a search hit's relevance badge. */
export function relevanceBadge(score: unknown): { text: string; tone: ScoreTone; cls: string } {
  const tone = scoreTone(score);
  return { text: `相关度 ${scorePercent(score)}%`, tone, cls: TONE_BADGE[tone] };
}

/**
 * What a search hit is named by: the title of its document when that document is loaded (and has
 * a title), otherwise the short document id.
 */
export function hitSourceName(docId: unknown, documents: readonly KnowledgeDocument[]): string {
  const doc = documents.find((d) => String(d.id) === String(docId ?? ''));
  const title = typeof doc?.title === 'string' ? doc.title.trim() : '';
  return title !== '' ? `《${title}》` : shortDocId(docId);
}

/** "文档 ID: " and the first 8 characters of the document id, then "...". */
export function shortDocId(docId: unknown): string {
  return `文档 ID: ${String(docId ?? '').slice(0, 8)}...`;
}
