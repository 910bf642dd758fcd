import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { APPEARANCE_KEY, followAppearance } from '../foundation/appearance';
import { installFakeHost } from '../foundation/testing/fakeHost';
import { systemScheme } from '../foundation/testing/systemScheme';
import { AppearanceCard } from './AppearanceCard';

const shown = () => document.documentElement.getAttribute('data-appearance');

let stop: (() => void) | null = null;
afterEach(() => {
  stop?.();
  stop = null;
  document.documentElement.removeAttribute('data-appearance');
});

describe('the 外观 card', () => {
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
