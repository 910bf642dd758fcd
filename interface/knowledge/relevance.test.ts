import { describe, expect, it } from 'vitest';
import type { KnowledgeDocument } from '../foundation/types';
import { hitSourceName, relevanceBadge, shortDocId } from './relevance';

describe('relevance badges and document ids', () => {
  it.each([
    [0.7, '相关度 70%', 'yellow'],
    [0.71, '相关度 71%', 'green'],
    [0.456, '相关度 46%', 'yellow'],
    [0.12, '相关度 12%', 'grey'],
  ])('relevance badge of %s reads %s', (score, text, tone) => {
    expect(relevanceBadge(score)).toMatchObject({ text, tone });
  });

  it.each([
    ['3f2a9c1e-77aa-4b0d-9e11-000000000000', '文档 ID: 3f2a9c1e...'],
    ['abc', '文档 ID: abc...'],
    [12345678901, '文档 ID: 12345678...'],
  ])('document id %s is cut to %s', (id, text) => {
    expect(shortDocId(id)).toBe(text);
  });

  const docs = [
    { id: '3c4d5e6f-aaaa', title: '退货政策' },
    { id: 7, title: '  ' },
  ] as KnowledgeDocument[];
  it.each([
    ['3c4d5e6f-aaaa', '《退货政策》'],
    [7, '文档 ID: 7...'],
    ['ffff0000-other', '文档 ID: ffff0000...'],
  ])('a hit on %s is named %s', (id, name) => {
    expect(hitSourceName(id, docs)).toBe(name);
  });
});
