import { describe, expect, it } from 'vitest';
import { relevanceBadge, shortDocId } from './relevance';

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
});
