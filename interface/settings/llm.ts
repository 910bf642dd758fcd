// The language-model settings kept on this machine.

export const KEY_HINT = 'openai_api_key_hint';
export const LLM_MODE = 'llm_mode';
export const LLM_CUSTOM_API_KEY = 'llm_custom_api_key';
export const LLM_CUSTOM_MODEL = 'llm_custom_model';
export const LLM_CUSTOM_BASE_URL = 'llm_custom_base_url';
export const WORK_DIRECTORY = 'work_directory';

/** The provider's key prefix, shown in the key inputs' placeholders. */
export const KEY_PLACEHOLDER = 'sk-...';
export const DEFAULT_BASE_URL = 'https://api.openai.com/v1/chat/completions';

export const MODEL_SUGGESTIONS = [
  'gpt-4o', 'gpt-4o-mini', 'gpt-4-turbo', 'deepseek-chat', 'deepseek-reasoner',
  'MiMo-v2.5-pro', 'MiMo-v2.5-lite', 'claude-3.5-sonnet', 'claude-3-haiku',
] as const;

export type LlmMode = 'managed' | 'custom';

/** The hint kept for a saved key: its first 8 characters and "...". */
export const keyHint = (trimmedKey: string) => `${trimmedKey.slice(0, 8)}...`;

/** The backend's language-model status as the page reads it. */
export interface LlmStatus {
  available: boolean;
  models: string[];
}

export function readLlmStatus(answer: unknown): LlmStatus | null {
  const llm = answer && typeof answer === 'object' ? (answer as { llm?: unknown }).llm : undefined;
  if (!llm || typeof llm !== 'object') return null;
  const { available, models } = llm as { available?: unknown; models?: unknown };
  return {
    available: available === true,
    models: Array.isArray(models) ? models.filter((m): m is string => typeof m === 'string') : [],
  };
}
