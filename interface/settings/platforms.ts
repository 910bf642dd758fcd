// The platform catalogue and what each platform keeps on this machine: its credentials (a
// secret, see secretStorage.ts) and the status of its last connection test.
import { readSecret, saveSecret, type SecretPlace } from './secretStorage';

export type ConnectionStatus = 'disconnected' | 'connected' | 'error';

export interface CredentialField {
  key: string;
  label: string;
  input: 'multiline' | 'text' | 'password';
  placeholder: string;
}

export interface PlatformEntry {
  id: string;
  name: string;
  description: string;
  /** Icon look: a shopping bag in orange, a speech bubble in green. */
  icon: 'bag' | 'chat';
  fields: readonly CredentialField[];
}

export const PLATFORM_CATALOGUE: readonly PlatformEntry[] = [
  {
    id: 'weidian',
    name: '微店',
    description: '接入微店平台，管理商品和订单',
    icon: 'bag',
    fields: [
      { key: 'cookie', label: 'Cookie', input: 'multiline', placeholder: '粘贴微店后台的 Cookie（登录后从浏览器开发者工具获取）' },
    ],
  },
  {
    id: 'wechat_mp',
    name: '微信公众号',
    description: '接入微信公众号，管理消息和素材',
    icon: 'chat',
    fields: [
      { key: 'appid', label: 'AppID', input: 'text', placeholder: '微信公众号 AppID' },
      { key: 'appsecret', label: 'AppSecret', input: 'password', placeholder: '微信公众号 AppSecret' },
    ],
  },
];

export type CredentialValues = Record<string, string>;

export const credentialsKey = (id: string) => `platform_credentials_${id}`;
export const statusKey = (id: string) => `platform_status_${id}`;

/** "connected" and "error" are kept as they are; anything else reads as "disconnected". */
export function parseStatus(stored: string | null): ConnectionStatus {
  return stored === 'connected' || stored === 'error' ? stored : 'disconnected';
}

export function readStatus(id: string): ConnectionStatus {
  return parseStatus(localStorage.getItem(statusKey(id)));
}

export function writeStatus(id: string, status: 'connected' | 'error'): void {
  localStorage.setItem(statusKey(id), status);
}

/** Every field holds text that is not blank after trimming. */
export function isComplete(platform: PlatformEntry, values: CredentialValues): boolean {
  return platform.fields.every((f) => typeof values[f.key] === 'string' && values[f.key].trim() !== '');
}

/** A stored credentials text as an object of texts; unreadable or missing counts as none. */
export function parseCredentials(text: string | null): CredentialValues {
  if (text === null) return {};
  try {
    const v: unknown = JSON.parse(text);
    if (!v || typeof v !== 'object' || Array.isArray(v)) return {};
    const out: CredentialValues = {};
    for (const [k, x] of Object.entries(v as Record<string, unknown>)) if (typeof x === 'string') out[k] = x;
    return out;
  } catch {
    return {};
  }
}

export async function loadCredentials(id: string): Promise<CredentialValues> {
  return parseCredentials(await readSecret(credentialsKey(id)));
}

/** Keeps the values exactly as typed. */
export function storeCredentials(id: string, values: CredentialValues): Promise<SecretPlace> {
  return saveSecret(credentialsKey(id), JSON.stringify(values));
}
