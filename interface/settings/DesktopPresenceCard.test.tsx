import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { DesktopPresenceCard } from './DesktopPresenceCard';
import { DESKTOP_NOTICES_SETTING } from '../foundation/notifications/desktopNotices';
import { installFakeHost, type FakeHost } from '../foundation/testing/fakeHost';

const flush = () =>
  act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });

let host: FakeHost | null = null;
let autostart: boolean;
let failSet: string | null;

beforeEach(() => {
  localStorage.clear();
  autostart = false;
  failSet = null;
});
afterEach(() => {
  host?.uninstall();
  host = null;
  delete (window as unknown as Record<string, unknown>).Notification;
});

function inHost() {
  host = installFakeHost((cmd, args) => {
    if (cmd === 'get_autostart') return { enabled: autostart };
    if (cmd === 'set_autostart') {
      if (failSet) return { success: false, message: failSet, enabled: autostart };
      autostart = (args as { enabled: boolean }).enabled;
      return { success: true, message: 'ok', enabled: autostart };
    }
    throw new Error(cmd);
  });
}

describe('DesktopPresenceCard', () => {
  it('in the host: notifications on by default, start at log-in off until turned on', async () => {
    inHost();
    render(<DesktopPresenceCard />);
    await flush();
    const notices = screen.getByRole('switch', { name: /窗口隐藏时用系统通知提醒新消息/ }) as HTMLInputElement;
    const login = screen.getByRole('switch', { name: /开机时启动（在托盘中）/ }) as HTMLInputElement;
    expect(notices.checked).toBe(true);
    expect(login.checked).toBe(false);

    fireEvent.click(login);
    await flush();
    expect(host!.calls.filter((c) => c.cmd === 'set_autostart').map((c) => c.args)).toEqual([{ enabled: true }]);
    expect(login.checked).toBe(true);

    fireEvent.click(notices);
    expect(notices.checked).toBe(false);
    expect(localStorage.getItem(DESKTOP_NOTICES_SETTING)).toBe('off');
  });

  it('a start at log-in that cannot be changed says so and keeps what stands', async () => {
    inHost();
    failSet = 'cannot write /home/x/.config/autostart';
    render(<DesktopPresenceCard />);
    await flush();
    const login = screen.getByRole('switch', { name: /开机时启动/ }) as HTMLInputElement;
    fireEvent.click(login);
    await flush();
    expect(login.checked).toBe(false);
    expect(screen.getByRole('alert').textContent).toBe('设置失败：cannot write /home/x/.config/autostart');
  });

  it('an unreadable start at log-in is not shown as off', async () => {
    host = installFakeHost((cmd) => {
      if (cmd === 'get_autostart') throw 'boom';
      throw new Error(cmd);
    });
    render(<DesktopPresenceCard />);
    await flush();
    const login = screen.getByRole('switch', { name: /开机时启动/ }) as HTMLInputElement;
    expect(login.disabled).toBe(true);
    expect(screen.getByRole('alert').textContent).toContain('无法读取开机启动设置');
  });

  it('in a browser: hidden without the Notification API or when refused; asks when it may', async () => {
    const { container, unmount } = render(<DesktopPresenceCard />);
    expect(container.innerHTML).toBe('');
    unmount();

    let answer: NotificationPermission = 'denied';
    const Fake = { permission: 'denied' as NotificationPermission, requestPermission: async () => answer };
    (window as unknown as Record<string, unknown>).Notification = Fake;
    expect(render(<DesktopPresenceCard />).container.innerHTML).toBe('');

    Fake.permission = 'default';
    answer = 'granted';
    render(<DesktopPresenceCard />);
    expect(screen.queryByRole('switch', { name: /开机时启动/ })).toBeNull();
    const notices = screen.getByRole('switch', { name: /系统通知/ }) as HTMLInputElement;
    expect(notices.checked).toBe(false); // nothing can be shown before the browser allows it
    fireEvent.click(notices);
    await flush();
    expect(notices.checked).toBe(true);
  });
});
