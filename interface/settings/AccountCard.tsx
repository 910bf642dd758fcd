import { ExternalLink, User as UserIcon } from 'lucide-react';
import type { User } from '../foundation/types';
import { textOf } from '../foundation/answers';
import { SettingsCard } from './Card';
import { consoleUrl } from '../foundation/console';

export const ACCOUNT_URL = consoleUrl('/account?from=desktop');

export function AccountCard({ user }: { user: User | null }) {
  return (
    <SettingsCard title="账号信息" Icon={UserIcon} testId="card-account">
      {user ? (
        <div className="space-y-1.5 text-sm text-gray-700">
          <p className="break-words">{`邮箱：${textOf(user.email)}`}</p>
          <p className="break-words">{`姓名：${textOf(user.name)}`}</p>
          {textOf(user.company) ? <p className="break-words">{`公司：${textOf(user.company)}`}</p> : null}
        </div>
      ) : (
        <p className="text-sm text-gray-400">未登录或无法获取账号信息</p>
      )}
      <a
        href={ACCOUNT_URL}
        target="_blank"
        rel="noopener noreferrer"
        className="mt-4 inline-flex items-center gap-1.5 text-sm font-medium text-accent hover:text-blue-700 hover:underline"
      >
        <ExternalLink className="h-4 w-4" aria-hidden />
        {' 在 Web 端管理订阅和账单'}
      </a>
    </SettingsCard>
  );
}
