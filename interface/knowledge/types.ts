// Answer shapes of the knowledge base.
import type { KnowledgeSearchHit } from '../foundation/types';

/** POST /knowledge/employees/{id}/search */
export interface KnowledgeSearchAnswer {
  results?: KnowledgeSearchHit[];
}
