// View state that outlives a switch of tab within the view, a collapsed card or a chosen folder.
import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { fakeBackend, flush, type FakeBackend } from '../../foundation/testing/fakeBackend';
import { SettingsPage } from '../../settings/SettingsPage';

let backend: FakeBackend;
afterEach(() => backend.uninstall());

describe('settings tabs', () => {
  it('a switch to "SOP 管理" and back keeps a typed key and the open advanced section', async () => {
    backend = fakeBackend({
      'GET /system/status': { llm: { available: true, models: ['gpt-4o'] } },
      'GET /users/me': { email: 'boss@shop.cn', name: '王老板' },
      'GET /sops/': { items: [] },
      'GET /sops/stats': {},
    });
    render(<SettingsPage />);
    await flush();
    const keyInput = screen.getByLabelText('API Key');
    fireEvent.change(keyInput, { target: { value: 'sk-typed-but-not-saved' } });
    fireEvent.click(screen.getByRole('button', { name: /进阶设置/ }));
    await flush();
    fireEvent.click(screen.getByRole('tab', { name: 'SOP 管理' }));
    await flush();
    fireEvent.click(screen.getByRole('tab', { name: '通用设置' }));
    await flush();
    expect(screen.getByLabelText('API Key')).toHaveValue('sk-typed-but-not-saved');
    expect(screen.getByRole('button', { name: /进阶设置/ })).toHaveAttribute('aria-expanded', 'true');
  });
});

describe('settings cards', () => {
  it('platform values typed, then collapsed and opened again, are still there', async () => {
    backend = fakeBackend({});
    render(<SettingsPage />);
    await flush();
    const toggle = screen.getByRole('button', { name: /平台连接/ });
    fireEvent.click(toggle);
    await flush();
    fireEvent.change(screen.getByLabelText('AppID*'), { target: { value: 'wx-half-typed' } });
    fireEvent.click(toggle);
    expect(toggle).toHaveAttribute('aria-expanded', 'false');
    expect(screen.getByTestId('platform-cards')).not.toBeVisible();
    fireEvent.click(toggle);
    await flush();
    expect(screen.getByLabelText('AppID*')).toHaveValue('wx-half-typed');
  });
});
