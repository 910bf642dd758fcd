// Test helper: a system colour scheme the test can turn (window.matchMedia for the dark query).
import { expect } from 'vitest';

/** A system colour scheme the test can turn: window.matchMedia for the dark query. */
export function systemScheme(dark: boolean) {
  const listeners = new Set<() => void>();
  const media = {
    get matches() {
      return dark;
    },
    addEventListener: (_: string, l: () => void) => listeners.add(l),
    removeEventListener: (_: string, l: () => void) => listeners.delete(l),
  };
  window.matchMedia = ((query: string) => {
    expect(query).toBe('(prefers-color-scheme: dark)');
    return media;
  }) as unknown as typeof window.matchMedia;
  return {
    turn(next: boolean) {
      dark = next;
      for (const l of listeners) l();
    },
  };
}

