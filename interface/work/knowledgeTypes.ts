// Answer shapes and local choices of the knowledge base, the work reports and the optimiser
// panels. The records themselves (documents, hits, reports, entries, assets) are shared ones.
import type { AutoGeneration, KnowledgeSearchHit, Recommendation } from '../foundation/types';

/** Report span the owner asks for. */
export type ReportPeriod = 'daily' | 'weekly';

/** The three tabs of the optimiser section of the reports page. */
export type OptimiserTab = 'recommend' | 'observations' | 'generations';

/** POST /knowledge/employees/{id}/search */
export interface KnowledgeSearchAnswer {
  results?: KnowledgeSearchHit[];
}

/** POST /recommendations/employees/{id}/generate */
export interface SuggestionGenerateAnswer {
  created?: number;
  recommendations?: Recommendation[];
}

/** POST /auto-generations/employees/{id}/generate */
export interface AssetGenerateAnswer {
  generated?: number;
  items?: AutoGeneration[];
}
