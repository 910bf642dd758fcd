// Answer shapes and local choices of the work reports and the optimiser panels. The records
// themselves (reports, entries, assets) are shared ones.
import type { AutoGeneration, Recommendation } from '../foundation/types';

/** Report span the owner asks for. */
export type ReportPeriod = 'daily' | 'weekly';

/** The three tabs of the optimiser section of the reports page. */
export type OptimiserTab = 'recommend' | 'observations' | 'generations';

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
