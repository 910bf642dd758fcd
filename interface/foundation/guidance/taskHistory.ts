// Local memory of the commands the owner gives, to notice when the same kind of task keeps
// coming back and offer to fix it as a workflow. Everything lives in local storage.

export const TASK_HISTORY_KEY = 'task_history';
export const SOP_PROMPTED_KEY = 'sop_prompted';

export const SIMILARITY_THRESHOLD = 0.4;
export const REPEAT_THRESHOLD = 3;
export const HISTORY_MAX_AGE_MS = 720 * 60 * 60 * 1000;
export const PROMPTED_LIMIT = 20;

export interface TaskHistoryEntry {
  title: string;
  /** Milliseconds since the epoch. */
  timestamp: number;
}

export interface RecordTaskResult {
  shouldPromptSOP: boolean;
  similarCount: number;
}

// Chinese and ASCII punctuation that separates words, and any white space.
const SEPARATORS = /[，。！？、"'；：\s]+/gu;

/** Words of a text: pieces of at least 2 characters between separators, lower-cased. */
export function words(text: string): string[] {
  return String(text ?? '')
    .replace(SEPARATORS, ' ')
    .split(' ')
    .filter((w) => Array.from(w).length >= 2)
    .map((w) => w.toLowerCase());
}

/** Shared words divided by the size of the larger word set; 0 when either has no words. */
export function similarity(a: string, b: string): number {
  const sa = new Set(words(a));
  const sb = new Set(words(b));
  if (sa.size === 0 || sb.size === 0) return 0;
  let shared = 0;
  for (const w of sa) if (sb.has(w)) shared += 1;
  return shared / Math.max(sa.size, sb.size);
}

export function isSimilar(a: string, b: string): boolean {
  return similarity(a, b) >= SIMILARITY_THRESHOLD;
}

function readList(key: string): unknown[] {
  try {
    const raw = localStorage.getItem(key);
    if (!raw) return [];
    const parsed: unknown = JSON.parse(raw);
    return Array.isArray(parsed) ? parsed : [];
  } catch {
    return [];
  }
}

function writeList(key: string, list: unknown[]): void {
  try {
    localStorage.setItem(key, JSON.stringify(list));
  } catch {
    // Storage full or unavailable: the hint is a convenience, carry on without it.
  }
}

/** The stored history without entries older than 30 days (or unreadable ones). */
export function readHistory(now: number = Date.now()): TaskHistoryEntry[] {
  return readList(TASK_HISTORY_KEY).filter(
    (e): e is TaskHistoryEntry =>
      typeof e === 'object' &&
      e !== null &&
      typeof (e as TaskHistoryEntry).title === 'string' &&
      typeof (e as TaskHistoryEntry).timestamp === 'number' &&
      now - (e as TaskHistoryEntry).timestamp < HISTORY_MAX_AGE_MS,
  );
}

function readPrompted(): string[] {
  return readList(SOP_PROMPTED_KEY).filter((t): t is string => typeof t === 'string');
}

/** `TaskHistory`: record commands, and remember which ones were already offered as workflows. */
export const TaskHistory = {
  /** Records a command text; says how many similar ones (itself included) the last 30 days hold. */
  recordTask(text: string, now: number = Date.now()): RecordTaskResult {
    const history = readHistory(now);
    const similar = history.filter((e) => isSimilar(e.title, text)).length;
    history.push({ title: text, timestamp: now });
    writeList(TASK_HISTORY_KEY, history);
    const similarCount = similar + 1;
    return { similarCount, shouldPromptSOP: similarCount >= REPEAT_THRESHOLD };
  },

  /** True when a similar text was already offered as a workflow. */
  hasPromptedSOP(text: string): boolean {
    return readPrompted().some((p) => isSimilar(p, text));
  },

  /** Remembers that this text was offered; only the latest 20 are kept. */
  markSOPPrompted(text: string): void {
    const list = readPrompted();
    list.push(text);
    writeList(SOP_PROMPTED_KEY, list.length > PROMPTED_LIMIT ? list.slice(list.length - PROMPTED_LIMIT) : list);
  },
};

export const { recordTask, hasPromptedSOP, markSOPPrompted } = TaskHistory;
