import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { DiagnosticsCard } from './DiagnosticsCard';
import { installFakeHost, type FakeHost, type HostHandler } from '../foundation/testing/fakeHost';
import { SECRET_MARKER } from './secretStorage';

const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

const ITEMS = [
  { kind: 'versions', name: 'versions.txt' },
  { kind: 'log', name: 'logs/tandrel-desktop.log' },
  { kind: 'log', name: 'logs/tandrel-desktop.log.1' },
  { kind: 'backend_status', name: 'backend-status.json' },
  { kind: 'settings', name: 'interface-settings.json' },
  { kind: 'crash_report', name: 'crash-reports/crash-41-1767340800.dmp' },
  { kind: 'web_runtime_crash_folder', name: 'C:\\Users\\o\\AppData\\Local\\com.tandrel.desktop\\EBWebView\\Crashpad\\reports' },
  { bogus: true },
];

const SECRETS = ['sess-9f8e7d', 'sk-live-abcdef123456', 'shopee-partner-key-77', 'hunter2', 'acct-owner-7'];

/** A machine where the owner has signed in, set a model key, connected a platform. */
function plantStorage() {
  localStorage.setItem('token', SECRETS[0]);
  localStorage.setItem('llm_custom_api_key', SECRET_MARKER);
  localStorage.setItem('llm_mode', 'custom');
  localStorage.setItem('llm_custom_base_url', `https://x.example/?key=${SECRETS[1]}`);
  localStorage.setItem('platform_credentials_shopee', JSON.stringify({ partner_key: SECRETS[2] }));
  localStorage.setItem('platform_status_shopee', 'ok');
  localStorage.setItem('account_owner', SECRETS[4]);
  localStorage.setItem('mail_password', SECRETS[3]);
  localStorage.setItem('appearance', 'dark');
  localStorage.setItem('work_directory', '/home/owner/店铺');
  localStorage.setItem('desktop_notifications', 'on');
}

let fake: FakeHost | null = null;
function host(handler: HostHandler) {
  fake = installFakeHost(handler);
  return fake;
}

const exportButton = () => within(screen.getByTestId('card-diagnostics')).getByRole('button', { name: '导出诊断包' });

async function openDialog() {
  fireEvent.click(exportButton());
  await flush();
  return screen.getByRole('dialog', { name: '导出诊断包' });
}

beforeEach(() => {
  localStorage.clear();
  plantStorage();
});
afterEach(() => {
  fake?.uninstall();
  fake = null;
  localStorage.clear();
});

describe('DiagnosticsCard', () => {
  it('lists what the archive holds, then hands over only the settings without secrets', async () => {
    const calls = host((cmd) => {
      if (cmd === 'diagnostics_contents') return { items: ITEMS };
      if (cmd === 'choose_folder') return '/home/owner/桌面';
      if (cmd === 'export_diagnostics') return { path: '/home/owner/桌面/tandrel-diagnostics-20270102-223843.zip' };
      return undefined;
    });
    render(<DiagnosticsCard />);
    const dialog = await openDialog();
    const list = within(dialog).getByRole('list', { name: '诊断包内容' });
    expect(within(list).getAllByRole('listitem').map((li) => li.textContent)).toEqual([
      '版本信息（应用、系统、网页引擎）',
      '应用日志：tandrel-desktop.log',
      '应用日志：tandrel-desktop.log.1',
      '后端服务状态与最近一次健康检查',
      '界面设置（不含密钥、令牌与账号信息）',
      '崩溃报告：crash-41-1767340800.dmp',
      'WebView2 崩溃报告所在文件夹（仅记下位置，不打包）：C:\\Users\\o\\AppData\\Local\\com.tandrel.desktop\\EBWebView\\Crashpad\\reports',
    ]);
    expect(within(dialog).getByText(/不会发送到任何地方/)).toBeTruthy();
    expect(calls.calls.some((c) => c.cmd === 'export_diagnostics')).toBe(false);

    fireEvent.click(within(dialog).getByRole('button', { name: '选择文件夹并导出' }));
    await flush();
    expect(calls.calls.find((c) => c.cmd === 'choose_folder')?.args).toEqual({ title: '选择诊断包的保存位置' });
    const exported = calls.calls.filter((c) => c.cmd === 'export_diagnostics');
    expect(exported).toHaveLength(1);
    expect(exported[0].args.folder).toBe('/home/owner/桌面');
    expect(JSON.parse(String(exported[0].args.settings))).toEqual({
      appearance: 'dark',
      work_directory: '/home/owner/店铺',
      desktop_notifications: 'on',
    });
    const handedOver = JSON.stringify(calls.calls);
    for (const secret of [...SECRETS, SECRET_MARKER]) expect(handedOver).not.toContain(secret);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('status').textContent).toBe(
      '诊断包已保存：/home/owner/桌面/tandrel-diagnostics-20270102-223843.zip',
    );
  });

  it.each([
    ['取消', (dialog: HTMLElement) => fireEvent.click(within(dialog).getByRole('button', { name: '取消' }))],
    ['Escape', (dialog: HTMLElement) => fireEvent.keyDown(dialog, { key: 'Escape' })],
  ])('%s closes the list and writes nothing', async (_, close) => {
    const calls = host((cmd) => (cmd === 'diagnostics_contents' ? { items: ITEMS } : undefined));
    render(<DiagnosticsCard />);
    close(await openDialog());
    await flush();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(calls.calls.map((c) => c.cmd)).toEqual(['diagnostics_contents']);
  });

  it('keeps the dialog when the folder dialog is cancelled, and says why an export failed', async () => {
    let folder: string | null = null;
    const calls = host((cmd) => {
      if (cmd === 'diagnostics_contents') return { items: ITEMS };
      if (cmd === 'choose_folder') return folder;
      if (cmd === 'export_diagnostics') throw 'Cannot write in /media/usb: Read-only file system';
      return undefined;
    });
    render(<DiagnosticsCard />);
    const dialog = await openDialog();
    const go = () => fireEvent.click(within(dialog).getByRole('button', { name: '选择文件夹并导出' }));
    go();
    await flush();
    expect(calls.calls.some((c) => c.cmd === 'export_diagnostics')).toBe(false);
    expect(screen.getByRole('dialog')).toBe(dialog);

    folder = '/media/usb';
    go();
    await flush();
    expect(within(dialog).getByRole('alert').textContent).toBe('导出失败：Cannot write in /media/usb: Read-only file system');
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('says in a plain browser that the desktop app is needed, and asks nothing', () => {
    render(<DiagnosticsCard />);
    expect(screen.getByText('导出诊断包需要在 Tandrel 桌面应用中使用。')).toBeTruthy();
    expect((exportButton() as HTMLButtonElement).disabled).toBe(true);
  });
});
