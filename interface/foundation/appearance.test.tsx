import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { APPEARANCE_KEY, followAppearance, readAppearance, setAppearance } from './appearance';
import { installFakeHost } from './testing/fakeHost';
import { AppearanceCard } from '../settings/AppearanceCard';

/** A system colour scheme the test can turn: window.matchMedia for the dark query. */
function systemScheme(dark: boolean) {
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

const shown = () => document.documentElement.getAttribute('data-appearance');
const early = readFileSync(resolve(__dirname, '../public/appearance.js'), 'utf8');

let stop: (() => void) | null = null;
beforeEach(() => document.documentElement.removeAttribute('data-appearance'));
afterEach(() => {
  stop?.();
  stop = null;
});

describe('the appearance choice', () => {
  // stored choice, system is dark, what is drawn
  const CASES: [string | null, boolean, 'light' | 'dark'][] = [
    [null, false, 'light'],
    [null, true, 'dark'],
    ['system', true, 'dark'],
    ['system', false, 'light'],
    ['dark', false, 'dark'],
    ['light', true, 'light'],
    ['purple', true, 'dark'],
    ['', false, 'light'],
  ];
  it.each(CASES)('stored %j, system dark %s: drawn %s, the same by the early script and by the interface', (stored, dark, expected) => {
    systemScheme(dark);
    if (stored !== null) localStorage.setItem(APPEARANCE_KEY, stored);
    // The script the entry page runs before the first paint …
    new Function(early)();
    expect(shown()).toBe(expected);
    // … and the interface, which takes over.
    document.documentElement.removeAttribute('data-appearance');
    stop = followAppearance();
    expect(shown()).toBe(expected);
    expect(readAppearance()).toBe(stored === 'light' || stored === 'dark' || stored === 'system' ? stored : 'system');
  });

  it('follows the system while it is 跟随系统, and holds a fixed choice when the system turns', () => {
    const system = systemScheme(false);
    stop = followAppearance();
    expect(shown()).toBe('light');
    system.turn(true);
    expect(shown()).toBe('dark');
    setAppearance('light');
    system.turn(false);
    system.turn(true);
    expect(shown()).toBe('light');
  });

  it('is a choice of the machine: the 外观 card stores it, draws it at once and tells the desktop window', async () => {
    systemScheme(false);
    const host = installFakeHost((cmd) => (cmd === 'set_appearance' ? { success: true } : undefined));
    stop = followAppearance();
    render(<AppearanceCard />);
    const group = screen.getByRole('radiogroup', { name: '外观' });
    expect(within(group).getByRole('radio', { name: '跟随系统' })).toBeChecked();

    fireEvent.click(within(group).getByRole('radio', { name: '深色' }));
    expect(within(group).getByRole('radio', { name: '深色' })).toBeChecked();
    expect(shown()).toBe('dark');
    expect(localStorage.getItem('appearance')).toBe('dark');
    expect(host.calls.filter((c) => c.cmd === 'set_appearance').map((c) => c.args)).toEqual([
      { appearance: 'system' },
      { appearance: 'dark' },
    ]);

    // Chosen in another window of the page: this one follows.
    await act(async () => {
      localStorage.setItem(APPEARANCE_KEY, 'light');
      window.dispatchEvent(new StorageEvent('storage', { key: APPEARANCE_KEY }));
    });
    expect(shown()).toBe('light');
    expect(within(group).getByRole('radio', { name: '浅色' })).toBeChecked();
  });

  it('works without the host command: an older host that refuses it, or a plain browser', async () => {
    systemScheme(false);
    installFakeHost((cmd) => {
      throw `unknown command: ${cmd}`;
    });
    stop = followAppearance();
    render(<AppearanceCard />);
    await act(async () => {
      fireEvent.click(screen.getByRole('radio', { name: '深色' }));
    });
    expect(shown()).toBe('dark');
    expect(localStorage.getItem(APPEARANCE_KEY)).toBe('dark');
  });
});
