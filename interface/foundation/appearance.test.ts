import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { APPEARANCE_KEY, followAppearance, readAppearance, setAppearance } from './appearance';
import { systemScheme } from './testing/systemScheme';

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

});
