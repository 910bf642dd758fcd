// The owner's choice of appearance: follow the system, always light or always dark. Kept on this
// machine (local storage "appearance", shared by every account), applied as the root element's
// data-appearance ("light" or "dark"), which the palette reads. interface/public/appearance.js
// applies the stored choice before the page is first drawn; this module keeps it up to date.
import { hostInvoke, isInHost } from './host';

export type Appearance = 'system' | 'light' | 'dark';
export const APPEARANCES: readonly Appearance[] = ['system', 'light', 'dark'];
export const APPEARANCE_KEY = 'appearance';
const DARK_QUERY = '(prefers-color-scheme: dark)';

function isAppearance(value: unknown): value is Appearance {
  return typeof value === 'string' && (APPEARANCES as readonly string[]).includes(value);
}

/** The stored choice; anything else (nothing stored, an unknown word, storage refused) is "system". */
export function readAppearance(): Appearance {
  try {
    const stored = localStorage.getItem(APPEARANCE_KEY);
    return isAppearance(stored) ? stored : 'system';
  } catch {
    return 'system';
  }
}

function systemIsDark(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches;
}

/** What a choice looks like now. */
export function resolveAppearance(choice: Appearance): 'light' | 'dark' {
  if (choice === 'system') return systemIsDark() ? 'dark' : 'light';
  return choice;
}

function apply(choice: Appearance) {
  document.documentElement.setAttribute('data-appearance', resolveAppearance(choice));
}

/** Tells the desktop window, which colours its frame and its empty web view from it at start. */
function tellHost(choice: Appearance) {
  if (!isInHost()) return;
  hostInvoke('set_appearance', { appearance: choice }).catch(() => {
    // An older host without the command: the page itself still follows the choice.
  });
}

const listeners = new Set<(choice: Appearance) => void>();

/** Stores, applies and announces a new choice. */
export function setAppearance(choice: Appearance) {
  try {
    localStorage.setItem(APPEARANCE_KEY, choice);
  } catch {
    // Storage refused: the choice holds for this page only.
  }
  apply(choice);
  tellHost(choice);
  for (const listener of listeners) listener(choice);
}

/** Calls `listener` with each new choice; answers the unsubscribe. */
export function onAppearanceChange(listener: (choice: Appearance) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/**
 * Applies the stored choice and follows the system's scheme while the choice is "system" (and a
 * choice made in another window of the same page). Answers the stop.
 */
export function followAppearance(): () => void {
  apply(readAppearance());
  tellHost(readAppearance());
  const media = typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : null;
  const onSystem = () => {
    if (readAppearance() === 'system') apply('system');
  };
  const onStorage = (e: StorageEvent) => {
    if (e.key === APPEARANCE_KEY || e.key === null) {
      apply(readAppearance());
      for (const listener of listeners) listener(readAppearance());
    }
  };
  media?.addEventListener('change', onSystem);
  window.addEventListener('storage', onStorage);
  return () => {
    media?.removeEventListener('change', onSystem);
    window.removeEventListener('storage', onStorage);
  };
}
