// What the diagnostics archive takes from the page: the local settings of this machine, with
// every secret and everything of the signed-in account left out (the host scrubs it once more).
import { ACCOUNT_ITEMS, isAccountKey } from '../foundation/accountData';

/** Items that hold a secret of the session or the account, whatever list they are on. */
const SECRET_KEYS: readonly string[] = ['token'];
/** Names that look like a secret: left out even when no list names them. */
const SECRET_NAME = /token|passw|secret|api[-_]?key|credential|cookie|session|authoriz/i;

function isSecretKey(key: string): boolean {
  if (SECRET_KEYS.includes(key) || SECRET_NAME.test(key)) return true;
  return ACCOUNT_ITEMS.some((item) => item.secret && (item.prefix ? key.startsWith(item.key) : key === item.key));
}

/** The local settings that may go into the archive, by key. */
export function diagnosticSettings(storage: Storage = localStorage): Record<string, string> {
  const kept: Record<string, string> = {};
  for (let i = 0; i < storage.length; i++) {
    const key = storage.key(i);
    if (key === null || isAccountKey(key) || isSecretKey(key)) continue;
    const value = storage.getItem(key);
    if (value !== null) kept[key] = value;
  }
  return kept;
}

/** One thing the archive holds, as the host lists it. */
export interface DiagnosticsItem {
  kind: string;
  name: string;
}

/** The host's list; entries of an unknown shape are skipped. */
export function readDiagnosticsItems(answer: unknown): DiagnosticsItem[] {
  const items = (answer as { items?: unknown } | null)?.items;
  if (!Array.isArray(items)) return [];
  return items.filter(
    (i): i is DiagnosticsItem =>
      !!i && typeof (i as DiagnosticsItem).kind === 'string' && typeof (i as DiagnosticsItem).name === 'string',
  );
}

/** The owner's words for one item. */
export function diagnosticsItemText(item: DiagnosticsItem): string {
  const file = item.name.slice(item.name.lastIndexOf('/') + 1);
  switch (item.kind) {
    case 'versions':
      return '版本信息（应用、系统、网页引擎）';
    case 'log':
      return `应用日志：${file}`;
    case 'update_log':
      return `更新日志：${file}`;
    case 'backend_status':
      return '后端服务状态与最近一次健康检查';
    case 'settings':
      return '界面设置（不含密钥、令牌与账号信息）';
    case 'crash_report':
      return `崩溃报告：${file}`;
    case 'web_runtime_crash_folder':
      return `WebView2 崩溃报告所在文件夹（仅记下位置，不打包）：${item.name}`;
    default:
      return file;
  }
}
