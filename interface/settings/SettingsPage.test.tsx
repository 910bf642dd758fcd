import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const get = vi.fn();
const post = vi.fn();
vi.mock('../foundation/api', async (importOriginal) => {
  const real = await importOriginal<typeof import('../foundation/api')>();
  return {
    ...real,
    api: { get: (...a: unknown[]) => get(...a), post: (...a: unknown[]) => post(...a), setSessionKeeper: () => {} },
  };
});
vi.mock('../tasks', () => ({ SopReviewPanel: () => <div data-testid="sop-panel">SOP review</div> }));

import { ApiError } from '../foundation/api';
import { SettingsPage } from './SettingsPage';
import { installFakeHost, type HostHandler } from '../foundation/testing/fakeHost';
import { SECRET_MARKER, forgetPageSecrets } from './secretStorage';

const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

const STATUS = { llm: { available: true, models: ['gpt-4o-mini', 'gpt-4o'] } };
const USER = { email: 'boss@shop.cn', name: '王老板', company: '小店', role: 'owner' };

function backend({ status = STATUS as unknown, user = USER as unknown } = {}) {
  get.mockImplementation((path: string) => {
    if (path === '/system/status') return status instanceof Error ? Promise.reject(status) : Promise.resolve(status);
    if (path === '/users/me') return user instanceof Error ? Promise.reject(user) : Promise.resolve(user);
    return Promise.reject(new Error(`unexpected ${path}`));
  });
}

/** A host answering get_version, check_for_update and the secret commands. */
function host(extra: HostHandler = () => undefined, vault = new Map<string, string>()) {
  return installFakeHost((cmd, args) => {
    if (cmd === 'get_version') return { version: '0.1.0', name: 'Tandrel Desktop' };
    if (cmd === 'secret_get') return vault.get(String(args.key)) ?? null;
    if (cmd === 'secret_set') return void vault.set(String(args.key), String(args.value));
    if (cmd === 'secret_delete') return void vault.delete(String(args.key));
    return extra(cmd, args);
  });
}

async function mount() {
  const view = render(<SettingsPage />);
  await flush();
  return { view };
}

const folderField = () => within(card('card-work-directory')).getByLabelText('工作目录') as HTMLInputElement;

const card = (testId: string) => screen.getByTestId(testId);

async function openAdvanced() {
  fireEvent.click(screen.getByRole('button', { name: /进阶设置/ }));
  await flush();
  return card('card-advanced');
}

beforeEach(() => {
  get.mockReset();
  post.mockReset();
  forgetPageSecrets();
});
afterEach(() => vi.useRealTimers());

describe('SettingsPage: opening', () => {
  it('names every card of the general tab in the sub-navigation beside them, and a link leads into its card', async () => {
    host();
    backend();
    await mount();
    const nav = screen.getByRole('navigation', { name: '设置导航' });
    const links = within(nav).getAllByRole('link');
    const cards = [...document.querySelectorAll<HTMLElement>('#settings-panel-general > [id^="settings-"]')];
    // One link per card, in the cards' order, each leading to the card it names.
    expect(cards).toHaveLength(10);
    expect(links.map((l) => l.getAttribute('href'))).toEqual(cards.map((c) => `#${c.id}`));
    links.forEach((link, i) => expect(cards[i].querySelector('h2, button')!.textContent).toContain(link.textContent!));
    fireEvent.click(within(nav).getByRole('link', { name: '外观' }));
    expect(document.activeElement).toBe(document.getElementById('settings-appearance'));
    expect(window.location.hash).toBe('');
    // The SOP tab has no cards to list.
    fireEvent.click(screen.getByRole('tab', { name: 'SOP 管理' }));
    expect(within(nav).queryAllByRole('link')).toHaveLength(0);
  });

  it('shows the tabs, the loaded status, models, account and version', async () => {
    host();
    backend();
    await mount();
    expect(screen.getAllByRole('tab').map((t) => t.textContent)).toEqual(['通用设置', 'SOP 管理']);
    expect(screen.getByRole('tab', { name: '通用设置' })).toHaveAttribute('aria-selected', 'true');
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('设置');
    expect(screen.getByTestId('llm-status')).toHaveTextContent('LLM 已连接');
    const radios = within(card('card-model')).getAllByRole('radio') as HTMLInputElement[];
    expect(radios.map((r) => r.value)).toEqual(['gpt-4o-mini', 'gpt-4o']);
    expect(radios[0].checked).toBe(true); // the first model is selected at once
    expect(within(card('card-model')).getByRole('button', { name: '保存模型设置' })).toBeEnabled();
    expect(card('card-account')).toHaveTextContent('邮箱：boss@shop.cn');
    expect(card('card-account')).toHaveTextContent('姓名：王老板');
    expect(card('card-account')).toHaveTextContent('公司：小店');
    expect(within(card('card-account')).getByRole('link')).toHaveAttribute('href', 'http://localhost:3000/account?from=desktop');
    expect(within(card('card-account')).getByRole('link')).toHaveAttribute('target', '_blank');
    expect(card('card-app-info')).toHaveTextContent('应用名称：Tandrel Desktop');
    expect(card('card-app-info')).toHaveTextContent('当前版本：0.1.0');
    expect(get).toHaveBeenCalledTimes(2);
  });

  it('a status that could not be loaded is a failure with 重试, not "暂无可用模型"; outside the host the version reads "..."', async () => {
    backend({ status: new ApiError('down', 503, null), user: new ApiError('down', 503, null) });
    await mount();
    expect(screen.queryByTestId('llm-status')).toBeNull();
    expect(card('card-model')).not.toHaveTextContent('暂无可用模型');
    expect(within(card('card-model')).getByRole('alert')).toHaveTextContent('模型列表加载失败：down');
    expect(within(card('card-api-key')).getByRole('alert')).toHaveTextContent('LLM 状态加载失败：down');
    expect(within(card('card-model')).getByRole('button', { name: '保存模型设置' })).toBeDisabled();
    expect(card('card-account')).toHaveTextContent('未登录或无法获取账号信息');
    expect(card('card-app-info')).toHaveTextContent('应用名称：Tandrel Desktop');
    expect(card('card-app-info')).toHaveTextContent('当前版本：...');
  });

  it('an unavailable model service warns, and an account without company has no company line', async () => {
    backend({ status: { llm: { available: false, models: [] } }, user: { email: 'a@b.c', name: 'A', role: 'owner' } });
    await mount();
    expect(screen.getByTestId('llm-status')).toHaveTextContent('LLM 未连接 — 请先配置 API Key');
    expect(card('card-account')).not.toHaveTextContent('公司：');
  });

  it('the SOP tab shows the SOP review panel and nothing else', async () => {
    backend();
    await mount();
    fireEvent.click(screen.getByRole('tab', { name: 'SOP 管理' }));
    expect(screen.getByTestId('sop-panel')).toBeInTheDocument();
    expect(screen.getByTestId('card-api-key')).not.toBeVisible();
    // The page's title stands above both tabs, beside which the sub-navigation sits.
    expect(screen.getByRole('heading', { name: '设置', level: 1 })).toBeVisible();
  });
});

describe('SettingsPage: API key and model', () => {
  it('saves a new key trimmed; a failure is said and leaves no hint; a saved key keeps the 8-character hint and the note for 3000 ms', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    backend();
    await mount();
    const input = within(card('card-api-key')).getByLabelText('API Key') as HTMLInputElement;
    const save = within(card('card-api-key')).getByRole('button', { name: '保存' });
    expect(input).toHaveAttribute('type', 'password');
    expect(input).toHaveAttribute('placeholder', 'sk-...');
    expect(save).toBeDisabled();
    fireEvent.change(input, { target: { value: '  sk-abcdefghijk  ' } });
    let fail!: (e: unknown) => void;
    post.mockImplementation(() => new Promise((_, rej) => (fail = rej)));
    fireEvent.click(save);
    expect(post).toHaveBeenCalledWith('/system/config', { api_key: 'sk-abcdefghijk' });
    expect(save).toBeDisabled();
    expect(within(card('card-model')).getByRole('button', { name: '保存模型设置' })).toBeDisabled(); // shared flag
    fail(new ApiError('down', 503, null));
    await flush();
    expect(localStorage.getItem('openai_api_key_hint')).toBeNull();
    expect(card('card-api-key')).not.toHaveTextContent('API Key 已保存');
    expect(within(card('card-api-key')).getByRole('alert')).toHaveTextContent('保存失败：down');

    // The same key again is sent again (no hint stands in for it), and this time it is taken.
    post.mockResolvedValue({});
    fireEvent.click(save);
    await flush();
    expect(post).toHaveBeenCalledTimes(2);
    expect(localStorage.getItem('openai_api_key_hint')).toBe('sk-abcde...');
    expect(card('card-api-key')).toHaveTextContent('API Key 已保存');
    expect(within(card('card-api-key')).queryByRole('alert')).toBeNull();
    act(() => vi.advanceTimersByTime(3000));
    expect(card('card-api-key')).not.toHaveTextContent('API Key 已保存');
  });

  it('starts with the stored hint and never sends the hint back as the key', async () => {
    localStorage.setItem('openai_api_key_hint', 'sk-abcde...');
    backend();
    await mount();
    const input = within(card('card-api-key')).getByLabelText('API Key') as HTMLInputElement;
    expect(input.value).toBe('sk-abcde...');
    fireEvent.click(within(card('card-api-key')).getByRole('button', { name: '保存' }));
    await flush();
    expect(post).not.toHaveBeenCalled();
    expect(localStorage.getItem('openai_api_key_hint')).toBe('sk-abcde...');
    expect(card('card-api-key')).toHaveTextContent('API Key 已保存');
  });

  it('saves the chosen model and says so', async () => {
    backend();
    post.mockResolvedValue({ ok: true });
    await mount();
    fireEvent.click(within(card('card-model')).getByLabelText('gpt-4o'));
    fireEvent.click(within(card('card-model')).getByRole('button', { name: '保存模型设置' }));
    await flush();
    expect(post).toHaveBeenCalledWith('/system/config', { default_model: 'gpt-4o' });
    expect(post).toHaveBeenCalledTimes(1);
    expect(within(card('card-model')).getByRole('status')).toHaveTextContent('模型设置已保存');
  });

  it('a refused model setting says so', async () => {
    backend();
    post.mockRejectedValue(new ApiError('不支持该模型', 400, null));
    await mount();
    fireEvent.click(within(card('card-model')).getByRole('button', { name: '保存模型设置' }));
    await flush();
    expect(within(card('card-model')).getByRole('alert')).toHaveTextContent('保存失败：不支持该模型');
    expect(card('card-model')).not.toHaveTextContent('已保存');
  });
});

describe('SettingsPage: advanced settings', () => {
  it('tests the custom connection and the result goes away on any edit', async () => {
    backend();
    await mount();
    const adv = await openAdvanced();
    expect(within(adv).queryByLabelText('API Key')).toBeNull(); // managed at first
    fireEvent.click(within(adv).getByRole('radio', { name: /使用自定义 API Key/ }));
    const test = within(adv).getByRole('button', { name: /测试连接/ });
    expect(test).toBeDisabled();
    fireEvent.change(within(adv).getByLabelText('API Key'), { target: { value: ' sk-custom-1 ' } });
    fireEvent.change(within(adv).getByLabelText('模型'), { target: { value: ' gpt-4o ' } });
    expect(within(adv).getByLabelText('模型')).toHaveAttribute('placeholder', '选择或输入模型名称');
    expect(within(adv).getByLabelText(/API 地址/)).toHaveAttribute('placeholder', 'https://api.openai.com/v1/chat/completions');
    let answer!: (v: unknown) => void;
    post.mockImplementation(() => new Promise((res) => (answer = res)));
    fireEvent.click(test);
    expect(post).toHaveBeenCalledWith('/llm/test-connection', { api_key: 'sk-custom-1', model: 'gpt-4o' });
    expect(within(adv).getByRole('button', { name: /测试中/ })).toBeDisabled();
    answer({ ok: true });
    await flush();
    expect(within(adv).getByTestId('llm-test-result')).toHaveTextContent('连接成功');

    post.mockRejectedValue(new ApiError('x', 400, { detail: 'API Key 无效：长度过短' }));
    fireEvent.change(within(adv).getByLabelText(/API 地址/), { target: { value: ' https://llm.example/v1 ' } });
    expect(within(adv).queryByTestId('llm-test-result')).toBeNull();
    fireEvent.click(within(adv).getByRole('button', { name: /测试连接/ }));
    await flush();
    expect(post).toHaveBeenLastCalledWith('/llm/test-connection', {
      api_key: 'sk-custom-1', model: 'gpt-4o', base_url: 'https://llm.example/v1',
    });
    expect(within(adv).getByTestId('llm-test-result')).toHaveTextContent('API Key 无效：长度过短');
    fireEvent.change(within(adv).getByLabelText('模型'), { target: { value: 'gpt-4o-mini' } });
    expect(within(adv).queryByTestId('llm-test-result')).toBeNull();
  });

  it('saves the custom mode (key to the host secret store) and comes back filled on the next opening', async () => {
    const vault = new Map<string, string>();
    host(undefined, vault);
    backend();
    post.mockResolvedValue({});
    const first = await mount();
    let adv = await openAdvanced();
    fireEvent.click(within(adv).getByRole('radio', { name: /使用自定义 API Key/ }));
    fireEvent.change(within(adv).getByLabelText('API Key'), { target: { value: 'sk-mine ' } });
    fireEvent.change(within(adv).getByLabelText('模型'), { target: { value: 'deepseek-chat' } });
    fireEvent.click(within(adv).getByRole('button', { name: '保存' }));
    await flush();
    expect(post).toHaveBeenCalledWith('/users/me/llm-config', { api_key: 'sk-mine', model: 'deepseek-chat', base_url: null });
    expect(adv).toHaveTextContent('进阶设置已保存');
    expect(localStorage.getItem('llm_mode')).toBe('custom');
    expect(localStorage.getItem('llm_custom_model')).toBe('deepseek-chat');
    expect(localStorage.getItem('llm_custom_base_url')).toBe('');
    expect(localStorage.getItem('llm_custom_api_key')).toBe(SECRET_MARKER);
    expect(vault.get('llm_custom_api_key')).toBe('sk-mine '); // as typed

    first.view.unmount();
    forgetPageSecrets();
    await mount();
    adv = await openAdvanced();
    expect(within(adv).getByRole('radio', { name: /使用自定义 API Key/ })).toHaveAttribute('aria-checked', 'true');
    expect((within(adv).getByLabelText('API Key') as HTMLInputElement).value).toBe('sk-mine ');
    expect((within(adv).getByLabelText('模型') as HTMLInputElement).value).toBe('deepseek-chat');
  });

  it('a custom mode the backend refuses is not kept on this device, and the refusal is said instead of "已保存"', async () => {
    const vault = new Map<string, string>();
    host(undefined, vault);
    backend();
    post.mockRejectedValue(new ApiError('down', 503, null));
    await mount();
    const adv = await openAdvanced();
    fireEvent.click(within(adv).getByRole('radio', { name: /使用自定义 API Key/ }));
    fireEvent.change(within(adv).getByLabelText('API Key'), { target: { value: 'sk-mine' } });
    fireEvent.change(within(adv).getByLabelText('模型'), { target: { value: 'deepseek-chat' } });
    fireEvent.click(within(adv).getByRole('button', { name: '保存' }));
    await flush();
    expect(within(adv).getByRole('alert')).toHaveTextContent('保存失败：down');
    expect(adv).not.toHaveTextContent('进阶设置已保存');
    expect(localStorage.getItem('llm_mode')).toBeNull();
    expect(localStorage.getItem('llm_custom_model')).toBeNull();
    expect(vault.has('llm_custom_api_key')).toBe(false);
  });

  it('saving the managed mode stores it and removes the custom settings', async () => {
    const vault = new Map([['llm_custom_api_key', 'sk-mine']]);
    host(undefined, vault);
    localStorage.setItem('llm_mode', 'custom');
    localStorage.setItem('llm_custom_api_key', SECRET_MARKER);
    localStorage.setItem('llm_custom_model', 'gpt-4o');
    localStorage.setItem('llm_custom_base_url', 'https://x');
    backend();
    await mount();
    const adv = await openAdvanced();
    fireEvent.click(within(adv).getByRole('radio', { name: /使用 Tandrel 托管/ }));
    expect(within(adv).queryByRole('button', { name: /测试连接/ })).toBeNull();
    fireEvent.click(within(adv).getByRole('button', { name: '保存' }));
    await flush();
    expect(localStorage.getItem('llm_mode')).toBe('managed');
    for (const k of ['llm_custom_api_key', 'llm_custom_model', 'llm_custom_base_url']) expect(localStorage.getItem(k)).toBeNull();
    expect(vault.has('llm_custom_api_key')).toBe(false);
    expect(post).not.toHaveBeenCalled();
    expect(adv).toHaveTextContent('进阶设置已保存');
  });
});

describe('SettingsPage: update check and working folder', () => {
  it.each([
    ['a newer release', () => ({ available: true, current_version: '0.1.0', latest_version: '0.2.0', body: '', date: '' }), '发现新版本 v0.2.0'],
    ['no newer release', () => ({ available: false, current_version: '0.1.0', latest_version: '0.1.0', body: '', date: '' }), '已是最新版本'],
    ['a failed check', () => { throw 'Update check failed: offline'; }, '检查更新失败'],
  ])('%s reads %s', async (_n, answer, text) => {
    host((cmd) => (cmd === 'check_for_update' ? answer() : undefined));
    backend();
    await mount();
    fireEvent.click(within(card('card-app-info')).getByRole('button', { name: '检查更新' }));
    expect(within(card('card-app-info')).getByRole('button', { name: /检查中/ })).toBeDisabled();
    await flush();
    expect(screen.getByTestId('update-result')).toHaveTextContent(text);
    expect(within(card('card-app-info')).getByRole('button', { name: '检查更新' })).toBeEnabled();
  });

  it('outside the host the update check fails with its own text', async () => {
    backend();
    await mount();
    fireEvent.click(within(card('card-app-info')).getByRole('button', { name: '检查更新' }));
    await flush();
    expect(screen.getByTestId('update-result')).toHaveTextContent('检查更新失败');
  });

  it('the host folder dialog stores and shows the chosen folder, keeping what was typed elsewhere; a cancel changes nothing', async () => {
    let answer: string | null = null;
    const fake = host((cmd) => (cmd === 'choose_folder' ? answer : undefined));
    const prompt = vi.spyOn(window, 'prompt');
    backend();
    await mount();
    fireEvent.change(screen.getByLabelText('API Key'), { target: { value: 'sk-typed-not-saved' } });
    const choose = within(card('card-work-directory')).getByRole('button', { name: '选择目录' });
    fireEvent.click(choose);
    await flush();
    expect(folderField().value).toBe('');
    expect(localStorage.getItem('work_directory')).toBeNull();
    answer = '/home/boss/店铺资料';
    fireEvent.click(choose);
    await flush();
    expect(localStorage.getItem('work_directory')).toBe('/home/boss/店铺资料');
    expect(folderField().value).toBe('/home/boss/店铺资料');
    expect(screen.getByLabelText('API Key')).toHaveValue('sk-typed-not-saved');
    expect(prompt).not.toHaveBeenCalled();
    expect(fake.calls.filter((c) => c.cmd === 'choose_folder')).toHaveLength(2);
    prompt.mockRestore();
  });

  it.each([
    ['a typed folder', 'D:\\工作', 'D:\\工作'],
    ['a cancelled prompt', null, null],
    ['a blank answer', '   ', null],
  ])('outside the host, %s', async (_n, typed, stored) => {
    const prompt = vi.spyOn(window, 'prompt').mockReturnValue(typed as string | null);
    backend();
    await mount();
    fireEvent.click(within(card('card-work-directory')).getByRole('button', { name: '选择目录' }));
    await flush();
    expect(prompt).toHaveBeenCalledWith('请输入工作目录路径：');
    expect(localStorage.getItem('work_directory')).toBe(stored);
    expect(folderField().value).toBe(stored ?? '');
    prompt.mockRestore();
  });

  it('shows the stored folder in the read-only field', async () => {
    localStorage.setItem('work_directory', '/srv/shop');
    backend();
    await mount();
    const input = within(card('card-work-directory')).getByLabelText('工作目录') as HTMLInputElement;
    expect(input.value).toBe('/srv/shop');
    expect(input.readOnly).toBe(true);
    expect(input).toHaveAttribute('placeholder', '点击选择文件夹');
  });
});
