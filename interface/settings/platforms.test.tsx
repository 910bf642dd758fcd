import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const post = vi.fn();
vi.mock('../foundation/api', async (importOriginal) => {
  const real = await importOriginal<typeof import('../foundation/api')>();
  return { ...real, api: { post: (...a: unknown[]) => post(...a) } };
});

import { ApiError } from '../foundation/api';
import { installFakeHost } from '../foundation/testing/fakeHost';
import { connectionStatusLook } from './ConnectionStatusBadge';
import { PlatformCard } from './PlatformCard';
import { PlatformConnectionsPanel } from './PlatformConnectionsPanel';
import { PLATFORM_CATALOGUE, isComplete, parseCredentials, parseStatus } from './platforms';
import { SECRET_MARKER, forgetPageSecrets, readSecret, removeSecret, saveSecret } from './secretStorage';

const weidian = PLATFORM_CATALOGUE[0];
const wechat = PLATFORM_CATALOGUE[1];

const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

/** A host whose secret commands keep their values in `vault`; `failing` makes them reject. */
function secretHost(vault = new Map<string, string>(), failing = false) {
  return installFakeHost((cmd, args) => {
    const key = String(args.key);
    if (failing) throw 'Secret store failed: no secret service';
    if (cmd === 'secret_get') return vault.get(key) ?? null;
    if (cmd === 'secret_set') return void vault.set(key, String(args.value));
    if (cmd === 'secret_delete') return void vault.delete(key);
    throw `unknown command ${cmd}`;
  });
}

beforeEach(() => {
  post.mockReset();
  forgetPageSecrets();
});
afterEach(() => vi.useRealTimers());

describe('status and completeness rules', () => {
  it.each([
    ['connected', 'connected', '已连接'],
    ['error', 'error', '连接失败'],
    ['disconnected', 'disconnected', '未连接'],
    ['Connected', 'disconnected', '未连接'],
    ['ok', 'disconnected', '未连接'],
    ['', 'disconnected', '未连接'],
    [null, 'disconnected', '未连接'],
  ])('stored %j reads %s (%s)', (stored, status, label) => {
    expect(parseStatus(stored)).toBe(status);
    expect(connectionStatusLook(parseStatus(stored)).label).toBe(label);
  });

  it.each([
    [weidian, {}, false],
    [weidian, { cookie: '   \n\t' }, false],
    [weidian, { cookie: ' a=b ' }, true],
    [wechat, { appid: 'wx1234567890' }, false],
    [wechat, { appid: 'wx1234567890', appsecret: ' ' }, false],
    [wechat, { appid: 'wx1234567890', appsecret: 's' }, true],
  ])('%#: %j complete = %s', (platform, values, complete) => {
    expect(isComplete(platform, values as Record<string, string>)).toBe(complete);
  });

  it.each([
    [null, {}],
    ['not json', {}],
    ['[1,2]', {}],
    ['"text"', {}],
    ['{"cookie":" a=b ","n":3}', { cookie: ' a=b ' }],
  ])('stored credentials %j read as %j', (text, values) => {
    expect(parseCredentials(text)).toEqual(values);
  });
});

describe('secret storage', () => {
  it('outside the host keeps secrets for the page lifetime only, never in local storage', async () => {
    localStorage.setItem('llm_custom_api_key', SECRET_MARKER);
    expect(await saveSecret('llm_custom_api_key', 'sk-secret')).toBe('page');
    expect(localStorage.getItem('llm_custom_api_key')).toBeNull();
    expect(await readSecret('llm_custom_api_key')).toBe('sk-secret');
    forgetPageSecrets(); // a reload
    expect(await readSecret('llm_custom_api_key')).toBeNull();
  });

  it('inside the host stores in the secret store and only a marker locally', async () => {
    const vault = new Map<string, string>();
    const host = secretHost(vault);
    expect(await saveSecret('platform_credentials_weidian', '{"cookie":"a=b"}')).toBe('host');
    expect(localStorage.getItem('platform_credentials_weidian')).toBe(SECRET_MARKER);
    expect(vault.get('platform_credentials_weidian')).toBe('{"cookie":"a=b"}');
    forgetPageSecrets();
    expect(await readSecret('platform_credentials_weidian')).toBe('{"cookie":"a=b"}');
    await removeSecret('platform_credentials_weidian');
    expect(vault.size).toBe(0);
    expect(localStorage.getItem('platform_credentials_weidian')).toBeNull();
    expect(host.calls.map((c) => c.cmd)).toEqual(['secret_set', 'secret_get', 'secret_delete']);
  });

  it('a failing host store keeps the value in the page and no clear text', async () => {
    secretHost(new Map(), true);
    expect(await saveSecret('llm_custom_api_key', 'sk-secret')).toBe('page');
    expect(localStorage.getItem('llm_custom_api_key')).toBeNull();
    expect(await readSecret('llm_custom_api_key')).toBe('sk-secret');
    forgetPageSecrets();
    localStorage.setItem('llm_custom_api_key', SECRET_MARKER);
    expect(await readSecret('llm_custom_api_key')).toBeNull(); // unreachable store reads as none
  });

  it('a failed save keeps the marker of the value stored before', async () => {
    const vault = new Map([['llm_custom_api_key', 'sk-old']]);
    localStorage.setItem('llm_custom_api_key', SECRET_MARKER);
    secretHost(vault, true);
    expect(await saveSecret('llm_custom_api_key', 'sk-new')).toBe('page');
    expect(localStorage.getItem('llm_custom_api_key')).toBe(SECRET_MARKER);
    expect(await readSecret('llm_custom_api_key')).toBe('sk-new'); // this page: the new value
    forgetPageSecrets(); // a reload, with the store working again: the stored value is found
    secretHost(vault);
    expect(await readSecret('llm_custom_api_key')).toBe('sk-old');
  });

  it('clear text left by an earlier version is moved into the host store on first read', async () => {
    const vault = new Map<string, string>();
    secretHost(vault);
    localStorage.setItem('llm_custom_api_key', 'sk-old');
    expect(await readSecret('llm_custom_api_key')).toBe('sk-old');
    expect(vault.get('llm_custom_api_key')).toBe('sk-old');
    expect(localStorage.getItem('llm_custom_api_key')).toBe(SECRET_MARKER);
  });
});

function field(card: HTMLElement, label: string) {
  return within(card).getByLabelText(label) as HTMLInputElement | HTMLTextAreaElement;
}
const button = (card: HTMLElement, name: RegExp) => within(card).getByRole('button', { name });

describe('PlatformCard', () => {
  it('keeps both buttons disabled while a field is blank', async () => {
    render(<PlatformCard platform={wechat} />);
    await flush();
    const card = screen.getByTestId('platform-wechat_mp');
    expect(within(card).getByText('微信公众号')).toBeInTheDocument();
    expect(card).toHaveTextContent('接入微信公众号，管理消息和素材');
    expect(field(card, 'AppSecret*')).toHaveAttribute('type', 'password');
    fireEvent.change(field(card, 'AppID*'), { target: { value: 'wx1234567890' } });
    fireEvent.change(field(card, 'AppSecret*'), { target: { value: '   ' } });
    expect(button(card, /测试连接/)).toBeDisabled();
    expect(button(card, /保存/)).toBeDisabled();
    fireEvent.change(field(card, 'AppSecret*'), { target: { value: ' s ' } });
    expect(button(card, /测试连接/)).toBeEnabled();
    expect(button(card, /保存/)).toBeEnabled();
  });

  it('a passing test sends the values as typed, marks the platform connected, and an edit hides only the result', async () => {
    render(<PlatformCard platform={weidian} />);
    await flush();
    const card = screen.getByTestId('platform-weidian');
    expect(within(card).getByTestId('connection-status')).toHaveTextContent('未连接');
    expect(field(card, 'Cookie*').tagName).toBe('TEXTAREA');
    fireEvent.change(field(card, 'Cookie*'), { target: { value: ' wd=1 ' } });
    let finish!: (v: unknown) => void;
    post.mockImplementation(() => new Promise((res) => (finish = res)));
    fireEvent.click(button(card, /测试连接/));
    expect(post).toHaveBeenCalledWith('/platforms/weidian/test', { cookie: ' wd=1 ' });
    expect(button(card, /测试中/)).toBeDisabled();
    expect(within(card).getByLabelText('加载中')).toBeInTheDocument();
    finish({ message: '微店连接成功' });
    await flush();
    expect(within(card).getByTestId('platform-test-result')).toHaveTextContent('微店连接成功');
    expect(within(card).getByTestId('connection-status')).toHaveTextContent('已连接');
    expect(localStorage.getItem('platform_status_weidian')).toBe('connected');

    fireEvent.change(field(card, 'Cookie*'), { target: { value: ' wd=2 ' } });
    expect(within(card).queryByTestId('platform-test-result')).toBeNull();
    expect(within(card).getByTestId('connection-status')).toHaveTextContent('已连接');
  });

  it.each([
    ['an answer without message', () => Promise.resolve({ ok: true }), '连接成功', '已连接', 'connected'],
    ['a text detail', () => Promise.reject(new ApiError('x', 400, { detail: 'Cookie 格式无效' })), 'Cookie 格式无效', '连接失败', 'error'],
    ['a list detail', () => Promise.reject(new ApiError('字段缺失', 422, { detail: [{ msg: 'm' }] })), '字段缺失', '连接失败', 'error'],
    ['an ApiError without message', () => Promise.reject(new ApiError('', 500, null)), '连接失败', '连接失败', 'error'],
    ['another failure', () => Promise.reject(new TypeError('boom')), '连接失败，请检查凭证信息', '连接失败', 'error'],
  ])('a test with %s reads %s', async (_name, answer, message, badge, stored) => {
    render(<PlatformCard platform={weidian} />);
    await flush();
    const card = screen.getByTestId('platform-weidian');
    fireEvent.change(field(card, 'Cookie*'), { target: { value: 'a=b' } });
    post.mockImplementation(answer);
    fireEvent.click(button(card, /测试连接/));
    await flush();
    expect(within(card).getByTestId('platform-test-result')).toHaveTextContent(message);
    expect(within(card).getByTestId('connection-status')).toHaveTextContent(badge);
    expect(localStorage.getItem('platform_status_weidian')).toBe(stored);
  });

  it('saving posts the values and stores them once taken; a refusal is said (never 已保存) and stores nothing; a taken save shows 已保存 for 3000 ms; the status stays', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    localStorage.setItem('platform_status_wechat_mp', 'error');
    const vault = new Map<string, string>();
    secretHost(vault);
    render(<PlatformCard platform={wechat} />);
    await flush();
    const card = screen.getByTestId('platform-wechat_mp');
    fireEvent.change(field(card, 'AppID*'), { target: { value: ' wx1234567890' } });
    fireEvent.change(field(card, 'AppSecret*'), { target: { value: 'sec ' } });
    post.mockRejectedValue(new ApiError('down', 503, null));
    fireEvent.click(button(card, /保存/));
    await flush();
    const values = { appid: ' wx1234567890', appsecret: 'sec ' };
    expect(post).toHaveBeenCalledWith('/platforms/wechat_mp/credentials', values);
    expect(vault.has('platform_credentials_wechat_mp')).toBe(false);
    expect(localStorage.getItem('platform_credentials_wechat_mp')).toBeNull();
    expect(within(card).queryByText('已保存')).toBeNull();
    expect(within(card).getByRole('alert')).toHaveTextContent('保存失败：down');

    post.mockResolvedValue({ ok: true });
    fireEvent.click(button(card, /保存/));
    await flush();
    expect(JSON.parse(vault.get('platform_credentials_wechat_mp')!)).toEqual(values);
    expect(localStorage.getItem('platform_credentials_wechat_mp')).toBe(SECRET_MARKER);
    expect(within(card).queryByRole('alert')).toBeNull();
    expect(within(card).getByText('已保存')).toBeInTheDocument();
    expect(within(card).getByTestId('connection-status')).toHaveTextContent('连接失败');
    act(() => vi.advanceTimersByTime(2999));
    expect(within(card).getByText('已保存')).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1));
    expect(within(card).queryByText('已保存')).toBeNull();
  });

  it('tells when the host could not keep the credentials', async () => {
    secretHost(new Map(), true);
    post.mockResolvedValue({ ok: true });
    render(<PlatformCard platform={weidian} />);
    await flush();
    const card = screen.getByTestId('platform-weidian');
    fireEvent.change(field(card, 'Cookie*'), { target: { value: 'a=b' } });
    fireEvent.click(button(card, /保存/));
    await flush();
    expect(card).toHaveTextContent('系统钥匙串不可用，凭证仅在本次运行期间保留');
    expect(localStorage.getItem('platform_credentials_weidian')).toBeNull();
  });

  it('reopened in the host, shows the stored values and the last status', async () => {
    const vault = new Map([['platform_credentials_wechat_mp', '{"appid":"wx1234567890","appsecret":"s3"}']]);
    secretHost(vault);
    localStorage.setItem('platform_credentials_wechat_mp', SECRET_MARKER);
    localStorage.setItem('platform_status_wechat_mp', 'connected');
    render(<PlatformCard platform={wechat} />);
    await flush();
    const card = screen.getByTestId('platform-wechat_mp');
    expect(field(card, 'AppID*').value).toBe('wx1234567890');
    expect(field(card, 'AppSecret*').value).toBe('s3');
    expect(within(card).getByTestId('connection-status')).toHaveTextContent('已连接');
  });

  it('unreadable stored credentials count as none', async () => {
    localStorage.setItem('platform_credentials_weidian', '{broken');
    render(<PlatformCard platform={weidian} />);
    await flush();
    expect(field(screen.getByTestId('platform-weidian'), 'Cookie*').value).toBe('');
  });
});

describe('PlatformConnectionsPanel', () => {
  it('opens from its header and lists the catalogue in order with the note', async () => {
    render(<PlatformConnectionsPanel />);
    const header = screen.getByRole('button', { name: /平台连接/ });
    expect(header).toHaveAttribute('aria-expanded', 'false');
    expect(screen.queryByTestId('platform-weidian')).toBeNull();
    fireEvent.click(header);
    await flush();
    expect(screen.getByText('配置各平台的接入凭证，连接后可通过 Tandrel 管理该平台的业务数据。')).toBeInTheDocument();
    expect(screen.getAllByRole('region').map((r) => r.getAttribute('aria-label'))).toEqual(['微店', '微信公众号']);
    expect(screen.getByText('凭证保存在本地设备中，不会上传到云端。如需在其他设备使用，请重新配置。')).toBeInTheDocument();
  });
});
